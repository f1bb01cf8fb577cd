/*
 * Decides whether a process in a run's tree holds a loopback TCP connection to the sidecar's SOCKS
 * port whose accepted end is held by the given Xray process. observe first checks the proxy and
 * both identities, then asks the reading for the kernel's list of connections on the port. With
 * that list it pairs the two ends of each connection by their ports and maps them to descriptors
 * through inodes, then walks the tree only until a holder is found. Without the list it reads
 * Xray's sockets and reads every tree node's sockets only if Xray accepted something on the port.
 * Both paths end in confirmHolder or confirmNothingFound, which re-read identities and the tree,
 * so a change during the observation throws evidenceUnavailable instead of giving an answer.
 */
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

// Every "cannot tell" exit goes through here. Because it is [[noreturn]], a function such as the
// base socketInodes can end with this call and no return statement.
[[noreturn]] void evidenceUnavailable() {
    throw ProfileTrafficObservationError::evidenceUnavailable();
}

// Compares only the uid and the boot session. Descendants are held to this looser test during the
// walk, while the root and Xray must match their recorded identities in full.
bool sameSession(const LiveProcessIdentity& a, const LiveProcessIdentity& b) {
    return a.uid == b.uid && a.bootSessionID == b.bootSessionID;
}

bool isEstablishedLoopback(const ObservedTCPSocket& socket) {
    return socket.localIsLoopback && socket.remoteIsLoopback &&
           socket.state == ObservedTCPSocket::kEstablished;
}

// The table's addresses are compared with htonl(INADDR_LOOPBACK), so they are taken in network
// byte order. Ports and state are copied from the row unchanged.
ObservedTCPSocket observedSocket(const platform::TcpTableEntry& row) {
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    return {row.localPort, row.remotePort, row.localAddress == loopback,
            row.remoteAddress == loopback, row.state};
}

// Each visit opens the process's directory once and reads its identity, children and
// sockets through it; the namespace's TCP table is read at the first socket listing and
// kept, so each further process costs only its own descriptor listing.
class LiveReading : public ProcessTrafficReading {
public:
    // The diagnostics mode is fixed for the reading's life. With refused, connectionsOnPort is
    // always absent and the TCP table is read from the text source only.
    explicit LiveReading(SocketDiagnostics diagnostics) : diagnostics_(diagnostics) {}

    // Always reopens, replacing whatever directory was open, so a visit's later reads go through
    // the handle opened here. When the open fails, directory_ is left empty and nullopt is
    // returned. A following directoryOf for that pid then tries to open again and throws if it
    // fails.
    std::optional<LiveProcessIdentity> identity(std::int32_t pid) override {
        directory_ = platform::ProcessDirectory::open(pid);
        if (!directory_) {
            return std::nullopt;
        }
        // The identity is read through the same handle that children and sockets use next. If the
        // pid is reused, those reads fail rather than describe the newer process.
        return LiveProcessIdentity::captureFrom(*directory_);
    }

    std::vector<std::int32_t> children(std::int32_t pid) override {
        // An absent list means the children could not be read, there were more than
        // kMaximumChildProcesses of them, or one had a pid below 2. Each of these becomes
        // evidenceUnavailable here.
        auto children = liveChildProcesses(directoryOf(pid));
        if (!children) {
            evidenceUnavailable();
        }
        return std::move(*children);
    }

    std::vector<ObservedTCPSocket> sockets(std::int32_t pid) override {
        // The inodes are listed before the table is touched. A process whose descriptors cannot be
        // listed throws without starting the table read.
        const std::vector<std::uint64_t> inodes = socketInodes(pid);
        // The table is built once per reading, through the directory of the first process whose
        // sockets are asked, and reused for every later pid. When the read fails it throws before
        // emplace, so table_ stays empty.
        if (!table_) {
            const auto rows = directoryOf(pid).tcpTable(diagnostics_ == SocketDiagnostics::ask
                                                     ? platform::TcpTableSource::socketDiagnosticsFirst
                                                     : platform::TcpTableSource::textOnly);
            if (!rows) {
                evidenceUnavailable();
            }
            // Rows with inode 0 are left out because no descriptor can name them. Later lookups
            // are one hash probe per descriptor inode.
            table_.emplace();
            for (const auto& row : *rows) {
                if (row.inode != 0) {
                    table_->emplace(row.inode, row);
                }
            }
        }
        std::vector<ObservedTCPSocket> sockets;
        // The output keeps the descriptor order of the inodes. Inodes not found in the IPv4 TCP
        // table are skipped rather than reported.
        for (const std::uint64_t inode : inodes) {
            const auto row = table_->find(inode);
            if (row == table_->end()) {
                continue;  // not an IPv4 TCP socket
            }
            sockets.push_back(observedSocket(row->second));
        }
        return sockets;
    }

    std::optional<std::vector<ObservedTCPConnection>> connectionsOnPort(std::int32_t pid,
                                                                        int port) override {
        // A refused mode or a port outside 0..65535 returns absent instead of throwing, so observe
        // falls back to reading every process. The cast below is done only after this range check.
        if (diagnostics_ == SocketDiagnostics::refused || port < 0 || port > 0xFFFF) {
            return std::nullopt;
        }
        const auto rows =
            directoryOf(pid).tcpSocketsOnPort(static_cast<std::uint16_t>(port),
                                              platform::TcpSocketState::established);
        if (!rows) {
            return std::nullopt;  // the kernel cannot tell: the tree is read instead
        }
        std::vector<ObservedTCPConnection> connections;
        connections.reserve(rows->size());
        for (const auto& row : *rows) {
            // Each inode is kept with its socket so the observation can match ends to the
            // descriptors of Xray and of the tree's processes.
            connections.push_back({observedSocket(row), row.inode});
        }
        return connections;
    }

    std::vector<std::uint64_t> socketInodes(std::int32_t pid) override {
        // The listing is capped at kMaximumDescriptorsPerProcess. An absent result (unreadable, or
        // more descriptors than the cap) becomes evidenceUnavailable.
        auto inodes = directoryOf(pid).socketInodes(kMaximumDescriptorsPerProcess);
        if (!inodes) {
            evidenceUnavailable();
        }
        return std::move(*inodes);
    }

private:
    // The directory of the process being visited; another pid opens its own.
    const platform::ProcessDirectory& directoryOf(std::int32_t pid) {
        // The open handle is reused only for the same pid. If that process has died since its
        // identity was read, reads through the old handle fail; they do not silently reach a new
        // process that got the same pid.
        if (!directory_ || directory_->pid() != pid) {
            directory_ = platform::ProcessDirectory::open(pid);
            if (!directory_) {
                evidenceUnavailable();
            }
        }
        return *directory_;
    }

    // Chosen at construction; it decides both the TCP table source and whether connectionsOnPort
    // asks the kernel at all.
    SocketDiagnostics diagnostics_;
    // The handle of the process currently being visited; replaced by each identity call and by
    // directoryOf for another pid.
    std::optional<platform::ProcessDirectory> directory_;
    // Maps inode to row for the namespace's IPv4 TCP table. Absent until the first sockets call.
    std::optional<std::unordered_map<std::uint64_t, platform::TcpTableEntry>> table_;
};

// Re-identifies by pid and compares the full identity. It fails for a process that is gone, and
// for a pid that now names a process with another identity. With LiveReading it also leaves that
// pid's directory open.
bool isCurrent(ProcessTrafficReading& reading, const LiveProcessIdentity& expected) {
    const auto current = reading.identity(expected.pid);
    return current && *current == expected;
}

// The application's end of a connection through the proxy: to the proxy port, from a
// port that is not the proxy's own (that would be a listening or accepting socket).
bool isApplicationEnd(const ObservedTCPSocket& socket, int proxyPort) {
    // Example with proxy port 1080: a socket 50000→1080 passes. A socket 1080→1080 does not, and
    // neither does Xray's own accepted end 1080→50000.
    return isEstablishedLoopback(socket) && socket.remotePort == proxyPort &&
           socket.localPort != proxyPort;
}

// Whether `other` is the far end of the connection whose near end is `socket`.
bool isOtherEnd(const ObservedTCPSocket& other, const ObservedTCPSocket& socket) {
    // Example: other 1080→50000 is the far end of socket 50000→1080. The ports are crossed, and
    // both sockets must be established loopback sockets.
    return isEstablishedLoopback(other) && other.localPort == socket.remotePort &&
           other.remotePort == socket.localPort;
}

}  // namespace

std::optional<std::vector<ObservedTCPConnection>> ProcessTrafficReading::connectionsOnPort(
    std::int32_t /*pid*/, int /*port*/) {
    // The default means the kernel cannot be asked, so a reading that does not override this
    // always takes observeThroughEveryProcess.
    return std::nullopt;
}

std::vector<std::uint64_t> ProcessTrafficReading::socketInodes(std::int32_t /*pid*/) {
    // Reached only through the connections path, which the default connectionsOnPort never opens.
    // A reading that overrides one of the two must also override the other.
    evidenceUnavailable();
}

// Each observe builds a new LiveReading in ask mode, so no open directory or cached table carries
// over from one observation to the next.
ProfileTrafficObserver::ProfileTrafficObserver() : startReading([] { return liveReading(); }) {}

std::unique_ptr<ProcessTrafficReading> ProfileTrafficObserver::liveReading(
    SocketDiagnostics diagnostics) {
    return std::make_unique<LiveReading>(diagnostics);
}

std::vector<std::int32_t> ProfileTrafficObserver::liveChildren(std::int32_t pid) {
    // Each call uses a reading of its own, so an open handle or table never lasts beyond one call.
    return liveReading()->children(pid);
}

std::vector<ObservedTCPSocket> ProfileTrafficObserver::liveSockets(std::int32_t pid) {
    // The TCP table is read for this one call, through this process's directory.
    return liveReading()->sockets(pid);
}

std::vector<ProfileTrafficObserver::Node> ProfileTrafficObserver::descendantSnapshot(
    ProcessTrafficReading& reading, const LiveProcessIdentity& root, const NodeVisit& visit) const {
    // Breadth-first; each process is visited once: its identity, then its children and
    // whatever `visit` reads through the same handle.
    std::vector<std::pair<std::int32_t, std::optional<std::int32_t>>> pending{{root.pid, std::nullopt}};
    // pending serves as both the queue and the record of parents; index moves forward while
    // children are appended. seen holds every pid ever queued, root included.
    std::unordered_set<std::int32_t> seen{root.pid};
    std::vector<Node> nodes;
    for (std::size_t index = 0; index < pending.size(); ++index) {
        const auto [pid, parent] = pending[index];
        auto identity = reading.identity(pid);
        // The root must equal its recorded identity in full. Every other node is unknown
        // beforehand, so it is only required to share the root's uid and boot session.
        if (!identity || (index == 0 ? *identity != root : !sameSession(*identity, root))) {
            evidenceUnavailable();
        }
        nodes.push_back({std::move(*identity), parent});
        for (const std::int32_t child : reading.children(pid)) {
            // A pid below 2, or a pid already queued, means the listing cannot be a stable tree.
            // Rejecting it also keeps the walk from looping.
            if (child < 2 || !seen.insert(child).second) {
                evidenceUnavailable();  // a process met twice means the tree moved
            }
            // pending holds the root plus the descendants already queued. For example, with 512
            // queued descendants, pending.size() is 513, so the 513th descendant throws and 512
            // are allowed.
            if (pending.size() > kMaximumDescendants) {
                evidenceUnavailable();
            }
            pending.emplace_back(child, pid);
        }
        // The visit runs after the node's children are queued. If it ends the walk, the returned
        // nodes stop at this node, and its children and any later nodes are never identified.
        if (visit && visit(nodes.back())) {
            break;
        }
    }
    return nodes;
}

bool ProfileTrafficObserver::confirmHolder(ProcessTrafficReading& reading,
                                           const ProfileTrafficObservationContext& context,
                                           const Node& holder) const {
    // All three identities are checked in full again. For the holder, this catches a pid now held
    // by another process.
    if (!isCurrent(reading, context.root) || !isCurrent(reading, context.xray) ||
        !isCurrent(reading, holder.identity)) {
        evidenceUnavailable();
    }
    // A new full walk, with no visit; the walk itself throws if the tree has become inconsistent.
    // The holder only has to appear somewhere in it, so other changes to the tree do not matter
    // here.
    const std::vector<Node> again = descendantSnapshot(reading, context.root);
    if (std::none_of(again.begin(), again.end(),
                     [&](const Node& n) { return n.identity == holder.identity; })) {
        evidenceUnavailable();
    }
    return true;
}

bool ProfileTrafficObserver::confirmNothingFound(ProcessTrafficReading& reading,
                                                 const ProfileTrafficObservationContext& context,
                                                 const std::vector<Node>& first) const {
    // The whole node list must match, parent pids included, in the same order. Any process added,
    // gone, moved to another parent, or restarted makes this throw.
    if (!isCurrent(reading, context.root) || !isCurrent(reading, context.xray) ||
        descendantSnapshot(reading, context.root) != first) {
        evidenceUnavailable();
    }
    return false;
}

bool ProfileTrafficObserver::observe(const ProfileTrafficObservationContext& context) const {
    if (context.proxy.scheme() != ProfileProxyScheme::socks5 || context.proxy.host() != "127.0.0.1") {
        evidenceUnavailable();
    }
    // One reading serves the whole observation, so LiveReading's cached table is shared by every
    // process it lists.
    const auto reading = startReading();
    // The root and Xray must both still be current and share a uid and a boot session before
    // anything else is read.
    if (!isCurrent(*reading, context.root) || !isCurrent(*reading, context.xray) ||
        !sameSession(context.root, context.xray)) {
        evidenceUnavailable();
    }
    // The kernel is asked in Xray's network namespace, through Xray's pid. An absent answer falls
    // back to reading every process's sockets.
    if (const auto connections = reading->connectionsOnPort(context.xray.pid, context.proxy.port())) {
        return observeThroughConnections(*reading, context, *connections);
    }
    return observeThroughEveryProcess(*reading, context);
}

bool ProfileTrafficObserver::observeThroughConnections(
    ProcessTrafficReading& reading, const ProfileTrafficObservationContext& context,
    const std::vector<ObservedTCPConnection>& connections) const {
    const int proxyPort = context.proxy.port();
    // Both ends of each connection through the proxy port: the application's, then the
    // one the listener accepted.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const ObservedTCPConnection& end : connections) {
        // Example: entries A 50000→1080 (inode 5001) and B 1080→50000 (inode 9999002) give the
        // pair (5001, 9999002). Inode 0, a socket no descriptor holds, can match nothing, so it is
        // skipped. The search is quadratic in the number of connections on the port.
        if (!isApplicationEnd(end.socket, proxyPort) || end.inode == 0) {
            continue;
        }
        for (const ObservedTCPConnection& other : connections) {
            if (other.inode != 0 && isOtherEnd(other.socket, end.socket)) {
                pairs.emplace_back(end.inode, other.inode);
            }
        }
    }
    // The application ends whose other end this very Xray holds.
    std::unordered_set<std::uint64_t> wanted;
    if (!pairs.empty()) {
        // Xray's descriptors are listed only when some pair exists. A pair whose accepted end is
        // held by another process, such as a second listener on the port, adds nothing.
        const std::vector<std::uint64_t> xrayInodes = reading.socketInodes(context.xray.pid);
        const std::unordered_set<std::uint64_t> heldByXray(xrayInodes.begin(), xrayInodes.end());
        for (const auto& [application, accepted] : pairs) {
            if (heldByXray.contains(accepted)) {
                wanted.insert(application);
            }
        }
    }
    if (wanted.empty()) {
        // The kernel listed every connection on the port: no process of any tree holds
        // one through this Xray, whatever the tree does meanwhile.
        if (!isCurrent(reading, context.root) || !isCurrent(reading, context.xray)) {
            evidenceUnavailable();
        }
        return false;
    }

    std::optional<Node> holder;
    const std::vector<Node> first =
        descendantSnapshot(reading, context.root, [&](const Node& node) {
            const std::vector<std::uint64_t> inodes = reading.socketInodes(node.identity.pid);
            if (std::any_of(inodes.begin(), inodes.end(),
                            [&](std::uint64_t inode) { return wanted.contains(inode); })) {
                holder = node;
            }
            return holder.has_value();
        });
    if (holder) {
        return confirmHolder(reading, context, *holder);
    }
    // Here no visit returned true, so first is a full walk and can be compared whole.
    return confirmNothingFound(reading, context, first);
}

bool ProfileTrafficObserver::observeThroughEveryProcess(
    ProcessTrafficReading& reading, const ProfileTrafficObservationContext& context) const {
    const int proxyPort = context.proxy.port();
    // Xray's sockets are read first; with LiveReading this also loads the namespace table through
    // Xray's directory.
    const std::vector<ObservedTCPSocket> xraySockets = reading.sockets(context.xray.pid);
    // Without a connection Xray accepted on its port, no socket of the tree can be the
    // other end of one: the tree's descriptors need not be read.
    const bool xrayAccepted =
        std::any_of(xraySockets.begin(), xraySockets.end(), [&](const ObservedTCPSocket& socket) {
            // Example: Xray's 1080→40000 counts when the proxy port is 1080. A listening socket
            // does not count, because it is not established.
            return isEstablishedLoopback(socket) && socket.localPort == proxyPort;
        });
    std::vector<NodeSockets> nodeSockets;
    NodeVisit readSockets;
    if (xrayAccepted) {
        // A failure is stored rather than thrown, and the visit always returns false. The walk
        // therefore covers the whole tree, which confirmNothingFound needs, and an unreadable node
        // after the holder never fails the answer.
        readSockets = [&](const Node& node) {
            try {
                nodeSockets.push_back({reading.sockets(node.identity.pid), nullptr});
            } catch (...) {
                // Raised only if the answer gets as far as this node.
                nodeSockets.push_back({{}, std::current_exception()});
            }
            return false;
        };
    }
    // When Xray accepted nothing, readSockets is empty: the walk reads no sockets, nodeSockets
    // stays empty, and the loop below is skipped.
    const std::vector<Node> first = descendantSnapshot(reading, context.root, readSockets);

    // nodeSockets[index] belongs to first[index], because there is one push per visited node and
    // no visit ends the walk. A stored failure is raised only when no earlier node held the
    // connection.
    for (std::size_t index = 0; index < nodeSockets.size(); ++index) {
        if (nodeSockets[index].failure) {
            std::rethrow_exception(nodeSockets[index].failure);
        }
        for (const ObservedTCPSocket& socket : nodeSockets[index].sockets) {
            const bool xrayHoldsOtherEnd =
                isApplicationEnd(socket, proxyPort) &&
                std::any_of(xraySockets.begin(), xraySockets.end(),
                            [&](const ObservedTCPSocket& other) { return isOtherEnd(other, socket); });
            if (xrayHoldsOtherEnd) {
                // The first node in breadth-first order with a matching socket is taken as the
                // holder.
                return confirmHolder(reading, context, first[index]);
            }
        }
    }
    return confirmNothingFound(reading, context, first);
}

}  // namespace morvanta
