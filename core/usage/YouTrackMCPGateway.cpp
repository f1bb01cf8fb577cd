/*
 * Runs local gateways, one per profile. Each YouTrackGatewayServer listens on a loopback port, and
 * a loop thread polls a wake-up descriptor, the listener and every open client. The loop reads
 * client bytes into a buffer, judges them with parseGatewayRequest, and either sends a fixed
 * refusal or hands the complete request to a YouTrackGatewayRelay on its own thread. stateLock_
 * guards maps of each connection's deadline, phase and relay. A relay ends by calling remove,
 * which raises the wake-up so the loop joins it. YouTrackMCPGatewaySupervisor keeps one server per
 * profile ID and stops it by profile or by handle.
 */
#include "core/usage/YouTrackMCPGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/usage/KeychainCredentialStores.h"
#include "core/usage/YouTrackGatewayConnection.h"
#include "core/usage/YouTrackGatewayRelay.h"
#include "core/usage/YouTrackGatewayRequest.h"
#include "platform/EventDescriptors.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using Clock = std::chrono::steady_clock;

// Accepted clients beyond this count are dropped right after accept; connections whose answers are
// still being relayed count too, since they stay in connections_.
constexpr std::size_t kMaximumConnections = 16;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Turns a span given in seconds as a double into a steady-clock deadline; e.g. 2.5 gives now plus
// 2500 ms.
Clock::time_point after(std::chrono::duration<double> span) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(span);
}

}  // namespace

// One running gateway: a listener on 127.0.0.1 and the loop thread that accepts, reads,
// parses and watches its client connections, plus one relay thread per relayed request.
class YouTrackGatewayServer : public std::enable_shared_from_this<YouTrackGatewayServer> {
public:
    YouTrackGatewayServer(std::string capability, std::shared_ptr<const YouTrackGatewayRelaySettings> settings)
        : capability_(std::move(capability)), settings_(std::move(settings)) {}
    // Stopping in the destructor joins the loop and relay threads before the members they use are
    // destroyed.
    ~YouTrackGatewayServer() { stop(); }
    YouTrackGatewayServer(const YouTrackGatewayServer&) = delete;
    YouTrackGatewayServer& operator=(const YouTrackGatewayServer&) = delete;

    [[nodiscard]] const std::string& capability() const noexcept { return capability_; }

    std::uint16_t start();
    void stop();

private:
    using Connection = std::shared_ptr<YouTrackGatewayConnection>;
    using Key = const YouTrackGatewayConnection*;

    void run();
    void acceptPending();
    void receive(const Connection& connection);
    void enterBodyPhase(Key key);
    void respond(int status, const Connection& connection);
    void forward(GatewayHTTPRequest request, const Connection& connection);
    void monitorClient(const Connection& connection);
    void remove(Key key);
    void expireDeadlines();
    void joinFinishedRelays();
    [[nodiscard]] bool isOpen(Key key);

    const std::string capability_;
    const std::shared_ptr<const YouTrackGatewayRelaySettings> settings_;
    const YouTrackGatewayTiming& timing() const noexcept { return settings_->timing; }

    platform::UniqueFd listener_;
    platform::Wakeup wakeup_;
    platform::CountedThread thread_;
    std::atomic<bool> stopping_{false};
    std::once_flag stopOnce_;

    // Guards the maps below, which both the loop thread and the relay completions change.
    std::mutex stateLock_;
    std::unordered_map<Key, Connection> connections_;
    std::unordered_map<Key, Clock::time_point> connectionTimers_;
    std::unordered_set<Key> bodyPhaseConnections_;
    std::unordered_map<Key, std::shared_ptr<YouTrackGatewayRelay>> upstreamDelegates_;
    // Every relay whose thread has not been joined yet.
    std::vector<std::shared_ptr<YouTrackGatewayRelay>> relays_;
};

std::uint16_t YouTrackGatewayServer::start() {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the system picks a free port
    socklen_t length = sizeof address;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ntohs(address.sin_port) == 0) {
        throw MorvantaCoreError::youTrackGatewayUnavailable();
    }
    // The listener is stored before the loop thread starts, because run polls listener_ from its
    // first pass.
    listener_ = std::move(socket);
    try {
        thread_ = platform::CountedThread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a loop nothing would ever answer the listener, so it is closed before the error
        // propagates.
        listener_.reset();
        throw MorvantaCoreError::youTrackGatewayUnavailable();
    }
    return ntohs(address.sin_port);
}

void YouTrackGatewayServer::stop() {
    std::call_once(stopOnce_, [this] {
        // The loop goes first, so no connection or relay appears after the snapshot.
        stopping_.store(true);
        wakeup_.raise();
        if (thread_.joinable()) {
            thread_.join();
        }
        listener_.reset();
        std::vector<Connection> connections;
        std::vector<std::shared_ptr<YouTrackGatewayRelay>> relays;
        {
            const std::lock_guard guard(stateLock_);
            for (auto& [key, connection] : connections_) {
                connections.push_back(std::move(connection));
            }
            relays = std::move(relays_);
            connections_.clear();
            connectionTimers_.clear();
            bodyPhaseConnections_.clear();
            upstreamDelegates_.clear();
            relays_.clear();
        }
        // Relays are joined only after the lock is released: a relay's completion may call remove,
        // which takes stateLock_, so joining while holding the lock could wait forever.
        for (const auto& relay : relays) {
            relay->cancel();
        }
        for (const auto& connection : connections) {
            connection->cancel();
        }
        for (const auto& relay : relays) {
            relay->join();
        }
    });
}

void YouTrackGatewayServer::run() {
    platform::blockBrokenPipeSignalOnThisThread();
    while (!stopping_.load()) {
        // Entry 0 is the wake-up and entry 1 is the listener; connection i of polled sits at entry
        // i + 2, and the loop below relies on that.
        std::vector<pollfd> entries{{wakeup_.descriptor(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        std::vector<Connection> polled;
        auto nearest = Clock::time_point::max();
        {
            const std::lock_guard guard(stateLock_);
            for (const auto& [key, connection] : connections_) {
                if (!connection->closed()) {
                    polled.push_back(connection);
                    entries.push_back({connection->descriptor(), POLLIN, 0});
                }
            }
            // Only the nearest deadline sets the poll timeout; expireDeadlines then handles every
            // deadline that is due.
            for (const auto& [key, deadline] : connectionTimers_) {
                nearest = std::min(nearest, deadline);
            }
        }
        // With no deadlines, poll waits until the wake-up or some descriptor is ready.
        int timeout = -1;
        if (nearest != Clock::time_point::max()) {
            // Rounded up so that poll does not return just short of the deadline: 2.3 ms left
            // gives 3, a deadline already passed clamps to 0, and more than a minute waits 60000
            // ms and then recomputes.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        if (::poll(entries.data(), entries.size(), timeout) < 0) {
            continue;  // EINTR; nothing else can fail here
        }
        // remove and stop raise the wake-up; finished relays are joined here on the loop thread.
        if (entries[0].revents != 0) {
            wakeup_.drain();
            joinFinishedRelays();
        }
        // Checked again after poll, so once stop has raised the wake-up the loop exits without
        // accepting or reading.
        if (stopping_.load()) {
            break;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            acceptPending();
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const auto& connection = polled[i];
            // A connection removed earlier in this pass, or by a relay's completion on another
            // thread, is no longer in connections_ and is skipped; polled still keeps its object
            // alive.
            if (entries[i + 2].revents == 0 || !isOpen(connection.get())) {
                continue;
            }
            // While a request is being relayed the relay writes the answer, so the loop only
            // watches for input or a hang-up.
            if (connection->relaying) {
                monitorClient(connection);
            } else {
                receive(connection);
            }
        }
        expireDeadlines();
    }
}

bool YouTrackGatewayServer::isOpen(Key key) {
    const std::lock_guard guard(stateLock_);
    return connections_.contains(key);
}

void YouTrackGatewayServer::acceptPending() {
    for (;;) {
        // Accepts until the queue is empty, because one readiness report may stand for several
        // waiting clients.
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // EAGAIN: all taken; anything else: the next readiness tries again
        }
        auto connection = std::make_shared<YouTrackGatewayConnection>(std::move(client));
        const std::lock_guard guard(stateLock_);
        if (connections_.size() >= kMaximumConnections) {
            continue;  // closed at once, without a byte
        }
        connections_.emplace(connection.get(), connection);
        // The header timer starts at accept, so a client that never completes its header block is
        // dropped once the timer runs out.
        connectionTimers_.emplace(connection.get(), after(timing().header));
    }
}

void YouTrackGatewayServer::receive(const Connection& connection) {
    // One read per readiness report, of at most 16384 bytes; whatever remains waits for the next
    // poll.
    char chunk[YouTrackGatewayLimits::readBytes];
    const ssize_t n = ::recv(connection->descriptor(), chunk, sizeof chunk, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        // A read error drops the client without any answer.
        connection->cancel();
        remove(connection.get());
        return;
    }
    // At end of stream n is 0 and nothing is appended, but the buffer is still judged below,
    // because the bytes already there may form a complete request.
    const bool clientFinished = n == 0;
    auto& buffer = connection->buffer;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // The buffer may hold at most the largest header block plus the largest body, 32768 + 4194304
    // = 4227072 bytes; any more is refused with 413 before parsing.
    if (buffer.size() > YouTrackGatewayLimits::maximumBufferBytes) {
        respond(413, connection);
        return;
    }
    // Once the header end has arrived, the body timer replaces the header timer; enterBodyPhase
    // makes this switch only once.
    if (buffer.find(kHeaderEnd) != std::string::npos) {
        enterBodyPhase(connection.get());
    }
    auto result = parseGatewayRequest(buffer, capability_);
    if (const auto* failure = std::get_if<GatewayParseFailure>(&result)) {
        respond(failure->status, connection);
    } else if (auto* request = std::get_if<GatewayHTTPRequest>(&result)) {
        // The request has already been copied out, so the buffer and its capacity of up to 4227072
        // bytes are freed before a possibly long relay.
        buffer.clear();
        buffer.shrink_to_fit();
        forward(std::move(*request), connection);
    } else if (clientFinished) {
        respond(400, connection);
    }
}

void YouTrackGatewayServer::enterBodyPhase(Key key) {
    const std::lock_guard guard(stateLock_);
    // Skipped for a connection that is already in the body phase or has been removed, so later
    // reads never push the deadline forward.
    if (bodyPhaseConnections_.contains(key) || !connections_.contains(key)) {
        return;
    }
    bodyPhaseConnections_.insert(key);
    // From this read on, not from the last byte: a trickling body cannot hold the slot.
    connectionTimers_[key] = after(timing().body);
}

void YouTrackGatewayServer::respond(int status, const Connection& connection) {
    // Nothing was written before, so the few bytes fit the empty send buffer.
    connection->send(gatewayErrorResponse(status), timing().send);
    // The connection is closed right after the refusal, as its Connection: close line announces.
    connection->cancel();
    remove(connection.get());
}

void YouTrackGatewayServer::forward(GatewayHTTPRequest request, const Connection& connection) {
    const Key key = connection.get();
    {
        const std::lock_guard guard(stateLock_);
        // The client's header and body deadlines end here; any timing while relaying is up to the
        // relay.
        connectionTimers_.erase(key);
        bodyPhaseConnections_.erase(key);
    }
    connection->relaying = true;
    auto relay = std::make_shared<YouTrackGatewayRelay>(
        std::move(request), connection, settings_, [weak = weak_from_this(), key] {
            if (const auto server = weak.lock()) {
                server->remove(key);
            }
        });
    {
        const std::lock_guard guard(stateLock_);
        // Registered under the connection's key so that remove can cancel the relay, and in
        // relays_ so that the loop or stop can join it.
        upstreamDelegates_[key] = relay;
        relays_.push_back(relay);
    }
    try {
        relay->start();
    } catch (const std::system_error&) {
        {
            const std::lock_guard guard(stateLock_);
            upstreamDelegates_.erase(key);
            // The relay just pushed is still the last one: while the loop runs, relays_ changes
            // only on this loop thread, and stop changes it only after the loop has ended.
            relays_.pop_back();
        }
        // A relay that could not start is answered with 502, which gatewayErrorResponse writes as
        // Bad Gateway.
        respond(502, connection);
    }
}

void YouTrackGatewayServer::monitorClient(const Connection& connection) {
    // While its answer is relayed a client may neither send nor close its side.
    char byte = 0;
    // Anything but an empty read ends the relay: a byte sent (n is 1), an orderly close (n is 0)
    // or a read error each cancel and remove the connection.
    const ssize_t n = ::recv(connection->descriptor(), &byte, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    connection->cancel();
    remove(connection.get());
}

void YouTrackGatewayServer::remove(Key key) {
    // Every erase below is by key, so removing a key twice, or one that was never added, changes
    // nothing.
    Connection connection;
    std::shared_ptr<YouTrackGatewayRelay> relay;
    {
        const std::lock_guard guard(stateLock_);
        if (const auto found = connections_.find(key); found != connections_.end()) {
            connection = std::move(found->second);
            connections_.erase(found);
        }
        connectionTimers_.erase(key);
        bodyPhaseConnections_.erase(key);
        if (const auto found = upstreamDelegates_.find(key); found != upstreamDelegates_.end()) {
            relay = std::move(found->second);
            upstreamDelegates_.erase(found);
        }
    }
    // Cancelled outside the lock; the connection and relay taken out above are released only after
    // the lock is dropped.
    if (relay) {
        relay->cancel();
    }
    // Raised even when nothing was found, so the loop rebuilds its poll set without this
    // descriptor and joins any relay that has finished.
    wakeup_.raise();
}

void YouTrackGatewayServer::expireDeadlines() {
    std::vector<Connection> expired;
    {
        const std::lock_guard guard(stateLock_);
        const auto now = Clock::now();
        for (const auto& [key, deadline] : connectionTimers_) {
            if (deadline <= now) {
                // at() finds every timer key: acceptPending adds a timer together with its
                // connection, enterBodyPhase sets one only for a stored connection, and remove
                // erases both.
                expired.push_back(connections_.at(key));
            }
        }
    }
    // Cancelled and removed outside the lock, because remove takes stateLock_ itself.
    for (const auto& connection : expired) {
        connection->cancel();
        remove(connection.get());
    }
}

void YouTrackGatewayServer::joinFinishedRelays() {
    std::vector<std::shared_ptr<YouTrackGatewayRelay>> finished;
    {
        const std::lock_guard guard(stateLock_);
        // Unfinished relays stay in front in their order; e.g. [A done, B running, C done] becomes
        // [B, A, C] with split at index 1, so A and C are joined.
        const auto split = std::stable_partition(relays_.begin(), relays_.end(),
                                                 [](const auto& relay) { return !relay->finished(); });
        finished.assign(std::make_move_iterator(split), std::make_move_iterator(relays_.end()));
        relays_.erase(split, relays_.end());
    }
    for (const auto& relay : finished) {
        // Joined outside the lock, so the loop never holds stateLock_ while it waits on a thread.
        relay->join();
    }
}

// Delegates to the checking constructor, so the default upstream also passes the https test.
YouTrackMCPGatewaySupervisor::YouTrackMCPGatewaySupervisor()
    : YouTrackMCPGatewaySupervisor(YouTrackGatewayUpstream{std::string(defaultUpstream), std::nullopt}) {}

YouTrackMCPGatewaySupervisor::YouTrackMCPGatewaySupervisor(YouTrackGatewayUpstream upstream,
                                                           YouTrackGatewayTiming timing)
    : upstream_(std::move(upstream)), timing_(timing) {
    // The test uses the HTTP client's own parse, so any URL that the client would not read as an
    // absolute https URL is refused before a gateway starts.
    if (!YouTrackGatewayRelay::isHttpsURL(upstream_.url)) {
        throw std::invalid_argument("the YouTrack upstream must be an https URL: " + upstream_.url);
    }
}

YouTrackMCPGatewaySupervisor::~YouTrackMCPGatewaySupervisor() {
    // Every server is stopped, which joins its loop and relay threads, before the map releases it.
    for (auto& [profileID, server] : servers_) {
        server->stop();
    }
}

YouTrackGatewayHandle YouTrackMCPGatewaySupervisor::start(
    const Uuid& profileID, const std::string& token, const std::optional<ProfileProxyConfiguration>& proxy) {
    {
        const std::lock_guard guard(lock_);
        // A profile that is still starting counts as running, so two concurrent starts of one
        // profile cannot both proceed while the lock is released for the setup below.
        if (servers_.contains(profileID) || starting_.contains(profileID)) {
            throw MorvantaCoreError::alreadyRunning(profileID);
        }
        starting_.insert(profileID);
    }
    // Any exception from here on reaches the catch below, which drops the profile's reservation
    // and rethrows.
    try {
        // The token goes into a header line: only what the token rule admits may.
        std::string checkedToken = YouTrackTokenValidator::validatedData(token);
        const Uuid generation = Uuid::random();
        std::string capability = makeCapability();
        std::optional<ProfileProxyConfiguration> route;
        if (proxy) {
            route = proxy->validated();
            if (route->scheme() == ProfileProxyScheme::https) {
                throw MorvantaCoreError::invalidProxyConfiguration(
                    "HTTPS proxy transport is not supported by the YouTrack gateway.");
            }
        }
        // One settings object is shared by every relay of this server.
        auto settings = std::make_shared<YouTrackGatewayRelaySettings>(
            YouTrackGatewayRelaySettings{upstream_, std::move(route), std::move(checkedToken), timing_});
        auto server = std::make_shared<YouTrackGatewayServer>(capability, std::move(settings));
        // If start throws, the server's destructor stops it and the catch frees the profile.
        const std::uint16_t port = server->start();
        const std::lock_guard guard(lock_);
        servers_.emplace(profileID, std::move(server));
        starting_.erase(profileID);
        // The handle carries the capability, which stop(handle) compares so that it acts only on
        // the server of this start.
        return YouTrackGatewayHandle{profileID, generation, port, std::move(capability)};
    } catch (...) {
        const std::lock_guard guard(lock_);
        starting_.erase(profileID);
        throw;
    }
}

void YouTrackMCPGatewaySupervisor::stop(const YouTrackGatewayHandle& handle) {
    std::shared_ptr<YouTrackGatewayServer> server;
    {
        const std::lock_guard guard(lock_);
        const auto found = servers_.find(handle.profileID);
        // A handle from an earlier start of the same profile holds a different capability, so it
        // leaves the current server running.
        if (found == servers_.end() || found->second->capability() != handle.capability) {
            return;  // another start's gateway stays
        }
        server = std::move(found->second);
        servers_.erase(found);
    }
    // Stopped outside the lock, because stop joins threads, and other starts and stops need the
    // lock in the meantime.
    server->stop();
}

void YouTrackMCPGatewaySupervisor::stop(const Uuid& profileID) {
    std::shared_ptr<YouTrackGatewayServer> server;
    {
        const std::lock_guard guard(lock_);
        const auto found = servers_.find(profileID);
        if (found == servers_.end()) {
            return;
        }
        server = std::move(found->second);
        servers_.erase(found);
    }
    server->stop();
}

// A failure to make a capability surfaces as the gateway being unavailable, the same as a failed
// bind.
std::string YouTrackMCPGatewaySupervisor::makeCapability() {
    try {
        return GuardianProtocol::newCapability();
    } catch (const std::runtime_error&) {
        throw MorvantaCoreError::youTrackGatewayUnavailable();
    }
}

}  // namespace morvanta
