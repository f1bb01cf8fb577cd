#pragma once

#include <cerrno>
#include <string_view>

#include "platform/FileIo.h"

namespace morvanta::testing {

// The real writes, syncs and locks, except the one chosen by its number (counted from 1 over
// every call of its kind), which fails with `error` and writes, syncs or locks nothing, and,
// when asked, every write from one on (a disk that filled). For the failure paths a real
// file system will not produce on demand (a lock refused where there is no lock service).
class FailingFileWriter final : public platform::FileWriter {
public:
    int failingWrite = 0;       // 0: none
    int failingSync = 0;        // 0: none
    int failingWritesFrom = 0;  // 0: none
    int failingLock = 0;        // 0: none
    int error = EIO;

    [[nodiscard]] int write(int fd, std::string_view bytes) const override {
        ++writes_;
        const bool fails = writes_ == failingWrite || (failingWritesFrom > 0 && writes_ >= failingWritesFrom);
        return fails ? error : platform::FileWriter::write(fd, bytes);
    }
    [[nodiscard]] int sync(int fd) const override {
        return ++syncs_ == failingSync ? error : platform::FileWriter::sync(fd);
    }
    [[nodiscard]] int lock(platform::FileLock& holder, int fd, platform::LockMode mode,
                           platform::LockWait wait) const override {
        return ++locks_ == failingLock ? error : platform::FileWriter::lock(holder, fd, mode, wait);
    }
    [[nodiscard]] int writes() const noexcept { return writes_; }
    [[nodiscard]] int syncs() const noexcept { return syncs_; }
    [[nodiscard]] int locks() const noexcept { return locks_; }

private:
    mutable int writes_ = 0;
    mutable int syncs_ = 0;
    mutable int locks_ = 0;
};

}  // namespace morvanta::testing
