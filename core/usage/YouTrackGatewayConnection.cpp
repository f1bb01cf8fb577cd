/*
 * Writes to and shuts down a client socket shared between threads. Once cancel() or abort() has
 * set closed_, send() returns false and finishSending() does nothing, while the descriptor itself
 * stays open until its owner destroys it.
 */
#include "core/usage/YouTrackGatewayConnection.h"

#include <sys/socket.h>

#include "platform/UnixSocket.h"

namespace morvanta {

bool YouTrackGatewayConnection::send(std::string_view bytes,
                                     std::chrono::duration<double> timeout) noexcept {
    if (closed()) {
        return false;
    }
    // The relative time-out becomes a steady-clock deadline, which wall-clock changes do not move.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    return platform::sendAllBefore(socket_.get(), bytes, deadline) == 0;
}

void YouTrackGatewayConnection::finishSending() noexcept {
    if (!closed()) {
        ::shutdown(socket_.get(), SHUT_WR);
    }
}

void YouTrackGatewayConnection::cancel() noexcept {
    // exchange() lets only the first of cancel() and abort(), from whichever thread, shut the
    // socket.
    if (!closed_.exchange(true)) {
        ::shutdown(socket_.get(), SHUT_RDWR);
    }
}

void YouTrackGatewayConnection::abort() noexcept {
    // Only the read side is shut, because shutting the write side would send an orderly end of
    // stream ahead of the reset.
    if (!closed_.exchange(true)) {
        // With a zero linger time the close that follows sends a reset instead of an
        // orderly end of stream.
        const linger immediate{1, 0};
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
        ::shutdown(socket_.get(), SHUT_RD);
    }
}

}  // namespace morvanta
