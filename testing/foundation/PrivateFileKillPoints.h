#pragma once

// A process killed while it creates a private file must never leave an unusable file under the
// file's name. Every creator of such a file (lease, lock, catalog, run state) proves it the same
// way: kill a child at each point of the creation, then look at what is on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "testing/ChildProcess.h"

namespace morvanta::testing {

// Runs `create` in a child that kills itself at each point of a private file's creation, under a
// umask that leaves a new file with no permission bits until its mode is set, and calls
// `afterKill` once per point after the child is gone. Call it in the process that owns the files
// (for instance inside runAsNobody).
inline void forEachKillDuringPrivateFileCreation(
    const std::function<void()>& create, const std::function<void()>& afterKill) {
    ::umask(0777);
    const auto killSelf = [](int, const std::string&) { ::raise(SIGKILL); };
    std::vector<std::pair<const char*, SecureFileSystem::TestHooks>> points(2);
    points[0].first = "after the temporary is created";
    points[0].second.afterFileCreated = killSelf;
    points[1].first = "right before the rename";
    points[1].second.beforeFilePublished = killSelf;
    for (const auto& [point, hooks] : points) {
        SCOPED_TRACE(point);
        const int status = runInChildUntilSignal(SIGKILL, [&] {
            const SecureFileSystem::ScopedTestHooks installed(hooks);
            create();
        }).waitStatus;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        afterKill();
    }
}

}  // namespace morvanta::testing
