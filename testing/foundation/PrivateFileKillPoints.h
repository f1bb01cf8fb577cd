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
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "platform/FileIo.h"
#include "testing/ChildProcess.h"

namespace morvanta::testing {

// One place where a child kills itself: the SecureFileSystem hooks it runs under (any of
// them may kill), and what the body itself needs to know to kill there (a step label, say).
// A body that writes through a KillingFileWriter of the point may also die at a write or a
// sync of its own.
struct KillPoint {
    std::string name;
    SecureFileSystem::TestHooks hooks;
    int killingWrite = 0;  // counted from 1 over every write; 0: none
    std::size_t bytesBeforeKill = 0;  // of that write, put down before the end
    int killingSync = 0;  // counted from 1 over every sync; 0: none
    int killingLock = 0;  // counted from 1 over every lock; 0: none
};

// A hook body that ends the process at once, as a power cut or kill -9 would.
inline void killSelf() { ::raise(SIGKILL); }

// The real writes, syncs and locks, except the point's: its write ends the process after
// putting down only its first bytes (a write cut short, as when a process ends under a
// writing thread), its sync ends the process before syncing, its lock before locking.
class KillingFileWriter final : public platform::FileWriter {
public:
    explicit KillingFileWriter(const KillPoint& point) : point_(point) {}

    [[nodiscard]] int write(int fd, std::string_view bytes) const override {
        if (++writes_ == point_.killingWrite) {
            if (point_.bytesBeforeKill > 0) {
                (void)platform::FileWriter::write(fd, bytes.substr(0, point_.bytesBeforeKill));
            }
            killSelf();
        }
        return platform::FileWriter::write(fd, bytes);
    }
    [[nodiscard]] int sync(int fd) const override {
        if (++syncs_ == point_.killingSync) {
            killSelf();
        }
        return platform::FileWriter::sync(fd);
    }
    [[nodiscard]] int lock(platform::FileLock& holder, int fd, platform::LockMode mode,
                           platform::LockWait wait) const override {
        if (++locks_ == point_.killingLock) {
            killSelf();
        }
        return platform::FileWriter::lock(holder, fd, mode, wait);
    }

private:
    KillPoint point_;
    mutable int writes_ = 0;
    mutable int syncs_ = 0;
    mutable int locks_ = 0;
};

// Kill points at every write of a body that makes `writes` writes, before it and in its
// middle, at every one of its `syncs` syncs and before every one of its `locks` locks.
inline std::vector<KillPoint> writeKillPoints(int writes, int syncs, int locks = 0) {
    std::vector<KillPoint> points;
    for (int index = 1; index <= writes; ++index) {
        KillPoint before;
        before.name = "write " + std::to_string(index) + " not begun";
        before.killingWrite = index;
        points.push_back(before);
        KillPoint cut = before;
        cut.name = "write " + std::to_string(index) + " cut short";
        cut.bytesBeforeKill = 9;
        points.push_back(cut);
    }
    for (int index = 1; index <= syncs; ++index) {
        KillPoint sync;
        sync.name = "sync " + std::to_string(index);
        sync.killingSync = index;
        points.push_back(sync);
    }
    for (int index = 1; index <= locks; ++index) {
        KillPoint lock;
        lock.name = "lock " + std::to_string(index);
        lock.killingLock = index;
        points.push_back(lock);
    }
    return points;
}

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

// A hook body that ends the process on its `index`-th call (counting from 1).
inline std::function<void(int, const std::string&)> killOnCall(int index) {
    return [index, seen = std::make_shared<int>(0)](int, const std::string&) {
        if (++*seen == index) {
            killSelf();
        }
    };
}

// Two kill points for each of the first `directories` directories a creation makes, in order:
// right after the directory's temporary is made (its mode still what the umask left) and right
// before the rename that publishes it.
inline std::vector<KillPoint> directoryCreationKillPoints(int directories) {
    std::vector<KillPoint> points;
    for (int index = 1; index <= directories; ++index) {
        KillPoint created;
        created.name = "directory " + std::to_string(index) + ", its temporary just made";
        created.hooks.afterDirectoryCreated = killOnCall(index);
        points.push_back(std::move(created));
        KillPoint published;
        published.name = "directory " + std::to_string(index) + ", right before its rename";
        published.hooks.beforeDirectoryPublished = killOnCall(index);
        points.push_back(std::move(published));
    }
    return points;
}

// How often a creation reaches each SecureFileSystem hook.
struct CreationSteps {
    int directoriesCreated = 0;
    int directoriesPublished = 0;
    int filesCreated = 0;    // createPrivateFile's temporaries and files made in place
    int filesPublished = 0;  // createPrivateFile only
};

// Runs `create` here, in this process, counting its steps.
inline CreationSteps creationStepsOf(const std::function<void()>& create) {
    CreationSteps steps;
    SecureFileSystem::TestHooks hooks;
    hooks.afterDirectoryCreated = [&steps](int, const std::string&) { ++steps.directoriesCreated; };
    hooks.beforeDirectoryPublished = [&steps](int, const std::string&) { ++steps.directoriesPublished; };
    hooks.afterFileCreated = [&steps](int, const std::string&) { ++steps.filesCreated; };
    hooks.beforeFilePublished = [&steps](int, const std::string&) { ++steps.filesPublished; };
    const SecureFileSystem::ScopedTestHooks installed(hooks);
    create();
    return steps;
}

// One kill point for every step counted: each directory and each private file, killed right
// after its creation and right before its publication.
inline std::vector<KillPoint> creationKillPoints(const CreationSteps& steps) {
    std::vector<KillPoint> points;
    const auto add = [&points](int count, const std::string& what,
                               std::function<void(int, const std::string&)> SecureFileSystem::TestHooks::*hook) {
        for (int index = 1; index <= count; ++index) {
            KillPoint point;
            point.name = what + " " + std::to_string(index);
            point.hooks.*hook = killOnCall(index);
            points.push_back(std::move(point));
        }
    };
    add(steps.directoriesCreated, "directory made", &SecureFileSystem::TestHooks::afterDirectoryCreated);
    add(steps.directoriesPublished, "directory about to be published",
        &SecureFileSystem::TestHooks::beforeDirectoryPublished);
    add(steps.filesCreated, "file made", &SecureFileSystem::TestHooks::afterFileCreated);
    add(steps.filesPublished, "file about to be published", &SecureFileSystem::TestHooks::beforeFilePublished);
    return points;
}

// How many directories `create` makes; it runs here, in this process.
inline int directoriesCreatedBy(const std::function<void()>& create) {
    return creationStepsOf(create).directoriesCreated;
}

}  // namespace morvanta::testing
