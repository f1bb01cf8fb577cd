#include "app/InstanceActivation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/UniqueFd.h"

namespace morvanta {

namespace {

constexpr std::string_view kRequest = "activate\n";
constexpr std::string_view kActivated = "activated";
constexpr std::string_view kRefused = "refused";
constexpr std::size_t kLineLimit = 64;
// Keys of the server's own members of its readiness set; peers come after them.
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kDeadlineKey = 1;
constexpr std::uint64_t kFirstPeerKey = 2;
constexpr auto kAnswerTimeout = std::chrono::milliseconds(50);

}  // namespace

std::optional<std::filesystem::path> activationSocketPath(const platform::EnvironmentLookup& environment,
                                                          const std::filesystem::path& fallbackParent) {
    const auto runtime = platform::userRuntimeDirectory(environment, fallbackParent);
    if (!runtime) {
        return std::nullopt;
    }
    std::filesystem::path path = *runtime / kActivationSocketName;
    if (!platform::unixSocketAddress(path.native())) {
        return std::nullopt;
    }
    return path;
}

InstanceActivationServer::InstanceActivationServer(const std::filesystem::path& path)
    : InstanceActivationServer(path, Limits{}) {}

InstanceActivationServer::InstanceActivationServer(const std::filesystem::path& path, Limits limits)
    : limits_(limits), nextKey_(kFirstPeerKey) {
    limits_.peerLimit = std::max<std::size_t>(limits_.peerLimit, 1);
    removeLeftBehind(path);
    if (const int error = listener_.create(); error != 0) {
        throw std::system_error(error, std::generic_category(), "activation socket");
    }
    if (const int error = listener_.bindAndListen(path.native(), 0600, 8); error != 0) {
        throw std::system_error(error, std::generic_category(), path.string());
    }
    readiness_.add(listener_.descriptor(), kListenerKey);
    readiness_.add(nearestDeadline_.descriptor(), kDeadlineKey);
}

InstanceActivationServer::~InstanceActivationServer() = default;

void InstanceActivationServer::removeLeftBehind(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (!S_ISSOCK(status.st_mode)) {
        throw std::system_error(EEXIST, std::generic_category(), path.string());
    }
    // The lease holder alone listens here: this socket's primary is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), path.string());
    }
}

void InstanceActivationServer::serveReadyPeers(const WindowActivation& activate) {
    // Bounded work a turn: whatever is left stays ready for the next.
    for (const std::uint64_t key : readiness_.ready(limits_.peerLimit + 2)) {
        if (key == kListenerKey) {
            acceptWaitingPeers(activate);
        } else if (key != kDeadlineKey) {
            readPeer(key, activate);
        }
    }
    expireAndRearm(activate);
}

void InstanceActivationServer::acceptWaitingPeers(const WindowActivation& activate) {
    for (std::size_t taken = 0; taken < limits_.peerLimit; ++taken) {
        platform::UniqueFd socket = listener_.accept();
        if (!socket) {
            return;
        }
        const auto credentials = platform::peerCredentials(socket.get());
        if (!credentials || credentials->uid != ::geteuid()) {
            continue;
        }
        // A second instance writes its line right after connecting, so it is usually there
        // already and the peer never needs a slot.
        Peer peer{std::move(socket), {}, std::chrono::steady_clock::now() + limits_.requestTimeout};
        if (takeLine(peer, activate)) {
            continue;
        }
        if (peers_.size() >= limits_.peerLimit) {
            letGo(peers_.begin()->first, activate);
        }
        const std::uint64_t key = nextKey_++;
        try {
            readiness_.add(peer.socket.get(), key);
        } catch (const std::system_error&) {
            continue;
        }
        peers_.emplace(key, std::move(peer));
    }
}

bool InstanceActivationServer::takeLine(Peer& peer, const WindowActivation& activate) {
    const int error = platform::receiveAvailable(peer.socket.get(), kLineLimit, peer.received);
    const auto end = peer.received.find('\n');
    if (end == std::string::npos) {
        return error != 0 || peer.received.size() >= kLineLimit;
    }
    if (std::string_view(peer.received).substr(0, end + 1) != kRequest) {
        return true;
    }
    const bool active = activate();
    const std::string answer = std::string(active ? kActivated : kRefused) + '\n';
    // Nothing was sent to the peer before, so its buffer takes the answer at once.
    (void)platform::sendAllBefore(peer.socket.get(), answer, std::chrono::steady_clock::now() + kAnswerTimeout);
    return true;
}

void InstanceActivationServer::readPeer(std::uint64_t key, const WindowActivation& activate) {
    const auto found = peers_.find(key);
    if (found != peers_.end() && takeLine(found->second, activate)) {
        closePeer(key);
    }
}

void InstanceActivationServer::letGo(std::uint64_t key, const WindowActivation& activate) {
    const auto found = peers_.find(key);
    if (found == peers_.end()) {
        return;
    }
    // Its line may have come since its last turn: that is answered, never dropped.
    (void)takeLine(found->second, activate);
    closePeer(key);
}

void InstanceActivationServer::closePeer(std::uint64_t key) {
    const auto found = peers_.find(key);
    if (found == peers_.end()) {
        return;
    }
    readiness_.remove(found->second.socket.get());
    peers_.erase(found);
}

void InstanceActivationServer::expireAndRearm(const WindowActivation& activate) {
    const auto now = std::chrono::steady_clock::now();
    // Every peer has the same time from its connection, so the oldest is due first.
    while (!peers_.empty() && peers_.begin()->second.deadline <= now) {
        letGo(peers_.begin()->first, activate);
    }
    if (peers_.empty()) {
        nearestDeadline_.disarm();
    } else {
        nearestDeadline_.arm(peers_.begin()->second.deadline);
    }
}

namespace {

enum class Asked { Activated, Failed, ClosedUnanswered, NotListeningYet, ListeningNoMore };

// Connects a new socket to the listener at `address` before `deadline`: 0 with `socket` set,
// or the errno of the failure (ENOENT: no listener made yet; ECONNREFUSED: it has closed).
int connectFresh(const sockaddr_un& address, std::chrono::steady_clock::time_point deadline,
                 platform::UniqueFd& socket) {
    platform::UniqueFd made(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!made) {
        return errno;
    }
    if (const int error = platform::connectBefore(made.get(), address, deadline); error != 0) {
        return error;
    }
    socket = std::move(made);
    return 0;
}

// One request on a fresh connection.
Asked askOnce(const sockaddr_un& address, const RunningInstance& instance,
              std::chrono::steady_clock::time_point deadline) {
    platform::UniqueFd socket;
    if (const int error = connectFresh(address, deadline, socket); error != 0) {
        switch (error) {
            case ENOENT:
                return Asked::NotListeningYet;
            case ECONNREFUSED:
                return Asked::ListeningNoMore;
            default:
                return Asked::Failed;
        }
    }
    // Only the identified instance may answer: a socket some other process bound there
    // must not stand in for it.
    const auto credentials = platform::peerCredentials(socket.get());
    if (!credentials || credentials->pid != instance.processIdentifier || credentials->uid != ::geteuid()) {
        return Asked::Failed;
    }
    const auto closedUnread = [](int error) { return error == EPIPE || error == ECONNRESET || error == ENODATA; };
    if (const int error = platform::sendAllBefore(socket.get(), kRequest, deadline); error != 0) {
        return closedUnread(error) ? Asked::ClosedUnanswered : Asked::Failed;
    }
    std::string answer;
    if (const int error = platform::receiveLineBefore(socket.get(), kLineLimit, deadline, answer); error != 0) {
        return closedUnread(error) ? Asked::ClosedUnanswered : Asked::Failed;
    }
    return answer == kActivated ? Asked::Activated : Asked::Failed;
}

}  // namespace

InstanceActivating::Listener SocketInstanceActivator::listener() const {
    const auto address = socketPath_ ? platform::unixSocketAddress(socketPath_->native()) : std::nullopt;
    if (!address) {
        return Listener::none;
    }
    // Connected and closed at once: the listener lets such a peer go unanswered.
    platform::UniqueFd socket;
    switch (connectFresh(*address, std::chrono::steady_clock::now() + timeout_, socket)) {
        case 0:
            return Listener::open;
        case ECONNREFUSED:
            return Listener::gone;
        default:
            return Listener::none;
    }
}

bool SocketInstanceActivator::activate(const RunningInstance& instance) const {
    return ask(instance) == Answer::activated;
}

InstanceActivating::Answer SocketInstanceActivator::ask(const RunningInstance& instance) const {
    if (!socketPath_) {
        return Answer::refused;
    }
    const auto address = platform::unixSocketAddress(socketPath_->native());
    if (!address) {
        return Answer::refused;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // The primary closes a connection unanswered only when it never read the line (a flood
    // took the slot first), so it did nothing and asking again is safe.
    while (std::chrono::steady_clock::now() < deadline) {
        switch (askOnce(*address, instance, deadline)) {
            case Asked::Activated:
                return Answer::activated;
            case Asked::Failed:
                return Answer::refused;
            case Asked::NotListeningYet:
                return Answer::notListeningYet;
            case Asked::ListeningNoMore:
                return Answer::listeningNoMore;
            case Asked::ClosedUnanswered:
                break;
        }
    }
    return Answer::refused;
}

}  // namespace morvanta
