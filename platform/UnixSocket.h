#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace morvanta::platform {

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

// Sends all of `bytes` on the stream socket `fd` (of any family) before `deadline`,
// waiting for room with poll, without SIGPIPE. Returns 0 or the errno of the failure
// (ETIMEDOUT when the deadline passed, also when it had passed on entry; EPIPE when the
// socket can take no more bytes).
int sendAllBefore(int fd, std::string_view bytes,
                  std::chrono::steady_clock::time_point deadline) noexcept;

// SIGPIPE set to SIG_IGN for the whole process: a write to a closed peer then fails with
// EPIPE instead of ending the program. Called first thing by each program.
void ignoreBrokenPipeSignal();

}  // namespace morvanta::platform
