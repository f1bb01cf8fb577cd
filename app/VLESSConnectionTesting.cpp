/*
 * Forwards every testing operation unchanged to one sidecar supervisor held in shared ownership.
 * The default constructor makes a supervisor of the tester's own; the other takes one from the
 * caller, who may then share it. Nothing is kept here beyond that pointer, so ordering, blocking
 * and errors are the supervisor's.
 */
#include "app/VLESSConnectionTesting.h"

#include <utility>

#include "core/sidecar/XraySidecarSupervisor.h"

namespace morvanta {

SidecarConnectionTester::SidecarConnectionTester()
    : supervisor_(std::make_shared<XraySidecarSupervisor>()) {}

// The supervisor must not be null: every method dereferences it without a check.
SidecarConnectionTester::SidecarConnectionTester(std::shared_ptr<XraySidecarSupervisor> supervisor)
    : supervisor_(std::move(supervisor)) {}

SidecarConnectionTester::~SidecarConnectionTester() = default;

void SidecarConnectionTester::initializeManagedProfile(const ProfilePaths& paths) {
    supervisor_->initializeManagedProfile(paths);
}

XraySidecarHandle SidecarConnectionTester::start(const Uuid& profileID, const Uuid& connectionID,
                                                 const VLESSRealityConfiguration& configuration,
                                                 const ProfilePaths& paths) {
    return supervisor_->start(profileID, connectionID, configuration, paths);
}

std::optional<std::string> SidecarConnectionTester::assertHealthy(const Uuid& profileID,
                                                                  double minimumProbeInterval) {
    return supervisor_->assertHealthy(profileID, minimumProbeInterval);
}

void SidecarConnectionTester::stop(const Uuid& profileID, const std::optional<Uuid>& generation) {
    supervisor_->stop(profileID, generation);
}

bool SidecarConnectionTester::hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) {
    return supervisor_->hasDurableSidecar(profileID, paths);
}

}  // namespace morvanta
