#pragma once

#include <cerrno>
#include <string_view>

#include "platform/FileIo.h"

namespace morvanta::testing {

// The real writes and syncs, except the one chosen by its number (counted from 1 over
// every call of its kind), which fails with `error` and writes or syncs nothing, and, when
// asked, every write from one on (a disk that filled). For the failure paths a real file
// system will not produce on demand.
class FailingFileWriter final : public platform::FileWriter {
public:
    int failingWrite = 0;       // 0: none
    int failingSync = 0;        // 0: none
    int failingWritesFrom = 0;  // 0: none
    int error = EIO;

    [[nodiscard]] int write(int fd, std::string_view bytes) const override {
        ++writes_;
        const bool fails = writes_ == failingWrite || (failingWritesFrom > 0 && writes_ >= failingWritesFrom);
        return fails ? error : platform::FileWriter::write(fd, bytes);
    }
    [[nodiscard]] int sync(int fd) const override {
        return ++syncs_ == failingSync ? error : platform::FileWriter::sync(fd);
    }
    [[nodiscard]] int writes() const noexcept { return writes_; }
    [[nodiscard]] int syncs() const noexcept { return syncs_; }

private:
    mutable int writes_ = 0;
    mutable int syncs_ = 0;
};

}  // namespace morvanta::testing
