#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// What the interface shows about a proxied profile's traffic through its sidecar.
class ProfileTrafficState {
public:
    static ProfileTrafficState observed(std::chrono::system_clock::time_point at) {
        return ProfileTrafficState(Observed{at});
    }
    static ProfileTrafficState notObserved() { return ProfileTrafficState(NotObserved{}); }
    static ProfileTrafficState unavailable() { return ProfileTrafficState(Unavailable{}); }

    [[nodiscard]] bool isObserved() const noexcept {
        return std::holds_alternative<Observed>(value_);
    }
    // When the connection was seen; absent for the other two cases.
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> observedAt() const {
        if (const auto* observed = std::get_if<Observed>(&value_)) return observed->at;
        return std::nullopt;
    }

    auto operator<=>(const ProfileTrafficState&) const = default;

private:
    struct Observed {
        std::chrono::system_clock::time_point at;
        auto operator<=>(const Observed&) const = default;
    };
    struct NotObserved {
        auto operator<=>(const NotObserved&) const = default;
    };
    struct Unavailable {
        auto operator<=>(const Unavailable&) const = default;
    };
    using Value = std::variant<Observed, NotObserved, Unavailable>;
    explicit ProfileTrafficState(Value value) : value_(value) {}

    Value value_;
};

// What the caller keeps per running proxied profile. `runID` and `generation` only tell
// one run or sidecar start from the next; the observation does not use them.
struct ProfileTrafficObservationContext {
    Uuid runID;
    LiveProcessIdentity root;
    LiveProcessIdentity xray;
    ProfileProxyConfiguration proxy;
    Uuid generation;

    bool operator==(const ProfileTrafficObservationContext&) const = default;
};

// The one way an observation fails: it could not tell.
class ProfileTrafficObservationError : public std::exception {
public:
    enum class Case : std::uint8_t { evidenceUnavailable };

    static ProfileTrafficObservationError evidenceUnavailable() {
        return ProfileTrafficObservationError(Case::evidenceUnavailable);
    }
    [[nodiscard]] Case kind() const noexcept { return case_; }
    [[nodiscard]] const char* what() const noexcept override { return "evidenceUnavailable"; }

    friend bool operator==(const ProfileTrafficObservationError& a,
                           const ProfileTrafficObservationError& b) noexcept {
        return a.case_ == b.case_;
    }
    friend auto operator<=>(const ProfileTrafficObservationError& a,
                            const ProfileTrafficObservationError& b) noexcept {
        return a.case_ <=> b.case_;
    }

private:
    explicit ProfileTrafficObservationError(Case kind) : case_(kind) {}
    Case case_;
};

}  // namespace morvanta

template <>
struct std::hash<morvanta::ProfileTrafficObservationError> {
    std::size_t operator()(const morvanta::ProfileTrafficObservationError& error) const noexcept {
        return static_cast<std::size_t>(error.kind());
    }
};

namespace morvanta {

// One IPv4 TCP socket of a process.
struct ObservedTCPSocket {
    static constexpr std::int32_t kEstablished = 1;  // the kernel's TCP state number

    int localPort = 0;   // host order
    int remotePort = 0;  // host order
    bool localIsLoopback = false;   // exactly 127.0.0.1, not the whole loopback network
    bool remoteIsLoopback = false;  // exactly 127.0.0.1
    std::int32_t state = 0;

    bool operator==(const ObservedTCPSocket&) const = default;
};

// An established IPv4 TCP socket as the kernel's socket diagnostics list it: which
// process holds it is not said, only its inode.
struct ObservedTCPConnection {
    ObservedTCPSocket socket;
    std::uint64_t inode = 0;  // 0 for a socket no descriptor holds (not yet accepted)

    bool operator==(const ObservedTCPConnection&) const = default;
};

class ProfileTrafficObserving {
public:
    virtual ~ProfileTrafficObserving() = default;
    // True: a connection through the sidecar was seen; false: the run's whole tree stayed
    // the same and none was seen. Throws ProfileTrafficObservationError (or an error of an
    // injected reading) when it cannot tell.
    virtual bool observe(const ProfileTrafficObservationContext& context) const = 0;
};

// One observation's reads of the process table. A visit of a process starts with its
// identity; its children and sockets asked right after are read through the same handle,
// so they are of that very process even if its pid is reused meanwhile.
class ProcessTrafficReading {
public:
    virtual ~ProcessTrafficReading() = default;
    // Absent when the process cannot be identified.
    virtual std::optional<LiveProcessIdentity> identity(std::int32_t pid) = 0;
    // Direct children, ascending; may throw.
    virtual std::vector<std::int32_t> children(std::int32_t pid) = 0;
    // IPv4 TCP sockets in descriptor order; may throw.
    virtual std::vector<ObservedTCPSocket> sockets(std::int32_t pid) = 0;

    // The established IPv4 TCP sockets with `port` at either end in the network namespace
    // of process `pid`, asked of the kernel at once. Absent when the kernel cannot be
    // asked: the observation then reads the sockets of every process of the tree.
    virtual std::optional<std::vector<ObservedTCPConnection>> connectionsOnPort(
        std::int32_t pid, int port);
    // The inodes of a process's sockets, in descriptor order; asked only after
    // connectionsOnPort answered. May throw.
    virtual std::vector<std::uint64_t> socketInodes(std::int32_t pid);
};

// Whether the live reading asks the kernel's socket diagnostics (netlink) at all, or takes
// the path of a system that refuses them: every process's descriptors and the /proc text
// tables.
enum class SocketDiagnostics { ask, refused };

// Looks for a live loopback connection from a process of the run's tree to the sidecar's
// SOCKS port whose other end this very Xray process holds. It asks the kernel first for
// the connections on that port: with none whose other end Xray holds, the answer is no
// without a look at the tree; with some, the tree is walked only until a process holding
// one of them is found. Where the kernel cannot be asked, it reads the run's tree and the
// tree's sockets (only when Xray holds a connection that one of them could be the other
// end of). Every answer is guarded by re-checking identities and the tree, not by a lock.
// Calls block on /proc: keep them off the interface thread.
class ProfileTrafficObserver : public ProfileTrafficObserving {
public:
    // The root and at most this many descendants make one snapshot.
    static constexpr std::size_t kMaximumDescendants = 512;

    // Starts the reading of one observation.
    std::function<std::unique_ptr<ProcessTrafficReading>()> startReading;

    // The live reading.
    ProfileTrafficObserver();

    bool observe(const ProfileTrafficObservationContext& context) const override;

    // Reads /proc: each visit opens the process's directory once. The namespace's TCP
    // table is read once, at the first socket listing, and kept. A process's sockets are
    // its descriptors found in that table; IPv6 sockets are not in it and are left out.
    // Any doubt (a process gone, a descriptor closed between listing and reading, more
    // than 4096 descriptors, an unreadable table) throws evidenceUnavailable. The
    // connections on a port come from the kernel's socket diagnostics, filtered there.
    static std::unique_ptr<ProcessTrafficReading> liveReading(
        SocketDiagnostics diagnostics = SocketDiagnostics::ask);
    // One process's children and IPv4 TCP sockets, each from a reading of its own.
    static std::vector<std::int32_t> liveChildren(std::int32_t pid);
    static std::vector<ObservedTCPSocket> liveSockets(std::int32_t pid);

private:
    struct Node {
        LiveProcessIdentity identity;
        std::optional<std::int32_t> parentPID;
        bool operator==(const Node&) const = default;
    };
    // A node's sockets, or what went wrong reading them: raised only if they are needed.
    struct NodeSockets {
        std::vector<ObservedTCPSocket> sockets;
        std::exception_ptr failure;
    };
    // Called for each node right after its identity and children are read; true ends the
    // walk there.
    using NodeVisit = std::function<bool(const Node&)>;
    // The root and its descendants, breadth first, up to the node at which `visit` (if
    // given) ends the walk.
    std::vector<Node> descendantSnapshot(ProcessTrafficReading& reading,
                                         const LiveProcessIdentity& root,
                                         const NodeVisit& visit = {}) const;
    // The observation after the kernel listed the connections on the proxy port.
    bool observeThroughConnections(ProcessTrafficReading& reading,
                                   const ProfileTrafficObservationContext& context,
                                   const std::vector<ObservedTCPConnection>& connections) const;
    // The observation that reads every process's sockets.
    bool observeThroughEveryProcess(ProcessTrafficReading& reading,
                                    const ProfileTrafficObservationContext& context) const;
    // The end of a found connection: true when the holder of the application's end is
    // still itself and still in the tree, with root and Xray unchanged; else unavailable.
    bool confirmHolder(ProcessTrafficReading& reading,
                       const ProfileTrafficObservationContext& context, const Node& holder) const;
    // The end of a walk that found nothing: false when root, Xray and the whole tree are
    // unchanged; else unavailable.
    bool confirmNothingFound(ProcessTrafficReading& reading,
                             const ProfileTrafficObservationContext& context,
                             const std::vector<Node>& first) const;
};

}  // namespace morvanta
