#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/RunningInstances.h"
#include "platform/UnixSocket.h"
#include "platform/UserDirectories.h"

namespace morvanta {

// How a second instance asks the primary to come to the front: the primary listens on a
// socket in the user's runtime directory; a peer sends "activate", the primary shows,
// raises and activates its main window and answers "activated" only when the window
// really became active ("refused" otherwise, as on a Wayland desktop that withholds focus).

// The socket file's name in the runtime directory.
inline constexpr std::string_view kActivationSocketName = "io.github.lumenfold.morvanta.activation";

// Where the primary listens: the name in platform::userRuntimeDirectory. Absent when there
// is no usable runtime directory or the path does not fit a socket address (108 bytes).
[[nodiscard]] std::optional<std::filesystem::path> activationSocketPath(
    const platform::EnvironmentLookup& environment = platform::processEnvironmentValue,
    const std::filesystem::path& fallbackParent = "/tmp");

// Asks `activate` on the main thread; whether the main window is now active.
using WindowActivation = std::function<bool()>;

// The primary's side. Only the holder of the instance lease makes one, so a socket file
// already at the path was left by a primary that is gone (a crash) and is replaced.
class InstanceActivationServer {
public:
    // Listens at `path`. Throws std::system_error when that fails, or when something other
    // than a socket is at the path (left alone).
    explicit InstanceActivationServer(const std::filesystem::path& path);

    // For the event loop to watch: readable when a peer waits.
    [[nodiscard]] int descriptor() const noexcept { return listener_.descriptor(); }
    [[nodiscard]] const std::string& path() const noexcept { return listener_.path(); }

    // Serves the waiting peers: each of the effective user that asks "activate" in time
    // gets `activate`'s answer; any other peer is closed unanswered. Main thread (the
    // request is read with a short deadline, since the peer writes at once).
    void serveWaitingPeers(const WindowActivation& activate,
                           std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(500));

private:
    platform::UnixSocketListener listener_;
};

// The secondary's side: asks the primary at `socketPath` and succeeds only when the process
// that answers there is the instance that was identified (SO_PEERCRED) and it reports its
// window active. Blocking: a background job.
class SocketInstanceActivator final : public InstanceActivating {
public:
    explicit SocketInstanceActivator(std::optional<std::filesystem::path> socketPath,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : socketPath_(std::move(socketPath)), timeout_(timeout) {}

    [[nodiscard]] bool activate(const RunningInstance& instance) const override;

private:
    std::optional<std::filesystem::path> socketPath_;
    std::chrono::milliseconds timeout_;
};

}  // namespace morvanta
