#pragma once

#include <string>

namespace morvanta::platform::DirectoryTreeRemoval {

// Removes the directory `name` below the open directory `parentFD` and everything in it.
//
// The tree may hold whatever a third-party application wrote, so the walk goes through
// directory descriptors only: each level is opened relative to its parent with
// O_NOFOLLOW | O_DIRECTORY and checked to be the entry just examined, a symbolic link is
// unlinked itself and never followed, and a mount point (another device, or a bind mount
// of the same one) is neither entered nor removed. Nothing outside the tree can be
// reached, whatever links or mounts it contains. A directory of the effective user that
// lacks any of the owner's permission bits gets them added (read-only package caches are
// common) so that its contents can be removed.
//
// Returns 0, or the errno of the first step that failed; what was removed before that
// stays removed.
[[nodiscard]] int removeTree(int parentFD, const std::string& name) noexcept;

}  // namespace morvanta::platform::DirectoryTreeRemoval
