#include "core/adapters/ClaudeBrowserBridge.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/UrlReference.h"
#include "platform/PathResolution.h"

namespace morvanta {

std::string_view toRaw(ClaudeBrowserBridgeDecision decision) noexcept {
    return kClaudeBrowserBridgeDecisionTable.toRaw(decision);
}

std::optional<ClaudeBrowserBridgeDecision> claudeBrowserBridgeDecisionFromRaw(
    std::string_view raw) noexcept {
    return kClaudeBrowserBridgeDecisionTable.fromRaw(raw);
}

ClaudeBrowserBridgeConfiguration::ClaudeBrowserBridgeConfiguration(
    std::string socket, std::string bridgeKey, const std::filesystem::path& shim)
    : socketPath(std::move(socket)), key(std::move(bridgeKey)), shimURL(platform::standardizedPath(shim)) {}

std::map<std::string, std::string> ClaudeBrowserBridgeConfiguration::environment() const {
    const nlohmann::json bridge = {{"socket", socketPath}, {"key", key}};
    return {
        {bridgeVariable, bridge.dump()},
        {browserVariable, shimURL.string()},
    };
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

[[noreturn]] void fail(const char* detail) {
    throw MorvantaCoreError::profilePreparationFailed(detail);
}

// The canonical text of a UUID without its dashes: 32 lowercase hexadecimal digits.
std::string hexDigits(const Uuid& uuid) {
    std::string text = uuid.lowerString();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

// Compares every byte whatever the first difference, so the time taken tells a client
// nothing about how much of a guessed key was right.
bool sameKey(std::string_view given, std::string_view key) {
    if (given.size() != key.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ key[i]);
    }
    return difference == 0;
}

// A member that is missing or null is none; one of another type makes the request invalid.
template <typename T>
bool readMember(const nlohmann::json& request, const char* name, std::optional<T>& value) {
    const auto member = request.find(name);
    if (member == request.end() || member->is_null()) {
        return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!member->is_string()) {
            return false;
        }
    } else {
        if (!member->is_number_integer()) {
            return false;
        }
    }
    value = member->get<T>();
    return true;
}

}  // namespace

struct ClaudeBrowserBridge::Service {
    Uuid profileID;
    std::string key;
    Handler handler;
    Options options;

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::size_t active = 0;

    // The link of a request line that may go to the handler, or none.
    std::optional<std::string> relayableLink(const std::string& line) const {
        nlohmann::json request;
        try {
            request = parseJsonRejectingDuplicateKeys(line);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!request.is_object()) {
            return std::nullopt;
        }
        std::optional<std::int64_t> version;
        std::optional<std::string> givenKey;
        std::optional<std::string> url;
        if (!readMember(request, "v", version) || !readMember(request, "key", givenKey) ||
            !readMember(request, "url", url)) {
            return std::nullopt;
        }
        if (version != 1 || !givenKey || !sameKey(*givenKey, key) || !url) {
            return std::nullopt;
        }
        const auto link = UrlReference::parse(*url);
        // A link with user information is never relayed: it can hide its real host.
        if (!link || !link->hasHTTPScheme() || link->userInformation) {
            return std::nullopt;
        }
        return url;
    }

    void reply(int fd, ClaudeBrowserBridgeDecision decision) const {
        const std::string line = std::string(R"({"result":")") + std::string(toRaw(decision)) + "\"}\n";
        // A client that is gone or stalled gets no reply; the connection closes all the same.
        (void)platform::sendAllBefore(fd, line, Clock::now() + options.requestTimeout);
    }

    void serve(int fd) const {
        std::string line;
        if (platform::receiveLineBefore(fd, kMaximumRequestBytes, Clock::now() + options.requestTimeout,
                                        line) != 0) {
            reply(fd, ClaudeBrowserBridgeDecision::declined);
            return;
        }
        const auto link = relayableLink(line);
        if (!link) {
            reply(fd, ClaudeBrowserBridgeDecision::declined);
            return;
        }
        ClaudeBrowserBridgeDecision decision = ClaudeBrowserBridgeDecision::declined;
        try {
            decision = handler(profileID, *link);
        } catch (...) {
            decision = ClaudeBrowserBridgeDecision::declined;
        }
        reply(fd, decision);
    }

    bool reserveSlot() {
        const std::lock_guard guard(mutex);
        if (active >= options.maximumConnections) {
            return false;
        }
        ++active;
        return true;
    }

    void releaseSlot() {
        const std::lock_guard guard(mutex);
        --active;
        idle.notify_all();
    }

    // Only our own user is served; anyone else, and anyone past the bound, is declined at
    // once on the accepting thread (a fresh socket takes the short reply without waiting).
    static void dispatch(const std::shared_ptr<Service>& service, platform::UniqueFd connection) {
        const auto peer = platform::peerCredentials(connection.get());
        if (!peer || peer->uid != ::geteuid() || !service->reserveSlot()) {
            service->reply(connection.get(), ClaudeBrowserBridgeDecision::declined);
            return;
        }
        // Handed over as a plain number: the thread owns it from its first step, and if no
        // thread can be made it is still ours here.
        const int fd = connection.release();
        try {
            platform::CountedThread([service, fd] {
                platform::UniqueFd owned(fd);
                service->serve(owned.get());
                owned.reset();
                service->releaseSlot();
            }).detach();
        } catch (const std::system_error&) {
            const platform::UniqueFd owned(fd);
            service->reply(owned.get(), ClaudeBrowserBridgeDecision::declined);
            service->releaseSlot();
        }
    }

    static void acceptLoop(const std::shared_ptr<Service>& service, int listener, int wakeup) {
        for (;;) {
            pollfd entries[2] = {{listener, POLLIN, 0}, {wakeup, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (entries[1].revents != 0) {
                return;
            }
            // Until the queue is empty (or accept fails for any other reason).
            for (;;) {
                platform::UniqueFd connection(
                    ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!connection) {
                    const int error = errno;
                    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR &&
                        error != ECONNABORTED) {
                        // Out of descriptors or memory: the connection stays queued and the
                        // listener readable, so pause instead of spinning on it.
                        pollfd wake{wakeup, POLLIN, 0};
                        (void)::poll(&wake, 1, static_cast<int>(kAcceptRetryPause.count()));
                    }
                    break;
                }
                dispatch(service, std::move(connection));
            }
        }
    }
};

ClaudeBrowserBridge::ClaudeBrowserBridge(const Uuid& profileID, const std::filesystem::path& shimURL,
                                         std::optional<std::string> key, Handler handler)
    : ClaudeBrowserBridge(profileID, shimURL, std::move(key), std::move(handler), Options{}) {}

ClaudeBrowserBridge::ClaudeBrowserBridge(const Uuid& profileID, const std::filesystem::path& shimURL,
                                         std::optional<std::string> key, Handler handler,
                                         Options options)
    : service_(std::make_shared<Service>()), shimURL_(platform::standardizedPath(shimURL)) {
    service_->profileID = profileID;
    service_->key = key ? std::move(*key) : hexDigits(Uuid::random()) + hexDigits(Uuid::random());
    service_->handler = std::move(handler);
    service_->options = std::move(options);
}

ClaudeBrowserBridge::~ClaudeBrowserBridge() { stop(); }

const Uuid& ClaudeBrowserBridge::profileID() const noexcept { return service_->profileID; }
const std::string& ClaudeBrowserBridge::key() const noexcept { return service_->key; }

ClaudeBrowserBridgeConfiguration ClaudeBrowserBridge::start() {
    const std::lock_guard guard(lock_);
    if (socketPath_) {
        return ClaudeBrowserBridgeConfiguration(*socketPath_, service_->key, shimURL_);
    }
    const std::string path = service_->options.socketDirectory + "/morvanta-" +
                             hexDigits(service_->profileID).substr(0, 12) + "-" +
                             hexDigits(Uuid::random()).substr(0, 12) + ".sock";
    if (!platform::unixSocketAddress(path)) {
        fail("browser bridge socket path is too long");
    }
    platform::UnixSocketListener listener;
    std::optional<platform::Wakeup> wakeup;
    try {
        wakeup.emplace();
    } catch (const std::system_error&) {
        fail("browser bridge socket could not be created");
    }
    if (listener.create() != 0) {
        fail("browser bridge socket could not be created");
    }
    if (listener.bindAndListen(path, 0600, kListenBacklog) != 0) {
        fail("browser bridge socket could not be started");
    }
    try {
        acceptThread_ = platform::CountedThread(&Service::acceptLoop, service_, listener.descriptor(),
                                    wakeup->descriptor());
    } catch (const std::system_error&) {
        fail("browser bridge socket could not be started");  // the listener removes its file
    }
    listener_ = std::move(listener);
    wakeup_ = std::move(wakeup);
    socketPath_ = path;
    return ClaudeBrowserBridgeConfiguration(path, service_->key, shimURL_);
}

void ClaudeBrowserBridge::stop() noexcept {
    platform::UnixSocketListener listener;
    std::optional<platform::Wakeup> wakeup;
    platform::CountedThread acceptThread;
    {
        const std::lock_guard guard(lock_);
        listener = std::move(listener_);
        wakeup = std::move(wakeup_);
        wakeup_.reset();
        acceptThread = std::move(acceptThread_);
        socketPath_.reset();
    }
    if (acceptThread.joinable()) {
        wakeup->raise();
        acceptThread.join();
    }
    // Only now is the listener closed: the accepting thread used it until it returned.
    listener.close();
}

void ClaudeBrowserBridge::waitUntilIdle() const {
    std::unique_lock guard(service_->mutex);
    service_->idle.wait(guard, [this] { return service_->active == 0; });
}

}  // namespace morvanta
