#include "testing/usage/LoopbackTunnelProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "platform/EventDescriptors.h"

namespace morvanta::testing {
namespace {

// recv returning 0 (peer closed) or an error both give false, leaving the buffer partly filled.
bool readExactly(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t n = ::recv(fd, bytes, size, 0);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The HTTP proxy's CONNECT target, read up to the end of the request's header block.
std::optional<std::string> readConnectTarget(int fd) {
    // One byte at a time, so nothing after the blank line is consumed; bytes the client sends
    // early stay in the socket for the relay. The head is capped at 8192 bytes.
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        if (!readExactly(fd, &byte, 1)) {
            return std::nullopt;
        }
        head.push_back(byte);
    }
    if (!head.starts_with("CONNECT ")) {
        return std::nullopt;
    }
    const auto end = head.find(' ', 8);
    return head.substr(8, end - 8);
}

// The SOCKS5 target after a no-authentication greeting.
std::optional<std::string> readSocksTarget(int fd) {
    unsigned char greeting[2];
    if (!readExactly(fd, greeting, 2) || greeting[0] != 5) {
        return std::nullopt;
    }
    // The offered methods are read and ignored; the same fixed reply is sent whatever they were.
    std::string methods(greeting[1], '\0');
    if (!readExactly(fd, methods.data(), methods.size()) || !sendAll(fd, std::string("\x05\x00", 2))) {
        return std::nullopt;
    }
    unsigned char request[4];
    // Only command 1 is served; any other ends the handshake with no reply.
    if (!readExactly(fd, request, 4) || request[1] != 1) {
        return std::nullopt;
    }
    std::string host;
    // Address type 1 is four bytes, printed as dotted text; type 3 is a name preceded by its
    // length byte; any other type is refused.
    if (request[3] == 1) {
        unsigned char address[4];
        if (!readExactly(fd, address, 4)) {
            return std::nullopt;
        }
        char text[INET_ADDRSTRLEN];
        host = ::inet_ntop(AF_INET, address, text, sizeof text);
    } else if (request[3] == 3) {
        unsigned char length = 0;
        if (!readExactly(fd, &length, 1)) {
            return std::nullopt;
        }
        host.resize(length);
        if (!readExactly(fd, host.data(), length)) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    unsigned char port[2];
    if (!readExactly(fd, port, 2)) {
        return std::nullopt;
    }
    // The port comes big-endian: bytes 0x01 0xBB give 1 * 256 + 187 = 443.
    return host + ":" + std::to_string(port[0] * 256 + port[1]);
}

int connectToLoopback(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos || target.substr(0, colon) != "127.0.0.1") {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is the text after the last colon.
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

LoopbackTunnelProxy::LoopbackTunnelProxy(Kind kind)
    : kind_(kind), server_(16, [this](int client) { serve(client); }) {}

// Stopped here, before targets_ and mutex_ go.
LoopbackTunnelProxy::~LoopbackTunnelProxy() { server_.stop(); }

std::vector<std::string> LoopbackTunnelProxy::targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
}

void LoopbackTunnelProxy::serve(int client) {
    platform::blockBrokenPipeSignalOnThisThread();
    const auto target = kind_ == Kind::httpConnect ? readConnectTarget(client) : readSocksTarget(client);
    int upstream = -1;
    if (target) {
        {
            const std::lock_guard lock(mutex_);
            // Recorded before dialing, so tests also see targets that were refused or failed to
            // connect.
            targets_.push_back(*target);
        }
        upstream = connectToLoopback(*target);
    }
    // The success reply goes out only once the upstream connection exists; otherwise the client
    // gets no reply and is closed.
    const bool tunnelled =
        upstream >= 0 &&
        sendAll(client, kind_ == Kind::httpConnect ? std::string("HTTP/1.1 200 Connection established\r\n\r\n")
                                                   : std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    if (tunnelled) {
        server_.track(upstream);
        std::array<char, 16384> chunk{};
        for (bool open = true; open;) {
            pollfd entries[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            // A failed poll, such as one interrupted by a signal, is retried; the wait has no time
            // limit.
            if (::poll(entries, 2, -1) < 0) {
                continue;
            }
            for (int i = 0; i < 2 && open; ++i) {
                if (entries[i].revents == 0) {
                    continue;
                }
                // Any event, hangup included, leads to a recv; a 0 or error result, or a failed
                // forward, ends the relay in both directions at once.
                const ssize_t n = ::recv(entries[i].fd, chunk.data(), chunk.size(), 0);
                open = n > 0 && sendAll(entries[1 - i].fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)));
            }
        }
    }
    // upstream stays -1 when no connection was made, and then only the client is closed.
    for (const int fd : {client, upstream}) {
        if (fd >= 0) {
            server_.close(fd);
        }
    }
}

}  // namespace morvanta::testing
