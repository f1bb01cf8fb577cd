#pragma once

#include "core/foundation/ProfilePaths.h"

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

// The default: writes nothing. It stands in until the durable sidecar record store is
// wired in, so a profile can be given a connection before that store exists.
class DeferredSidecarRecordInitializer final : public ProfileSidecarRecordInitializing {
public:
    void initializeManaged(const ProfilePaths& /*paths*/) override {}
};

}  // namespace morvanta
