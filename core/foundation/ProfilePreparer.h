#pragma once

#include <filesystem>

#include "core/foundation/ProfilePaths.h"

namespace morvanta {

// Makes sure the base directory is safe before anything is written into it, and
// prepares or validates a profile's tree. Only the default base is ever created; every
// other base must already exist. Nothing that breaks a rule is repaired. Every call
// re-checks the disk; nothing is cached. Failures are MorvantaCoreError: base problems
// as unsafeProfileBase, problems inside a profile's tree as unsafeProfilePath.
class ProfilePreparer {
public:
    // `defaultBaseDirectory` is standardised here.
    explicit ProfilePreparer(const std::filesystem::path& defaultBaseDirectory);

    [[nodiscard]] const std::filesystem::path& defaultBaseDirectory() const noexcept {
        return defaultBaseDirectory_;
    }

    // prepareBase for a base directory alone (the instance lease, the catalog and the
    // connection library call this before writing under the base).
    void prepareBaseDirectory(const std::filesystem::path& baseDirectory) const;
    // prepareBase of paths.baseDirectory, then the profile's tree is created as needed.
    void prepare(const ProfilePaths& paths) const;
    // validateBase, then the whole tree is checked. Creates nothing.
    void validatePrepared(const ProfilePaths& paths) const;
    // validateBase, then the tree is checked and home/.codex created if missing.
    void prepareCodexHome(const ProfilePaths& paths) const;

    // Creates the base if it is the default one and missing (with any missing parents,
    // each mode 0700 without an ACL), then validateBase.
    void prepareBase(const std::filesystem::path& baseDirectory) const;
    // No link in the path; a directory of the effective user; no group/other write bit;
    // no extended ACL. Never creates anything.
    void validateBase(const std::filesystem::path& baseDirectory) const;

    bool operator==(const ProfilePreparer&) const = default;

private:
    std::filesystem::path defaultBaseDirectory_;
};

}  // namespace morvanta
