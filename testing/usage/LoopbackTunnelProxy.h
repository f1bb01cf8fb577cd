#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing/LoopbackTcpServer.h"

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

    [[nodiscard]] std::uint16_t port() const noexcept { return server_.port(); }
    // "host:port" of every tunnel asked for, in order.
    [[nodiscard]] std::vector<std::string> targets() const;

private:
    void serve(int client);

    Kind kind_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    // Last, so its threads end before the members they use go.
    LoopbackTcpServer server_;
};

}  // namespace morvanta::testing
