#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace morvanta::platform {

// Where the program's private sockets are bound: the shared temporary directory, which is
// sticky, so a socket file there can be removed or renamed only by its owner (or root).
inline constexpr std::string_view kSocketDirectory = "/tmp";

// The address of a Unix-domain socket file: family AF_UNIX, the path's bytes, the rest of
// the record zero (which supplies the terminator). Absent when the path is empty, holds a
// zero byte, or does not fit the path field with its terminator.
std::optional<sockaddr_un> unixSocketAddress(std::string_view path);

// The connected peer's process, user and group ids (SO_PEERCRED), or absent.
std::optional<ucred> peerCredentials(int fd);

// Connects the non-blocking stream socket `fd` to `address` before `deadline`. A full
// listen backlog (EAGAIN on Linux) is retried until the deadline; a connect still in
// progress is waited for with poll. Returns 0 or the errno of the failure (ETIMEDOUT when
// the deadline passed).
int connectBefore(int fd, const sockaddr_un& address,
                  std::chrono::steady_clock::time_point deadline);

// A listening Unix-domain stream socket bound to a file it made itself. The file gets its
// mode before it exists (fchmod on the unbound socket, which bind then uses), so no other
// user can reach it even for a moment, without touching the process-wide umask that other
// threads rely on. Closing removes the file only while the path still names that very
// socket: a file that replaced it belongs to someone else.
class UnixSocketListener {
public:
    UnixSocketListener() noexcept = default;
    UnixSocketListener(UnixSocketListener&& other) noexcept;
    UnixSocketListener& operator=(UnixSocketListener&& other) noexcept;
    UnixSocketListener(const UnixSocketListener&) = delete;
    UnixSocketListener& operator=(const UnixSocketListener&) = delete;
    ~UnixSocketListener() { close(); }

    // Makes the socket: close-on-exec and non-blocking, so accept() never waits. 0 or errno;
    // an open socket is closed first.
    [[nodiscard]] int create() noexcept;
    // Binds the created socket to `path` with file mode `mode` and listens with `backlog`.
    // 0 or errno (ENAMETOOLONG when the path does not fit an address, EADDRINUSE when
    // something is at the path already, which is left alone). On a failure after the bind
    // the socket file made here is removed again; the socket stays open either way.
    [[nodiscard]] int bindAndListen(std::string_view path, mode_t mode, int backlog) noexcept;

    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    [[nodiscard]] bool listening() const noexcept { return bound_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

    // One waiting connection, close-on-exec and non-blocking; an empty descriptor when none
    // is waiting or accept failed (errno tells which).
    [[nodiscard]] UniqueFd accept() const noexcept;

    // Closes the socket and removes its file if the path still names it. Idempotent.
    void close() noexcept;
    // Closes the socket and leaves its file: a connection there is then refused (ECONNREFUSED),
    // which tells a peer that the listener has gone, where no file (ENOENT) says it never came.
    void closeLeavingFile() noexcept;

private:
    void removeBoundFile() noexcept;

    UniqueFd fd_;
    std::string path_;
    bool bound_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Reads one line ending with a newline from the stream socket `fd` before
// `deadline`, holding at most `limit` bytes including the newline; nothing after the
// newline is read. The line comes back without its newline. 0, or: ETIMEDOUT at the
// deadline (however slowly bytes keep arriving), EMSGSIZE when `limit` bytes held no
// newline, ENODATA when the peer ended the stream first, or the errno of a failed read.
[[nodiscard]] int receiveLineBefore(int fd, std::size_t limit,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::string& line);

// Takes what has arrived on the stream socket `fd` without ever waiting, appending it to
// `received` until that holds `limit` bytes: for a loop that reads a peer a piece at a time
// as it becomes readable. 0 when nothing more is waiting or `limit` is reached, ENODATA
// when the peer has ended the stream (what it sent before is taken all the same), or the
// errno of a failed read.
[[nodiscard]] int receiveAvailable(int fd, std::size_t limit, std::string& received);

// Sends all of `bytes` on the stream socket `fd` (of any family) before `deadline`, continuing after
// partial writes and EINTR, never raising SIGPIPE. 0, ETIMEDOUT, or the errno of the
// failed send (EPIPE when the peer is gone).
[[nodiscard]] int sendAllBefore(int fd, std::string_view bytes,
                                std::chrono::steady_clock::time_point deadline) noexcept;
// (Both wait with poll and never block in the call itself, whether `fd` is blocking or not.)

// SIGPIPE set to SIG_IGN for the whole process: a write to a closed peer then fails with
// EPIPE instead of ending the program. Called first thing by each program.
void ignoreBrokenPipeSignal();

}  // namespace morvanta::platform
