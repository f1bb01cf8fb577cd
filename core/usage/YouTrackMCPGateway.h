#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// One running gateway.
struct YouTrackGatewayHandle {
    Uuid profileID;
    Uuid generation;  // fresh for every start
    std::uint16_t port = 0;
    std::string capability;  // 64 lower-case hexadecimal digits

    bool operator==(const YouTrackGatewayHandle&) const = default;
};

// The gateway's time limits.
struct YouTrackGatewayTiming {
    using Seconds = std::chrono::duration<double>;
    // From accepting a connection until its header block has ended.
    Seconds header{10};
    // From the read that carried the header block's end until the request is complete.
    Seconds body{30};
    // From sending the upstream request until its response header arrives.
    Seconds responseHeader{30};
    // Longest silence of an ordinary upstream response body.
    Seconds ordinaryIdle{60};
    // Longest silence of an upstream event stream.
    Seconds sseIdle{300};
    // Longest wait for one write to the client.
    Seconds send{30};
};

// Where the gateway relays to: an https URL whose path is "/mcp", and the certificate
// authorities that vouch for it (the system's when absent).
struct YouTrackGatewayUpstream {
    std::string url;
    std::optional<std::filesystem::path> certificateAuthorities;
};

class YouTrackGatewayServer;

// Starts and stops the local YouTrack MCP gateways, one per profile. Each gateway is an
// HTTP/1.1 server on 127.0.0.1 at a port the system picks; it accepts only requests that
// present the run's capability and relays them, with the YouTrack token, to the upstream.
// Any thread may call any operation; start blocks while the listener comes up.
class YouTrackMCPGatewaySupervisor {
public:
    static constexpr std::string_view defaultUpstream = "https://morvanta.youtrack.cloud/mcp";

    YouTrackMCPGatewaySupervisor();
    // Throws std::invalid_argument when `upstream.url` is not an https URL.
    explicit YouTrackMCPGatewaySupervisor(YouTrackGatewayUpstream upstream,
                                          YouTrackGatewayTiming timing = {});
    ~YouTrackMCPGatewaySupervisor();
    YouTrackMCPGatewaySupervisor(const YouTrackMCPGatewaySupervisor&) = delete;
    YouTrackMCPGatewaySupervisor& operator=(const YouTrackMCPGatewaySupervisor&) = delete;

    // Starts the profile's gateway. Throws alreadyRunning while the profile has one running
    // or starting; invalidYouTrackToken for a token the token rule refuses;
    // invalidProxyConfiguration for a proxy that fails validation or uses https;
    // youTrackGatewayUnavailable when no capability can be drawn or the listener does not
    // come up within 5 seconds; a refused socket passes through as std::system_error.
    YouTrackGatewayHandle start(const Uuid& profileID, const std::string& token,
                                const std::optional<ProfileProxyConfiguration>& proxy);
    // Stops the profile's gateway only if it is the one the handle describes.
    void stop(const YouTrackGatewayHandle& handle);
    void stop(const Uuid& profileID);

    // 32 bytes of the system's secure random source as 64 lower-case hexadecimal digits.
    [[nodiscard]] static std::string makeCapability();

private:
    std::mutex lock_;
    std::unordered_map<Uuid, std::shared_ptr<YouTrackGatewayServer>> servers_;
    std::unordered_set<Uuid> starting_;
    YouTrackGatewayUpstream upstream_;
    YouTrackGatewayTiming timing_;
};

}  // namespace morvanta
