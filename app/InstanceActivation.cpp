#include "app/InstanceActivation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/UniqueFd.h"

namespace morvanta {

namespace {

constexpr std::string_view kRequest = "activate\n";
constexpr std::string_view kActivated = "activated";
constexpr std::string_view kRefused = "refused";
constexpr std::size_t kLineLimit = 64;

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

InstanceActivationServer::InstanceActivationServer(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            throw std::system_error(EEXIST, std::generic_category(), path.string());
        }
        // The lease holder alone listens here: this socket's primary is gone.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw std::system_error(errno, std::generic_category(), path.string());
        }
    }
    if (const int error = listener_.create(); error != 0) {
        throw std::system_error(error, std::generic_category(), "activation socket");
    }
    if (const int error = listener_.bindAndListen(path.native(), 0600, 8); error != 0) {
        throw std::system_error(error, std::generic_category(), path.string());
    }
}

void InstanceActivationServer::serveWaitingPeers(const WindowActivation& activate,
                                                 std::chrono::milliseconds requestTimeout) {
    while (platform::UniqueFd peer = listener_.accept()) {
        const auto credentials = platform::peerCredentials(peer.get());
        if (!credentials || credentials->uid != ::geteuid()) {
            continue;
        }
        std::string request;
        const auto deadline = std::chrono::steady_clock::now() + requestTimeout;
        if (platform::receiveLineBefore(peer.get(), kLineLimit, deadline, request) != 0 ||
            request + '\n' != kRequest) {
            continue;
        }
        const bool active = activate();
        const std::string answer = std::string(active ? kActivated : kRefused) + '\n';
        (void)platform::sendAllBefore(peer.get(), answer, std::chrono::steady_clock::now() + requestTimeout);
    }
}

bool SocketInstanceActivator::activate(const RunningInstance& instance) const {
    if (!socketPath_) {
        return false;
    }
    const auto address = platform::unixSocketAddress(socketPath_->native());
    if (!address) {
        return false;
    }
    const platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    if (platform::connectBefore(socket.get(), *address, deadline) != 0) {
        return false;
    }
    // Only the identified instance may answer: a socket some other process bound there
    // must not stand in for it.
    const auto credentials = platform::peerCredentials(socket.get());
    if (!credentials || credentials->pid != instance.processIdentifier || credentials->uid != ::geteuid()) {
        return false;
    }
    if (platform::sendAllBefore(socket.get(), kRequest, deadline) != 0) {
        return false;
    }
    std::string answer;
    return platform::receiveLineBefore(socket.get(), kLineLimit, deadline, answer) == 0 && answer == kActivated;
}

}  // namespace morvanta
