#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The one place for the file system calls whose retry and error rules are easy to get
// subtly wrong: every function here returns 0 on success or an errno value, and retries
// EINTR itself, so callers only translate the error into their own words.
namespace morvanta::platform {

// Writes all of `bytes` at the descriptor's current offset, continuing after short
// writes and EINTR. A write that moves nothing without an error gives EIO rather than a
// loop that never ends.
[[nodiscard]] int writeAll(int fd, std::string_view bytes) noexcept;

// Writes all of `bytes` at file offset `offset` (pwrite), leaving the descriptor's own
// offset alone, with the rules of writeAll.
[[nodiscard]] int writeAllAt(int fd, std::uint64_t offset, std::string_view bytes) noexcept;

// Fills `buffer` from file offset `offset` (pread), continuing after short reads and
// EINTR. ENODATA when the file ends before the buffer is full.
[[nodiscard]] int readExactlyAt(int fd, std::uint64_t offset, std::string& buffer) noexcept;

// What readBounded found: at most `limit` bytes from the current offset.
struct BoundedRead {
    std::string bytes;
    bool exceeded = false;  // more than `limit` bytes were there; `bytes` is then cut
    int error = 0;          // errno of a failed read; `bytes` holds what came before it
};

// Reads from the current offset to the end of the file, but never keeps more than
// `limit` bytes: one byte past the limit is enough to report that more exists.
[[nodiscard]] BoundedRead readBounded(int fd, std::size_t limit);

// Reads from the current offset to the end of the file, handing each piece to `consume`
// as it arrives, so a file of any size can be digested without being held whole.
// Returns 0 or the errno of a failed read.
[[nodiscard]] int readInChunks(int fd, const std::function<void(std::string_view)>& consume);

// fsync. EINTR is retried: the data already handed to the kernel stays dirty, so asking
// again is the only way to learn whether it reached the disk.
[[nodiscard]] int syncFile(int fd) noexcept;

// rename that fails with EEXIST instead of replacing what is at `to`.
[[nodiscard]] int renameNoReplace(int fromDirectory, const std::string& from, int toDirectory,
                                  const std::string& to) noexcept;
// Atomically swaps the two names (both must exist).
[[nodiscard]] int renameExchange(int fromDirectory, const std::string& from, int toDirectory,
                                 const std::string& to) noexcept;

// chmod of whatever `fd` refers to, for any descriptor including one opened with O_PATH
// (which fchmod refuses): a directory this process can neither read nor search yet can
// still be given its mode without naming it by a path that may have become a link.
[[nodiscard]] int setPermissions(int fd, mode_t permissions) noexcept;

enum class LockMode { shared, exclusive };
enum class LockWait { untilGranted, failIfHeld };

class FileLock;

// The writes, syncs and locks of a store behind one seam, so tests can make them fail
// where a real file system will not. The base class is the real thing.
class FileWriter {
public:
    FileWriter() = default;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    virtual ~FileWriter() = default;

    // writeAll and syncFile, with their error rules.
    [[nodiscard]] virtual int write(int fd, std::string_view bytes) const;
    [[nodiscard]] virtual int sync(int fd) const;
    // holder.lock(fd, mode, wait), with its error rules.
    [[nodiscard]] virtual int lock(FileLock& holder, int fd, LockMode mode, LockWait wait) const;

    static const FileWriter& system();
};

// An advisory whole-file lock (flock) on a descriptor the caller keeps open; released
// when the holder goes away. The holder does not own the descriptor: it must outlive it.
class FileLock {
public:
    FileLock() noexcept = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // 0 once held; EWOULDBLOCK when `wait` is failIfHeld and another open file holds a
    // conflicting lock; any other errno of flock. EINTR is retried. A lock this holder
    // already has is released first.
    [[nodiscard]] int lock(int fd, LockMode mode, LockWait wait) noexcept;
    void unlock() noexcept;
    // Gives the lock up without a call, for one whose descriptor was closed (which released
    // it): its number may already name another open file, whose locks must stay.
    void release() noexcept { fd_ = -1; }

    [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace morvanta::platform
