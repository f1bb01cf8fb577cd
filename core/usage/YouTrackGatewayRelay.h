#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/CountedThread.h"

#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/usage/YouTrackGatewayRequest.h"
#include "core/usage/YouTrackMCPGateway.h"

namespace morvanta {

class YouTrackGatewayConnection;

// What every relay of one gateway shares.
struct YouTrackGatewayRelaySettings {
    YouTrackGatewayUpstream upstream;
    std::optional<ProfileProxyConfiguration> proxy;  // http or socks5; none: direct
    std::string token;
    YouTrackGatewayTiming timing;
};

// Relays one accepted request to the upstream over HTTPS with the token as a bearer
// credential, and streams the answer back to the client: the status line, a few safe
// headers, then the body until the upstream ends it. Runs on a thread of its own.
class YouTrackGatewayRelay {
public:
    // `completion` runs once on the relay's thread when the client's answer is over; it
    // closes and forgets the connection.
    YouTrackGatewayRelay(GatewayHTTPRequest request, std::shared_ptr<YouTrackGatewayConnection> connection,
                         std::shared_ptr<const YouTrackGatewayRelaySettings> settings,
                         std::function<void()> completion);
    ~YouTrackGatewayRelay();
    YouTrackGatewayRelay(const YouTrackGatewayRelay&) = delete;
    YouTrackGatewayRelay& operator=(const YouTrackGatewayRelay&) = delete;

    // Throws std::system_error when no thread can be started.
    void start();
    // Ends the relay from outside: the upstream transfer is aborted at once.
    void cancel() noexcept;
    [[nodiscard]] bool finished() const noexcept { return finished_.load(); }
    // Waits for the relay's thread; harmless when it never started.
    void join();

    // The proxy as the HTTP client takes it: "http://host:port" (a tunnel) or
    // "socks5h://host:port" (the proxy resolves the upstream's name).
    [[nodiscard]] static std::string proxyURL(const ProfileProxyConfiguration& proxy);
    // True when the HTTP client parses `url` as an absolute https URL.
    [[nodiscard]] static bool isHttpsURL(const std::string& url);

private:
    struct Transfer;
    friend struct Transfer;

    void run() noexcept;
    void resetTimer(std::chrono::duration<double> seconds) noexcept;
    void cancelTimer() noexcept;
    [[nodiscard]] bool shouldAbort() const noexcept;
    bool sendResponseHeader(int status, const std::vector<std::pair<std::string, std::string>>& headers);
    bool sendBody(std::string_view piece);

    GatewayHTTPRequest request_;
    std::shared_ptr<YouTrackGatewayConnection> connection_;
    std::shared_ptr<const YouTrackGatewayRelaySettings> settings_;
    std::function<void()> completion_;

    bool sentHeaders_ = false;
    std::chrono::duration<double> idleSeconds_;
    std::atomic<std::chrono::steady_clock::rep> idleDeadline_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};

    std::mutex multiLock_;  // guards multi_ against the wake-up of cancel()
    void* multi_ = nullptr;
    platform::CountedThread thread_;
};

}  // namespace morvanta
