/*
 * Wraps the POSIX write, read, fsync, rename, chmod and flock calls so that each returns 0 or an
 * errno value and retries EINTR itself. The two write forms share one loop template and differ
 * only in the lambda that performs a single write(2) or pwrite(2) from a given byte onward, while
 * each read helper runs its own loop. FileWriter forwards through virtual methods to writeAll,
 * syncFile and FileLock::lock. FileLock records a descriptor only after flock has granted the
 * lock, so unlock and the destructor release only a lock that was actually taken.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

namespace morvanta::platform {

namespace {

// One write loop for both forms: writeSome(done) writes from byte `done` on and returns what
// write(2) or pwrite(2) returned.
template <typename WriteSome>
int writeEverything(std::string_view bytes, WriteSome writeSome) noexcept {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // errno is cleared before each call so that a call returning 0 without setting errno can
        // be told apart from a real failure; that case ends in EIO below instead of a loop that
        // never ends.
        errno = 0;
        const ssize_t result = writeSome(written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        const int error = errno;
        if (result < 0 && error == EINTR) {
            continue;
        }
        return error != 0 ? error : EIO;
    }
    return 0;
}

}  // namespace

int writeAll(int fd, std::string_view bytes) noexcept {
    return writeEverything(bytes, [&](std::size_t done) {
        return ::write(fd, bytes.data() + done, bytes.size() - done);
    });
}

int writeAllAt(int fd, std::uint64_t offset, std::string_view bytes) noexcept {
    return writeEverything(bytes, [&](std::size_t done) {
        // The file offset moves forward with `done`, so a short pwrite resumes exactly where the
        // last one stopped. For example, 10 bytes at offset 100 that first move only 6 continue
        // with 4 bytes at offset 106.
        return ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset + done));
    });
}

int readExactlyAt(int fd, std::uint64_t offset, std::string& buffer) noexcept {
    std::size_t done = 0;
    // An empty buffer skips the loop and returns 0 without calling pread, whatever the offset.
    while (done < buffer.size()) {
        const ssize_t result = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                       static_cast<off_t>(offset + done));
        if (result > 0) {
            done += static_cast<std::size_t>(result);
        } else if (result == 0) {
            // pread returned 0, so the file ended before the buffer was full. The bytes read so
            // far stay in the buffer.
            return ENODATA;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

BoundedRead readBounded(int fd, std::size_t limit) {
    BoundedRead result;
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            return result;
        }
        if (got == 0) {
            // End of file was reached with no more than `limit` bytes kept, so exceeded stays
            // false. A file of exactly `limit` bytes needs this extra read to show that nothing
            // follows.
            return result;
        }
        const auto count = static_cast<std::size_t>(got);
        // This cannot underflow, because bytes never grows past limit. With limit 10 and a first
        // read of 11 bytes, room is 10, so ten bytes are kept and exceeded is set.
        const std::size_t room = limit - result.bytes.size();
        if (count > room) {
            result.bytes.append(chunk.data(), room);
            result.exceeded = true;
            return result;
        }
        result.bytes.append(chunk.data(), count);
    }
}

int readInChunks(int fd, const std::function<void(std::string_view)>& consume) {
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        // The view points into the stack buffer, which each read reuses. consume must copy
        // anything it keeps before the next read overwrites it.
        consume(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

int syncFile(int fd) noexcept {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int FileWriter::write(int fd, std::string_view bytes) const { return writeAll(fd, bytes); }

int FileWriter::sync(int fd) const { return syncFile(fd); }

int FileWriter::lock(FileLock& holder, int fd, LockMode mode, LockWait wait) const {
    return holder.lock(fd, mode, wait);
}

const FileWriter& FileWriter::system() {
    // A function-local static is built once, on the first call, even when several threads call at
    // the same time.
    static const FileWriter writer;
    return writer;
}

namespace {

int renameWithFlags(int fromDirectory, const std::string& from, int toDirectory,
                    const std::string& to, unsigned int flags) noexcept {
    if (::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), flags) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

int renameNoReplace(int fromDirectory, const std::string& from, int toDirectory,
                    const std::string& to) noexcept {
    return renameWithFlags(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE);
}

int renameExchange(int fromDirectory, const std::string& from, int toDirectory,
                   const std::string& to) noexcept {
    return renameWithFlags(fromDirectory, from, toDirectory, to, RENAME_EXCHANGE);
}

int setPermissions(int fd, mode_t permissions) noexcept {
    if (::fchmod(fd, permissions) == 0) {
        return 0;
    }
    if (const int error = errno; error != EBADF) {
        return error;
    }
    // fchmod refuses an O_PATH descriptor with EBADF, and only such a descriptor takes the /proc
    // route. A descriptor that is not open makes fcntl fail as well, so EBADF is returned.
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || (flags & O_PATH) == 0) {
        return EBADF;
    }
    // An O_PATH descriptor: its /proc entry names the very inode, whatever its name in
    // the tree has become since.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(self.c_str(), permissions) == 0 ? 0 : errno;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock this holder already had is released before it takes over the other's. The other
        // is left at -1, so its destructor releases nothing.
        unlock();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { unlock(); }

int FileLock::lock(int fd, LockMode mode, LockWait wait) noexcept {
    // The old lock is released first, and fd_ is set only after flock succeeds. A failed attempt
    // therefore leaves the holder holding nothing.
    unlock();
    int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
    if (wait == LockWait::failIfHeld) {
        operation |= LOCK_NB;
    }
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    fd_ = fd;
    return 0;
}

void FileLock::unlock() noexcept {
    // std::exchange sets fd_ to -1 before flock runs, so a second unlock, or the destructor after
    // it, never unlocks the descriptor again.
    if (fd_ >= 0) {
        ::flock(std::exchange(fd_, -1), LOCK_UN);
    }
}

}  // namespace morvanta::platform
