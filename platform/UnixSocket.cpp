/*
 * Wraps Unix-domain stream sockets for use under deadlines: building an address, reading peer
 * credentials, connecting, listening on a socket file made with a chosen mode, reading one bounded
 * line, taking whatever has arrived, and sending everything. The deadline-bound helpers wait only
 * in poll, turning a steady_clock deadline into a capped millisecond timeout, and make their recv,
 * send and connect calls without blocking. UnixSocketListener records the device and inode of the
 * file its bind created. removeBoundFile, used by close and by a bindAndListen that fails after
 * the bind, unlinks the path only while it still names that inode. create must come before
 * bindAndListen, and bindAndListen before accept is useful.
 */
#include "platform/UnixSocket.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace morvanta::platform {
namespace {

// How long a connect that met a full backlog waits before trying again.
constexpr auto kBacklogRetryInterval = std::chrono::milliseconds(5);

// Rounds up so that a deadline 0.3 ms away gives a 1 ms timeout rather than 0, which would make
// poll return at once. A passed deadline clamps to 0, and a distant one to 60000 ms, which keeps
// the int conversion in range. For example, 2.4 ms left gives 3.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// Waits until `fd` reports `events` (0), the deadline passes (ETIMEDOUT) or poll fails.
// A hang-up or error counts as ready: the read or write that follows reports it.
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) noexcept {
    // The deadline is checked again on each pass because poll can come back empty at the 60 s cap
    // or be interrupted (EINTR). Both cases retry with a freshly computed timeout.
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ETIMEDOUT;
        }
        // revents is never inspected: any positive count from poll means ready.
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            return 0;
        }
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

// The record is value-initialised, so the bytes after the copied path are already zero. A path of
// exactly sizeof(sun_path) - 1 bytes is the longest accepted. An embedded zero byte is rejected
// because the name would end at it and address a different, shorter path.
std::optional<sockaddr_un> unixSocketAddress(std::string_view path) {
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path) ||
        path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// The returned length is compared so that a short result is never handed back as a filled record.
std::optional<ucred> peerCredentials(int fd) {
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials;
}

// The first loop settles an immediate outcome (success, failure or a full backlog) and leaves for
// the second loop only on EINPROGRESS. The second loop waits for writability, then reads the final
// result from SO_ERROR, where 0 means connected.
int connectBefore(int fd, const sockaddr_un& address,
                  std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return 0;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN) {
            // The listener's backlog is full: it frees up as the server accepts.
            const int wait = std::min(millisecondsUntil(deadline),
                                      static_cast<int>(kBacklogRetryInterval.count()));
            // The retry pause is min(time left, 5 ms), slept with a poll on no descriptors. For
            // example, 3 ms left gives a 3 ms pause, and a deadline already reached gives
            // ETIMEDOUT without another connect.
            if (wait <= 0) {
                return ETIMEDOUT;
            }
            ::poll(nullptr, 0, wait);
            continue;
        }
        if (error != EINPROGRESS) {
            return error;
        }
        break;
    }
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
            return errno;
        }
        return socketError;
    }
}

// Clearing the source's bound_ stops the moved-from object's destructor from unlinking the file
// that now belongs to this one.
UnixSocketListener::UnixSocketListener(UnixSocketListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      bound_(std::exchange(other.bound_, false)),
      device_(other.device_),
      inode_(other.inode_) {}

UnixSocketListener& UnixSocketListener::operator=(UnixSocketListener&& other) noexcept {
    if (this != &other) {
        // Releases this listener's own socket and file before taking over the other's.
        close();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        bound_ = std::exchange(other.bound_, false);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

int UnixSocketListener::create() noexcept {
    // Closing first means a second create neither leaks the old descriptor nor leaves its bound
    // file behind.
    close();
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    return fd_ ? 0 : errno;
}

int UnixSocketListener::bindAndListen(std::string_view path, mode_t mode, int backlog) noexcept {
    // EBADF covers both a socket never created and one already bound.
    if (!fd_ || bound_) {
        return EBADF;
    }
    const auto address = unixSocketAddress(path);
    if (!address) {
        // Also returned for an empty path or one holding a zero byte, since unixSocketAddress
        // rejects those too.
        return ENAMETOOLONG;
    }
    // bind creates the file with the unbound socket's own mode (less the umask).
    if (::fchmod(fd_.get(), mode) != 0) {
        return errno;
    }
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        return errno;
    }
    try {
        path_.assign(path);
    } catch (...) {
        return ENOMEM;  // the file is ours but cannot be named for removal; unlikely enough
    }
    struct stat bound {};
    // In the sticky directory only we can have replaced the file since the bind.
    if (::lstat(path_.c_str(), &bound) != 0) {
        const int error = errno;
        path_.clear();
        return error;
    }
    // bound_ and the identity are set before the checks below, so that removeBoundFile can undo
    // the bind if a check fails.
    bound_ = true;
    device_ = static_cast<std::uint64_t>(bound.st_dev);
    inode_ = static_cast<std::uint64_t>(bound.st_ino);
    // For example, with mode 0600 and umask 0277 the file comes out 0400. No extra bits are set,
    // so the check passes, and chmod then restores 0600. A file at 0644 for a requested 0600 has
    // the extra bits 044, so it is removed and EACCES is returned.
    const mode_t permissions = bound.st_mode & 07777;
    if (!S_ISSOCK(bound.st_mode) || (permissions & ~mode) != 0) {
        removeBoundFile();  // it was reachable beyond what was asked: never listen on it
        return EACCES;
    }
    // A umask may have taken bits the caller asked for; they are given back, no others.
    if (permissions != (mode & 07777) && ::chmod(path_.c_str(), mode & 07777) != 0) {
        const int error = errno;
        removeBoundFile();
        return error;
    }
    // listen comes last, so no peer can connect before the file's mode is final.
    if (::listen(fd_.get(), backlog) != 0) {
        const int error = errno;
        removeBoundFile();
        return error;
    }
    return 0;
}

UniqueFd UnixSocketListener::accept() const noexcept {
    for (;;) {
        // The socket is non-blocking, so an empty queue yields an empty descriptor with errno
        // EAGAIN. Only EINTR is retried.
        UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection || errno != EINTR) {
            return connection;
        }
    }
}

void UnixSocketListener::removeBoundFile() noexcept {
    if (!bound_) {
        return;
    }
    // Cleared first, so that repeated calls do nothing. The unlink happens only if the path is
    // still a socket with the recorded device and inode.
    bound_ = false;
    struct stat current {};
    if (::lstat(path_.c_str(), &current) == 0 && S_ISSOCK(current.st_mode) &&
        static_cast<std::uint64_t>(current.st_dev) == device_ &&
        static_cast<std::uint64_t>(current.st_ino) == inode_) {
        ::unlink(path_.c_str());
    }
}

void UnixSocketListener::close() noexcept {
    // The file is removed before path_ is cleared, because removeBoundFile needs the path.
    removeBoundFile();
    fd_.reset();
    path_.clear();
}

void UnixSocketListener::closeLeavingFile() noexcept {
    // Clearing bound_ without unlinking also keeps the destructor's later close from removing the
    // file.
    bound_ = false;
    fd_.reset();
    path_.clear();
}

// Peeks at what is queued, then consumes only up to and including the first newline. For example,
// with "ab\ncd" queued and limit 64: the peek sees 5 bytes, the newline is at index 2, so 3 bytes
// are taken, the line becomes "ab", and "cd" stays queued. Each peek is sized to the room left, so
// the line never exceeds limit.
int receiveLineBefore(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline,
                      std::string& line) {
    line.clear();
    std::string piece;
    while (line.size() < limit) {
        if (const int error = waitFor(fd, POLLIN, deadline); error != 0) {
            return error;
        }
        // Look first, then take no more than the line: what follows is not ours to read.
        piece.resize(limit - line.size());
        const ssize_t seen = ::recv(fd, piece.data(), piece.size(), MSG_PEEK | MSG_DONTWAIT);
        // Readiness that turns out empty sends control back to waitFor, which checks the deadline
        // again.
        if (seen < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (seen < 0) {
            return errno;
        }
        if (seen == 0) {
            return ENODATA;
        }
        const auto newline =
            std::string_view(piece.data(), static_cast<std::size_t>(seen)).find('\n');
        const std::size_t wanted =
            newline != std::string_view::npos ? newline + 1 : static_cast<std::size_t>(seen);
        // This read may return fewer bytes than were peeked. The line then lacks its newline and
        // the loop goes on reading.
        const ssize_t taken = ::recv(fd, piece.data(), wanted, MSG_DONTWAIT);
        if (taken < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (taken <= 0) {
            return taken == 0 ? ENODATA : errno;
        }
        line.append(piece.data(), static_cast<std::size_t>(taken));
        // For example, with limit 8 and "12345678\n" sent, 8 bytes without a newline are taken,
        // the line reaches the limit, and the loop ends with EMSGSIZE.
        if (line.back() == '\n') {
            line.pop_back();
            return 0;
        }
    }
    return EMSGSIZE;
}

// Never waits. It appends at most 256 bytes per recv, returns 0 on EAGAIN with what it has
// gathered, and returns ENODATA at end of stream after keeping earlier bytes. If received already
// holds limit bytes, it returns 0 without reading.
int receiveAvailable(int fd, std::size_t limit, std::string& received) {
    while (received.size() < limit) {
        char piece[256];
        const std::size_t wanted = std::min(sizeof piece, limit - received.size());
        const ssize_t got = ::recv(fd, piece, wanted, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        if (got == 0) {
            return ENODATA;
        }
        received.append(piece, static_cast<std::size_t>(got));
    }
    return 0;
}

int sendAllBefore(int fd, std::string_view bytes,
                  std::chrono::steady_clock::time_point deadline) noexcept {
    // Empty input returns 0 at once, without checking the deadline.
    while (!bytes.empty()) {
        if (const int error = waitFor(fd, POLLOUT, deadline); error != 0) {
            return error;
        }
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (sent < 0) {
            return errno;
        }
        // A zero-byte send is treated as a failure, so a send that makes no progress cannot repeat
        // forever.
        if (sent == 0) {
            return EIO;
        }
        // A partial send advances the view, and the loop waits for room again before sending the
        // rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 0;
}

// The previous disposition and the return value of signal are discarded.
void ignoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace morvanta::platform
