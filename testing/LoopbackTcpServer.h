#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvanta::testing {

// A TCP server on 127.0.0.1, at a port the system picks, for tests of network clients: one
// thread accepts and each connection is served on a thread of its own. stop() (also on
// destruction) shuts every tracked socket down, so a serve blocked on one returns, and
// joins every thread; a fixture calls it before it destroys what its serve uses.
class LoopbackTcpServer {
public:
    // Serves one accepted connection, which is tracked; the serve ends it with close().
    using Serve = std::function<void(int fd)>;

    LoopbackTcpServer(int backlog, Serve serve);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }

    // Another socket for stop() to shut down (a tunnel's second end, say).
    void track(int fd);
    // Stops tracking `fd` and closes it.
    void close(int fd);
    // Idempotent.
    void stop();

private:
    void acceptLoop();

    Serve serve_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
};

}  // namespace morvanta::testing
