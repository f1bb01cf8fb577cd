#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvanta::testing {

// A proxy on 127.0.0.1 that tunnels TCP for tests of proxied clients: an HTTP proxy that
// answers CONNECT, or a SOCKS5 proxy without authentication. It records every target it
// was asked for and connects only to targets on 127.0.0.1.
class LoopbackTunnelProxy {
public:
    enum class Kind { httpConnect, socks5 };

    explicit LoopbackTunnelProxy(Kind kind);
    ~LoopbackTunnelProxy();
    LoopbackTunnelProxy(const LoopbackTunnelProxy&) = delete;
    LoopbackTunnelProxy& operator=(const LoopbackTunnelProxy&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // "host:port" of every tunnel asked for, in order.
    [[nodiscard]] std::vector<std::string> targets() const;

private:
    void acceptLoop();
    void serve(int client);

    Kind kind_;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::string> targets_;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
};

}  // namespace morvanta::testing
