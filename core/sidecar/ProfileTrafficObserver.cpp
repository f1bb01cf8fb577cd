#include "core/sidecar/ProfileTrafficObserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/sidecar/LiveProcessTree.h"
#include "platform/ProcessDirectory.h"

namespace morvanta {
namespace {

[[noreturn]] void evidenceUnavailable() {
    throw ProfileTrafficObservationError::evidenceUnavailable();
}

bool sameSession(const LiveProcessIdentity& a, const LiveProcessIdentity& b) {
    return a.uid == b.uid && a.bootSessionID == b.bootSessionID;
}

bool isEstablishedLoopback(const ObservedTCPSocket& socket) {
    return socket.localIsLoopback && socket.remoteIsLoopback &&
           socket.state == ObservedTCPSocket::kEstablished;
}

// One look at sockets: the TCP table of the namespace is read at the first use and kept,
// so each process costs only its own descriptor listing.
class LiveSocketLook {
public:
    std::vector<ObservedTCPSocket> socketsOf(std::int32_t pid) {
        const auto directory = platform::ProcessDirectory::open(pid);
        if (!directory) {
            evidenceUnavailable();
        }
        const auto inodes = directory->socketInodes(kMaximumDescriptorsPerProcess);
        if (!inodes) {
            evidenceUnavailable();
        }
        if (!table_) {
            const auto rows = directory->tcpTable();
            if (!rows) {
                evidenceUnavailable();
            }
            table_.emplace();
            for (const auto& row : *rows) {
                if (row.inode != 0) {
                    table_->emplace(row.inode, row);
                }
            }
        }
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        std::vector<ObservedTCPSocket> sockets;
        for (const std::uint64_t inode : *inodes) {
            const auto row = table_->find(inode);
            if (row == table_->end()) {
                continue;  // not an IPv4 TCP socket
            }
            sockets.push_back({row->second.localPort, row->second.remotePort,
                               row->second.localAddress == loopback,
                               row->second.remoteAddress == loopback, row->second.state});
        }
        return sockets;
    }

private:
    std::optional<std::unordered_map<std::uint64_t, platform::TcpTableEntry>> table_;
};

}  // namespace

ProfileTrafficObserver::ProfileTrafficObserver()
    : identity(LiveProcessIdentity::capture), children(liveChildren), socketLook(liveSocketLook) {}

std::vector<std::int32_t> ProfileTrafficObserver::liveChildren(std::int32_t pid) {
    auto children = liveChildProcesses(pid);
    if (!children) {
        evidenceUnavailable();
    }
    return std::move(*children);
}

ProfileTrafficObserver::SocketListing ProfileTrafficObserver::liveSocketLook() {
    auto look = std::make_shared<LiveSocketLook>();
    return [look](std::int32_t pid) { return look->socketsOf(pid); };
}

std::vector<ObservedTCPSocket> ProfileTrafficObserver::liveSockets(std::int32_t pid) {
    return liveSocketLook()(pid);
}

bool ProfileTrafficObserver::isCurrent(const LiveProcessIdentity& expected) const {
    const auto current = identity(expected.pid);
    return current && *current == expected;
}

std::vector<ProfileTrafficObserver::Node> ProfileTrafficObserver::descendantSnapshot(
    const LiveProcessIdentity& root) const {
    if (!isCurrent(root)) {
        evidenceUnavailable();
    }
    std::vector<Node> nodes{{root, std::nullopt}};
    std::unordered_set<std::int32_t> seen{root.pid};
    // Breadth-first: nodes appended while walking are walked too.
    for (std::size_t index = 0; index < nodes.size(); ++index) {
        const std::int32_t parent = nodes[index].identity.pid;
        for (const std::int32_t child : children(parent)) {
            if (child < 2 || !seen.insert(child).second) {
                evidenceUnavailable();  // a process met twice means the tree moved
            }
            auto childIdentity = identity(child);
            if (!childIdentity || !sameSession(*childIdentity, root) ||
                nodes.size() > kMaximumDescendants) {
                evidenceUnavailable();
            }
            nodes.push_back({std::move(*childIdentity), parent});
        }
    }
    return nodes;
}

bool ProfileTrafficObserver::observe(const ProfileTrafficObservationContext& context) const {
    if (context.proxy.scheme() != ProfileProxyScheme::socks5 || context.proxy.host() != "127.0.0.1") {
        evidenceUnavailable();
    }
    if (!isCurrent(context.root) || !isCurrent(context.xray) ||
        !sameSession(context.root, context.xray)) {
        evidenceUnavailable();
    }
    const int proxyPort = context.proxy.port();
    const std::vector<Node> first = descendantSnapshot(context.root);
    const SocketListing sockets = socketLook();
    const std::vector<ObservedTCPSocket> xraySockets = sockets(context.xray.pid);

    for (const Node& node : first) {
        for (const ObservedTCPSocket& socket : sockets(node.identity.pid)) {
            // The application's end: to the proxy port, from a port that is not the
            // proxy's own (that would be a listening or accepting socket).
            if (!isEstablishedLoopback(socket) || socket.remotePort != proxyPort ||
                socket.localPort == proxyPort) {
                continue;
            }
            const bool xrayHoldsOtherEnd = std::any_of(
                xraySockets.begin(), xraySockets.end(), [&](const ObservedTCPSocket& other) {
                    return isEstablishedLoopback(other) && other.localPort == socket.remotePort &&
                           other.remotePort == socket.localPort;
                });
            if (!xrayHoldsOtherEnd) {
                continue;
            }
            if (!isCurrent(context.root) || !isCurrent(context.xray) || !isCurrent(node.identity)) {
                evidenceUnavailable();
            }
            const std::vector<Node> again = descendantSnapshot(context.root);
            const bool stillInTree =
                std::any_of(again.begin(), again.end(),
                            [&](const Node& n) { return n.identity == node.identity; });
            if (!stillInTree) {
                evidenceUnavailable();
            }
            return true;
        }
    }

    if (!isCurrent(context.root) || !isCurrent(context.xray) ||
        descendantSnapshot(context.root) != first) {
        evidenceUnavailable();
    }
    return false;
}

}  // namespace morvanta
