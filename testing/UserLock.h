#pragma once

#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

namespace morvanta::testing {

// Where a lock that every test process of this user shares is kept: a folder in which only this
// user can create the lock, and the same for all its processes (a test's runtime folder is private
// to its process). The login's runtime folder (<runtimeParent>/<uid>, made by the system) when it
// is the user's own private folder; else <temporaryParent>/morvanta-tests-<uid>, made private when
// missing. A name of its own in a folder every user writes could be made first by another user.
struct UserLockPlaces {
    std::filesystem::path runtimeParent = "/run/user";
    std::filesystem::path temporaryParent = std::filesystem::temp_directory_path();
};

struct UserLock {
    platform::UniqueFd file;
    platform::FileLock lock;  // released before the file is closed
    std::string problem;      // why the lock is not held; empty once it is

    [[nodiscard]] bool held() const { return lock.held(); }
};

// Waits until no other process holds this user's lock `name`, then holds it. A fallback folder
// that is not the user's alone (a link, another owner, open to others) is refused, never used.
UserLock takeUserLock(const std::string& name, const UserLockPlaces& places = {});

}  // namespace morvanta::testing
