#pragma once

#include <filesystem>

#include "core/foundation/ProfilePaths.h"
#include "core/profiles/AppProfile.h"

namespace morvanta {

// Where a managed application keeps its own configuration inside a profile, checked to
// be safe to hand to the user (revealed in the file manager). Reads only.
namespace ProfileConfigurationFile {

// The configuration file of a Codex profile (home/.codex/config.toml) or a Claude desktop
// profile (user-data/claude_desktop_config.json), after the base, the managed tree, the
// Codex home (for Codex) and the file itself were found safe: no link in any path, a
// regular file of the effective user that neither group nor others may write.
// Throws MorvantaCoreError: unsafeProfileBase / unsafeProfilePath for an unsafe place,
// profileConfigurationUnavailable("unsupported adapter or bundle identity") for the other
// kinds, profileConfigurationNotFound(path) when the file does not exist.
[[nodiscard]] std::filesystem::path validatedURL(const AppProfile& profile,
                                                 const ProfilePaths& paths);

// Whether the profile's application keeps a configuration file of its own (Codex and
// Claude desktop, by adapter and bundle identity); for the others validatedURL always fails.
[[nodiscard]] bool hasConfigurationFile(const AppProfile& profile);

}  // namespace ProfileConfigurationFile

}  // namespace morvanta
