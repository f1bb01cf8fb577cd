#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/RunningInstances.h"
#include "platform/EventDescriptors.h"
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
//
// It never waits on a peer: the listener, every peer and the nearest deadline are members of
// one readiness set whose descriptor the event loop watches, and each turn takes only what is
// there. What a peer has sent is read the moment it is accepted, so a complete line needs no
// slot. A peer that stays silent or drips its line costs a slot until its own deadline; at
// most `peerLimit` are held at once, and a new connection then takes the slot of the oldest,
// which is read one last time first. No peer is let go with a complete line unread, so a real
// hand-over, which writes at once, is answered whatever floods the socket.
class InstanceActivationServer {
public:
    struct Limits {
        // How long a peer has, from its connection, to send its line.
        std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(500);
        // Peers held at once.
        std::size_t peerLimit = 16;
    };

    // Listens at `path`. Throws std::system_error when that fails, or when something other
    // than a socket is at the path (left alone).
    explicit InstanceActivationServer(const std::filesystem::path& path);
    InstanceActivationServer(const std::filesystem::path& path, Limits limits);
    ~InstanceActivationServer();
    InstanceActivationServer(const InstanceActivationServer&) = delete;
    InstanceActivationServer& operator=(const InstanceActivationServer&) = delete;

    // For the event loop to watch: readable when a peer connects, sends or hangs up, or a
    // peer's time runs out.
    [[nodiscard]] int descriptor() const noexcept { return readiness_.descriptor(); }
    [[nodiscard]] const std::string& path() const noexcept { return listener_.path(); }

    // Takes what is ready, without waiting: new peers of the effective user are held
    // (others are closed at once), a peer whose line is "activate" gets `activate`'s answer,
    // and a peer that sent anything else, hung up or ran out of time is closed unanswered.
    // Main thread.
    void serveReadyPeers(const WindowActivation& activate);

    // The peers held now, waiting for their line.
    [[nodiscard]] std::size_t heldPeers() const noexcept { return peers_.size(); }

    // Stops listening for good and leaves the socket file, as a primary that quits does: a
    // second start's connection is then refused (this primary is on its way out), where a
    // primary still starting has no file there yet. Serves nothing afterwards.
    void closeLeavingSocketFile() noexcept { listener_.closeLeavingFile(); }

    // Removes the socket a primary that has ended left at `path`: the new lease holder does so
    // as soon as it holds the lease, so that until it listens a second start finds no file (one
    // still starting) rather than a refusal (one quitting). Throws std::system_error when
    // something other than a socket is there (left alone) or it cannot be removed.
    static void removeLeftBehind(const std::filesystem::path& path);

private:
    struct Peer {
        platform::UniqueFd socket;
        std::string received;
        std::chrono::steady_clock::time_point deadline;
    };

    void acceptWaitingPeers(const WindowActivation& activate);
    // Takes what the peer has sent and answers a complete "activate" line; whether the peer
    // is done with (answered, or to be closed unanswered).
    bool takeLine(Peer& peer, const WindowActivation& activate);
    void readPeer(std::uint64_t key, const WindowActivation& activate);
    // Reads the held peer a last time, then closes it: for a newcomer or its deadline.
    void letGo(std::uint64_t key, const WindowActivation& activate);
    // Stops watching the peer and closes it.
    void closePeer(std::uint64_t key);
    void expireAndRearm(const WindowActivation& activate);

    Limits limits_;
    std::uint64_t nextKey_;
    platform::UnixSocketListener listener_;
    platform::ReadinessSet readiness_;
    platform::DeadlineTimer nearestDeadline_;
    // By key in the readiness set; keys only grow, so the first is the oldest.
    std::map<std::uint64_t, Peer> peers_;
};

// The secondary's side: asks the primary at `socketPath` and succeeds only when the process
// that answers there is the instance that was identified (SO_PEERCRED) and it reports its
// window active. A connection the primary closed without an answer is asked again on a new
// one until `timeout` runs out. Blocking: a background job.
class SocketInstanceActivator final : public InstanceActivating {
public:
    explicit SocketInstanceActivator(std::optional<std::filesystem::path> socketPath,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : socketPath_(std::move(socketPath)), timeout_(timeout) {}

    [[nodiscard]] bool activate(const RunningInstance& instance) const override;
    // notListeningYet when there is no socket at the path, listeningNoMore when its socket
    // refuses the connection (a primary that quits closes it and leaves the file).
    [[nodiscard]] Answer ask(const RunningInstance& instance) const override;
    [[nodiscard]] Listener listener() const override;

private:
    std::optional<std::filesystem::path> socketPath_;
    std::chrono::milliseconds timeout_;
};

}  // namespace morvanta
