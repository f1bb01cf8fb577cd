#pragma once

#include "core/foundation/ProfilePaths.h"
#include "core/proxy/XrayDurableStateStore.h"

namespace morvanta {

// Initialises the durable sidecar record of a profile that is given a saved VLESS
// connection: creates its guardian-managed marker and state file where missing and proves
// that existing ones are sound. The catalog calls it while it holds its own exclusive
// lock, so an implementation may take the record's locks but must never wait for the
// catalog lock (the catalog lock is always taken first).
class ProfileSidecarRecordInitializing {
public:
    virtual ~ProfileSidecarRecordInitializing() = default;
    virtual void initializeManaged(const ProfilePaths& paths) = 0;
};

// The production step: a fresh durable record store for each call (stores exclude one
// another through the record's file lock, not through shared state).
class DurableSidecarRecordInitializer final : public ProfileSidecarRecordInitializing {
public:
    void initializeManaged(const ProfilePaths& paths) override {
        XrayDurableStateStore().initializeManaged(paths);
    }
};

}  // namespace morvanta
