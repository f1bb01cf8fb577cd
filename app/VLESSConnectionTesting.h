#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileNetworkRouteProbing.h"
#include "core/proxy/VLESSRealityConfiguration.h"
#include "core/sidecar/XraySidecarHandle.h"

namespace morvanta {

class XraySidecarSupervisor;

// What the connection tests need of a sidecar supervisor: a test sidecar for a fixed test
// profile, started, checked and stopped again. Every operation blocks; the model calls
// them from background jobs only.
class VLESSConnectionTesting {
public:
    VLESSConnectionTesting() = default;
    VLESSConnectionTesting(const VLESSConnectionTesting&) = delete;
    VLESSConnectionTesting& operator=(const VLESSConnectionTesting&) = delete;
    virtual ~VLESSConnectionTesting() = default;

    // Creates the test profile's guardian marker and sidecar record when absent.
    virtual void initializeManagedProfile(const ProfilePaths& paths) = 0;
    // Starts the sidecar and waits until it listens and reaches the internet.
    virtual XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID,
                                    const VLESSRealityConfiguration& configuration,
                                    const ProfilePaths& paths) = 0;
    // The external IP of a healthy sidecar, none without one; throws proxyDisconnected.
    virtual std::optional<std::string> assertHealthy(const Uuid& profileID, double minimumProbeInterval) = 0;
    // Stops the profile's sidecar of that generation (any, when none is given). Never throws.
    virtual void stop(const Uuid& profileID, const std::optional<Uuid>& generation) = 0;
    // Whether the durable sidecar record still names an active sidecar.
    virtual bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) = 0;
};

// The production tester: a sidecar supervisor of its own, apart from the lifecycle
// service's, so a test never touches a profile's real sidecar.
class SidecarConnectionTester final : public VLESSConnectionTesting {
public:
    SidecarConnectionTester();
    explicit SidecarConnectionTester(std::shared_ptr<XraySidecarSupervisor> supervisor);
    ~SidecarConnectionTester() override;

    void initializeManagedProfile(const ProfilePaths& paths) override;
    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID,
                            const VLESSRealityConfiguration& configuration,
                            const ProfilePaths& paths) override;
    std::optional<std::string> assertHealthy(const Uuid& profileID, double minimumProbeInterval) override;
    void stop(const Uuid& profileID, const std::optional<Uuid>& generation) override;
    bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) override;

private:
    std::shared_ptr<XraySidecarSupervisor> supervisor_;
};

// What the profile check needs to test a manual proxy: the route probe's one operation,
// probe(proxy), under the name the model's checks use.
using ProfileNetworkRouteTesting = ProfileNetworkRouteProbing;

}  // namespace morvanta
