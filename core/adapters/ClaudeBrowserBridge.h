#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"
#include "platform/CountedThread.h"
#include "platform/EventDescriptors.h"
#include "platform/UnixSocket.h"

namespace morvanta {

// What the application answers for one link that Claude desktop opens.
enum class ClaudeBrowserBridgeDecision : std::uint8_t { handled, declined };

// The texts are the wire form of the reply.
inline constexpr auto kClaudeBrowserBridgeDecisionTable = makeEnumTable<ClaudeBrowserBridgeDecision>(
    "ClaudeBrowserBridgeDecision", {
        {ClaudeBrowserBridgeDecision::handled, "pane"},
        {ClaudeBrowserBridgeDecision::declined, "declined"},
    });

[[nodiscard]] std::string_view toRaw(ClaudeBrowserBridgeDecision decision) noexcept;
[[nodiscard]] std::optional<ClaudeBrowserBridgeDecision> claudeBrowserBridgeDecisionFromRaw(
    std::string_view raw) noexcept;

// Where a running bridge listens and how Claude desktop's browser shim finds it.
struct ClaudeBrowserBridgeConfiguration {
    static constexpr char bridgeVariable[] = "CLAUDE_BROWSER_BRIDGE";
    static constexpr char browserVariable[] = "BROWSER";

    std::string socketPath;
    std::string key;
    std::filesystem::path shimURL;  // standardized: absolute, no "." or ".." components

    ClaudeBrowserBridgeConfiguration(std::string socketPath, std::string key,
                                     const std::filesystem::path& shimURL);

    // CLAUDE_BROWSER_BRIDGE: compact JSON {"key":...,"socket":...}; BROWSER: the shim's path.
    [[nodiscard]] std::map<std::string, std::string> environment() const;

    bool operator==(const ClaudeBrowserBridgeConfiguration&) const = default;
};

// The server side of Claude desktop's browser shim for one launched Claude profile. Each
// connection carries one request line {"v":1,"key":...,"url":...}; a well-formed request
// from our own user with the right key and an http or https link without user
// information goes to the handler, and the reply {"result":"pane"|"declined"} follows.
// Everything else is answered "declined" without calling the handler.
//
// One thread accepts; each connection is served on a thread of its own, at most
// `maximumConnections` at a time, beyond which a connection is declined at once. A whole
// request must arrive within `requestTimeout`, so a client that trickles bytes holds its
// thread no longer than a silent one. Connections already accepted are answered even after
// stop() or the bridge's destruction: they hold what they use.
class ClaudeBrowserBridge {
public:
    // Decides on a relayable link; called on a connection's own thread, for any profile's
    // bridge at the same time. An exception counts as declined.
    using Handler =
        std::function<ClaudeBrowserBridgeDecision(const Uuid& profileID, const std::string& url)>;

    static constexpr std::size_t kMaximumRequestBytes = 8192;  // with the newline
    static constexpr int kListenBacklog = 8;

    struct Options {
        std::string socketDirectory{platform::kSocketDirectory};
        // For the whole request line, and again for writing the reply.
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(3)};
        std::size_t maximumConnections = 16;
    };

    // `key` absent: a fresh one of 64 lowercase hexadecimal digits. Opens nothing.
    ClaudeBrowserBridge(const Uuid& profileID, const std::filesystem::path& shimURL,
                        std::optional<std::string> key, Handler handler);
    ClaudeBrowserBridge(const Uuid& profileID, const std::filesystem::path& shimURL,
                        std::optional<std::string> key, Handler handler, Options options);
    ~ClaudeBrowserBridge();
    ClaudeBrowserBridge(const ClaudeBrowserBridge&) = delete;
    ClaudeBrowserBridge& operator=(const ClaudeBrowserBridge&) = delete;

    // Binds "<socketDirectory>/morvanta-<12 digits of the profile>-<12 random digits>.sock"
    // with mode 0600 and starts accepting. While listening, returns the same configuration
    // without a new socket. Throws MorvantaCoreError::profilePreparationFailed; the bridge is
    // then not listening and may be started again.
    ClaudeBrowserBridgeConfiguration start();
    // Stops accepting and removes the socket file if it is still ours. Idempotent.
    void stop() noexcept;

    // Blocks until every accepted connection has been answered and closed.
    void waitUntilIdle() const;

    [[nodiscard]] const Uuid& profileID() const noexcept;
    [[nodiscard]] const std::filesystem::path& shimURL() const noexcept { return shimURL_; }
    [[nodiscard]] const std::string& key() const noexcept;

    // Shared with the threads that serve connections, which may outlive the bridge.
    struct Service;

private:
    std::shared_ptr<Service> service_;
    std::filesystem::path shimURL_;

    std::mutex lock_;  // guards the four below; start() holds it throughout
    platform::UnixSocketListener listener_;
    std::optional<platform::Wakeup> wakeup_;
    platform::CountedThread acceptThread_;
    std::optional<std::string> socketPath_;
};

}  // namespace morvanta
