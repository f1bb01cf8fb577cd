#pragma once

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {

// Whether a failed ProfileStoring::deleteProfile had already committed the catalog
// without the profile: its tree could not be set aside or removed, or the removal is not
// known to be durable. The next read of the catalog no longer lists the profile.
[[nodiscard]] bool deletionCommittedDespiteFailure(const MorvantaCoreError& error);

}  // namespace morvanta
