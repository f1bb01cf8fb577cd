#include "core/sidecar/ProfileTrafficObserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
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

// Each visit opens the process's directory once and reads its identity, children and
// sockets through it; the namespace's TCP table is read at the first socket listing and
// kept, so each further process costs only its own descriptor listing.
class LiveReading : public ProcessTrafficReading {
public:
    std::optional<LiveProcessIdentity> identity(std::int32_t pid) override {
        directory_ = platform::ProcessDirectory::open(pid);
        if (!directory_) {
            return std::nullopt;
        }
        return LiveProcessIdentity::captureFrom(*directory_);
    }

    std::vector<std::int32_t> children(std::int32_t pid) override {
        auto children = liveChildProcesses(directoryOf(pid));
        if (!children) {
            evidenceUnavailable();
        }
        return std::move(*children);
    }

    std::vector<ObservedTCPSocket> sockets(std::int32_t pid) override {
        const platform::ProcessDirectory& directory = directoryOf(pid);
        const auto inodes = directory.socketInodes(kMaximumDescriptorsPerProcess);
        if (!inodes) {
            evidenceUnavailable();
        }
        if (!table_) {
            const auto rows = directory.tcpTable();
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
    // The directory of the process being visited; another pid opens its own.
    const platform::ProcessDirectory& directoryOf(std::int32_t pid) {
        if (!directory_ || directory_->pid() != pid) {
            directory_ = platform::ProcessDirectory::open(pid);
            if (!directory_) {
                evidenceUnavailable();
            }
        }
        return *directory_;
    }

    std::optional<platform::ProcessDirectory> directory_;
    std::optional<std::unordered_map<std::uint64_t, platform::TcpTableEntry>> table_;
};

bool isCurrent(ProcessTrafficReading& reading, const LiveProcessIdentity& expected) {
    const auto current = reading.identity(expected.pid);
    return current && *current == expected;
}

}  // namespace

ProfileTrafficObserver::ProfileTrafficObserver() : startReading(liveReading) {}

std::unique_ptr<ProcessTrafficReading> ProfileTrafficObserver::liveReading() {
    return std::make_unique<LiveReading>();
}

std::vector<std::int32_t> ProfileTrafficObserver::liveChildren(std::int32_t pid) {
    return liveReading()->children(pid);
}

std::vector<ObservedTCPSocket> ProfileTrafficObserver::liveSockets(std::int32_t pid) {
    return liveReading()->sockets(pid);
}

std::vector<ProfileTrafficObserver::Node> ProfileTrafficObserver::descendantSnapshot(
    ProcessTrafficReading& reading, const LiveProcessIdentity& root,
    std::vector<NodeSockets>* sockets) const {
    // Breadth-first; each process is visited once: its identity, then its children and
    // sockets through the same handle.
    std::vector<std::pair<std::int32_t, std::optional<std::int32_t>>> pending{{root.pid, std::nullopt}};
    std::unordered_set<std::int32_t> seen{root.pid};
    std::vector<Node> nodes;
    for (std::size_t index = 0; index < pending.size(); ++index) {
        const auto [pid, parent] = pending[index];
        auto identity = reading.identity(pid);
        if (!identity || (index == 0 ? *identity != root : !sameSession(*identity, root))) {
            evidenceUnavailable();
        }
        nodes.push_back({std::move(*identity), parent});
        for (const std::int32_t child : reading.children(pid)) {
            if (child < 2 || !seen.insert(child).second) {
                evidenceUnavailable();  // a process met twice means the tree moved
            }
            if (pending.size() > kMaximumDescendants) {
                evidenceUnavailable();
            }
            pending.emplace_back(child, pid);
        }
        if (sockets) {
            try {
                sockets->push_back({reading.sockets(pid), nullptr});
            } catch (...) {
                // Raised only if the answer gets as far as this node.
                sockets->push_back({{}, std::current_exception()});
            }
        }
    }
    return nodes;
}

bool ProfileTrafficObserver::observe(const ProfileTrafficObservationContext& context) const {
    if (context.proxy.scheme() != ProfileProxyScheme::socks5 || context.proxy.host() != "127.0.0.1") {
        evidenceUnavailable();
    }
    const auto reading = startReading();
    if (!isCurrent(*reading, context.root) || !isCurrent(*reading, context.xray) ||
        !sameSession(context.root, context.xray)) {
        evidenceUnavailable();
    }
    const int proxyPort = context.proxy.port();
    const std::vector<ObservedTCPSocket> xraySockets = reading->sockets(context.xray.pid);
    // Without a connection Xray accepted on its port, no socket of the tree can be the
    // other end of one: the tree's descriptors need not be read.
    const bool xrayAccepted =
        std::any_of(xraySockets.begin(), xraySockets.end(), [&](const ObservedTCPSocket& socket) {
            return isEstablishedLoopback(socket) && socket.localPort == proxyPort;
        });
    std::vector<NodeSockets> nodeSockets;
    const std::vector<Node> first =
        descendantSnapshot(*reading, context.root, xrayAccepted ? &nodeSockets : nullptr);

    for (std::size_t index = 0; index < nodeSockets.size(); ++index) {
        const Node& node = first[index];
        if (nodeSockets[index].failure) {
            std::rethrow_exception(nodeSockets[index].failure);
        }
        for (const ObservedTCPSocket& socket : nodeSockets[index].sockets) {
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
            if (!isCurrent(*reading, context.root) || !isCurrent(*reading, context.xray) ||
                !isCurrent(*reading, node.identity)) {
                evidenceUnavailable();
            }
            const std::vector<Node> again = descendantSnapshot(*reading, context.root, nullptr);
            const bool stillInTree =
                std::any_of(again.begin(), again.end(),
                            [&](const Node& n) { return n.identity == node.identity; });
            if (!stillInTree) {
                evidenceUnavailable();
            }
            return true;
        }
    }

    if (!isCurrent(*reading, context.root) || !isCurrent(*reading, context.xray) ||
        descendantSnapshot(*reading, context.root, nullptr) != first) {
        evidenceUnavailable();
    }
    return false;
}

}  // namespace morvanta
