#pragma once

// A process killed while it creates a private file or directory must never leave an unusable one
// under its name. Every creator of such a file (lease, lock, catalog, run state) or directory
// (the base, the profile tree) proves it the same way: kill a child at each point of the
// creation, then look at what is on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "testing/ChildProcess.h"

namespace morvanta::testing {

// One place where a child kills itself: the SecureFileSystem hooks it runs under (any of
// them may kill), and what the body itself needs to know to kill there (a step label, say).
struct KillPoint {
    std::string name;
    SecureFileSystem::TestHooks hooks;
};

// A hook body that ends the process at once, as a power cut or kill -9 would.
inline void killSelf() { ::raise(SIGKILL); }

// Runs `body(point)` in a child under the point's hooks, once per point; the child must die
// by SIGKILL there. `afterKill(point)` runs in this process after each child is gone.
inline void forEachKillPoint(const std::vector<KillPoint>& points,
                             const std::function<void(const KillPoint&)>& body,
                             const std::function<void(const KillPoint&)>& afterKill) {
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        const int status = runInChildUntilSignal(SIGKILL, [&] {
            const SecureFileSystem::ScopedTestHooks installed(point.hooks);
            body(point);
        }).waitStatus;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child was not killed at this point: " << status;
        afterKill(point);
    }
}

// Runs `create` in a child that kills itself at each point of a private file's creation, under a
// umask that leaves a new file with no permission bits until its mode is set, and calls
// `afterKill` once per point after the child is gone. Call it in the process that owns the files
// (for instance inside runAsNobody).
inline void forEachKillDuringPrivateFileCreation(
    const std::function<void()>& create, const std::function<void()>& afterKill) {
    ::umask(0777);
    std::vector<KillPoint> points(2);
    points[0].name = "after the temporary is created";
    points[0].hooks.afterFileCreated = [](int, const std::string&) { killSelf(); };
    points[1].name = "right before the rename";
    points[1].hooks.beforeFilePublished = [](int, const std::string&) { killSelf(); };
    forEachKillPoint(
        points, [&](const KillPoint&) { create(); }, [&](const KillPoint&) { afterKill(); });
}

// Two kill points for each of the first `directories` directories a creation makes, in order:
// right after the directory's temporary is made (its mode still what the umask left) and right
// before the rename that publishes it.
inline std::vector<KillPoint> directoryCreationKillPoints(int directories) {
    std::vector<KillPoint> points;
    for (int index = 1; index <= directories; ++index) {
        const auto killAt = [index] {
            return [index, seen = std::make_shared<int>(0)](int, const std::string&) {
                if (++*seen == index) {
                    killSelf();
                }
            };
        };
        KillPoint created;
        created.name = "directory " + std::to_string(index) + ", its temporary just made";
        created.hooks.afterDirectoryCreated = killAt();
        points.push_back(std::move(created));
        KillPoint published;
        published.name = "directory " + std::to_string(index) + ", right before its rename";
        published.hooks.beforeDirectoryPublished = killAt();
        points.push_back(std::move(published));
    }
    return points;
}

// How many directories `create` makes; it runs here, in this process.
inline int directoriesCreatedBy(const std::function<void()>& create) {
    int count = 0;
    SecureFileSystem::TestHooks hooks;
    hooks.afterDirectoryCreated = [&count](int, const std::string&) { ++count; };
    const SecureFileSystem::ScopedTestHooks installed(hooks);
    create();
    return count;
}

}  // namespace morvanta::testing
