#include "testing/LoopbackTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace morvanta::testing {

LoopbackTcpServer::LoopbackTcpServer(int backlog, Serve serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname overwrites address, so length starts at its full size.
    socklen_t length = sizeof address;
    int ends[2] = {-1, -1};
    // The conditions short-circuit, so the first failing step ends the chain; only the listener
    // needs closing, because the pipe is made last.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, backlog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(ends, O_CLOEXEC) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("loopback server: listener");
    }
    // bind was given port 0 (address is zeroed), so getsockname reveals the port the system chose.
    port_ = ntohs(address.sin_port);
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    // The thread starts only once every descriptor is ready.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackTcpServer::~LoopbackTcpServer() {
    stop();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void LoopbackTcpServer::stop() {
    {
        const std::lock_guard lock(mutex_);
        // A second call returns at once, so the destructor may follow an explicit stop.
        if (stopping_) {
            return;
        }
        stopping_ = true;
        // Shutdown under the lock makes any serve blocked on those sockets return.
        for (const int fd : sockets_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    (void)::write(wakeWrite_, "x", 1);
    acceptor_.join();
    // No worker starts once the acceptor has ended.
    for (auto& worker : workers_) {
        worker.join();
    }
}

void LoopbackTcpServer::track(int fd) {
    const std::lock_guard lock(mutex_);
    sockets_.push_back(fd);
}

void LoopbackTcpServer::close(int fd) {
    const std::lock_guard lock(mutex_);
    // An untracked fd is still closed.
    if (const auto found = std::find(sockets_.begin(), sockets_.end(), fd); found != sockets_.end()) {
        sockets_.erase(found);
    }
    ::close(fd);
}

void LoopbackTcpServer::acceptLoop() {
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(entries, 2, -1) < 0) {
            continue;
        }
        // The wake pipe is checked first, so stop wins over connections waiting to be accepted.
        if (entries[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        // Checked under the same lock stop takes, so no worker is added after stop begins joining.
        if (stopping_) {
            ::close(fd);
            return;
        }
        sockets_.push_back(fd);
        workers_.emplace_back([this, fd] { serve_(fd); });
    }
}

}  // namespace morvanta::testing
