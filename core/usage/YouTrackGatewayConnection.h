#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace morvanta {

// One client connection of a gateway, shared by the gateway's loop (which reads it) and
// the relay answering it (which writes it). The descriptor is closed when the last owner
// lets go, so no thread ever polls or writes a number that was reused meanwhile.
class YouTrackGatewayConnection {
public:
    explicit YouTrackGatewayConnection(platform::UniqueFd socket) : socket_(std::move(socket)) {}
    YouTrackGatewayConnection(const YouTrackGatewayConnection&) = delete;
    YouTrackGatewayConnection& operator=(const YouTrackGatewayConnection&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return socket_.get(); }

    // Writes all of `bytes` within `timeout`; false on failure, time-out or once closed.
    bool send(std::string_view bytes, std::chrono::duration<double> timeout) noexcept;
    // Ends the client's stream: it reads end-of-file after what was sent.
    void finishSending() noexcept;
    // Ends the connection in both directions; a writer blocked on it returns at once.
    void cancel() noexcept;
    // Ends the connection with a reset, so a truncated answer can never pass for a
    // complete one. Only the first of cancel and abort counts.
    void abort() noexcept;
    [[nodiscard]] bool closed() const noexcept { return closed_.load(); }

    // Used by the gateway's loop thread only.
    std::string buffer;
    bool relaying = false;

private:
    platform::UniqueFd socket_;
    std::atomic<bool> closed_{false};
};

}  // namespace morvanta
