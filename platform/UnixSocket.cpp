#include "platform/UnixSocket.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvanta::platform {
namespace {

// How long a connect that met a full backlog waits before trying again.
constexpr auto kBacklogRetryInterval = std::chrono::milliseconds(5);

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace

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

std::optional<ucred> peerCredentials(int fd) {
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials;
}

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

int sendAllBefore(int fd, std::string_view bytes,
                  std::chrono::steady_clock::time_point deadline) noexcept {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ETIMEDOUT;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (ready == 0) {
            continue;
        }
        if ((entry.revents & POLLOUT) == 0) {
            return (entry.revents & POLLNVAL) != 0 ? EBADF : EPIPE;
        }
        const ssize_t n =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EPIPE;
        }
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}

void ignoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace morvanta::platform
