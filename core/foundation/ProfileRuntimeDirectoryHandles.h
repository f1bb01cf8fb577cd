#pragma once

#include "platform/UniqueFd.h"

namespace morvanta {

// The open profile root (Profiles/<id>) and its logs directory, both walked and
// validated from the base directory without following links. Every run-state file is
// opened relative to one of these. The holder owns and closes both.
struct ProfileRuntimeDirectoryHandles {
    platform::UniqueFd root;
    platform::UniqueFd logs;
};

}  // namespace morvanta
