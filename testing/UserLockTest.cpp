#include "testing/UserLock.h"

#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace morvanta::testing {
namespace {

namespace fs = std::filesystem;

// The effective uid as decimal text, the same text the login folder and the fallback folder names
// end in.
const std::string kUser = std::to_string(::geteuid());

class UserLockTest : public ::testing::Test {
protected:
    // Both parents sit in the test's temporary folder, so the real system folders are never
    // touched.
    [[nodiscard]] UserLockPlaces places() const { return {temp_.path() / "run", temp_.path() / "tmp"}; }
    [[nodiscard]] fs::path loginFolder() const { return temp_.path() / "run" / kUser; }
    [[nodiscard]] fs::path fallback() const { return temp_.path() / "tmp" / ("morvanta-tests-" + kUser); }

    void SetUp() override {
        ASSERT_EQ(::mkdir((temp_.path() / "run").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((temp_.path() / "tmp").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((temp_.path() / "tmp").c_str(), 01777), 0);
    }

    // Whether another open of `file` may lock it now.
    static int lockFromElsewhere(const fs::path& file) {
        // A separate open of the file, so the lock attempt does not go through the holder's
        // descriptor. A failed open returns its errno.
        const platform::UniqueFd other(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        if (!other) {
            return errno;
        }
        // Declared after `other`, so it is destroyed first and releases before the descriptor
        // closes.
        platform::FileLock lock;
        return lock.lock(other.get(), platform::LockMode::exclusive, platform::LockWait::failIfHeld);
    }

    TempDirectory temp_;
};

TEST_F(UserLockTest, IsHeldInTheLoginsRuntimeFolderWhenThatIsTheUsersOwn) {
    ASSERT_EQ(::mkdir(loginFolder().c_str(), 0700), 0);
    {
        const UserLock lock = takeUserLock("turn.lock", places());
        ASSERT_TRUE(lock.held()) << lock.problem;
        EXPECT_EQ(lockFromElsewhere(loginFolder() / "turn.lock"), EWOULDBLOCK);
    }
    EXPECT_EQ(lockFromElsewhere(loginFolder() / "turn.lock"), 0) << "released with its holder";
    EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(UserLockTest, ElseIsHeldInAPrivateFolderOfTheUserInTheTemporaryFolder) {
    const std::vector<std::pair<const char*, std::function<void()>>> logins = {
        {"no login folder", [] {}},
        {"a login folder others may enter",
         [this] {
             ASSERT_EQ(::mkdir(loginFolder().c_str(), 0700), 0);
             // Made 0700 and then widened by chmod, so the mode is exactly 0755 whatever the umask
             // is.
             ASSERT_EQ(::chmod(loginFolder().c_str(), 0755), 0);
         }},
    };
    for (const auto& [name, arrange] : logins) {
        SCOPED_TRACE(name);
        // Each case starts with neither folder, so the fallback is created afresh and its mode is
        // the one takeUserLock gave it.
        fs::remove_all(loginFolder());
        fs::remove_all(fallback());
        arrange();
        const UserLock lock = takeUserLock("turn.lock", places());
        ASSERT_TRUE(lock.held()) << lock.problem;
        EXPECT_EQ(modeOf(fallback()), 0700u);
        EXPECT_EQ(lockFromElsewhere(fallback() / "turn.lock"), EWOULDBLOCK);
        EXPECT_FALSE(fs::exists(loginFolder() / "turn.lock"));
    }
}

// Another user may create any name in the shared temporary folder first, the lock's own once
// included: that takes nothing from this user.
TEST_F(UserLockTest, AFileOfAnotherUserInTheSharedFolderDoesNotStopIt) {
    if (!rootMaySetUp("a lock file of another user")) {
        return;
    }
    // One squatted name is the lock's own and the other carries this uid. Neither should block,
    // because the lock goes into the private fallback folder.
    for (const std::string& name : {std::string("turn.lock"), "morvanta-tests-own-identifier-" + kUser + ".lock"}) {
        const fs::path theirs = temp_.path() / "tmp" / name;
        // O_EXCL makes sure the file is newly made here before it is given to another owner.
        const platform::UniqueFd made(::open(theirs.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(made);
        ASSERT_EQ(::fchown(made.get(), kNobodyUid, kNobodyGid), 0);
    }
    const UserLock lock = takeUserLock("turn.lock", places());
    EXPECT_TRUE(lock.held()) << lock.problem;
}

TEST_F(UserLockTest, AFallbackFolderNotTheUsersAloneIsRefused) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool rootOnly = false;
    };
    // The target of the link case: private itself, yet it must not receive the lock.
    const fs::path elsewhere = temp_.path() / "elsewhere";
    const std::vector<Case> cases = {
        {"open to the group",
         [&] {
             ASSERT_EQ(::mkdir(fallback().c_str(), 0700), 0);
             ASSERT_EQ(::chmod(fallback().c_str(), 0770), 0);
         }},
        {"a link to a private folder",
         [&] {
             ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
             fs::create_directory_symlink(elsewhere, fallback());
         }},
        {"a file", [&] { std::ofstream(fallback()).flush(); }},
        {"a folder of another user",
         [&] {
             ASSERT_EQ(::mkdir(fallback().c_str(), 0700), 0);
             ASSERT_EQ(::chown(fallback().c_str(), kNobodyUid, kNobodyGid), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && !rootMaySetUp(c.name)) {
            continue;
        }
        // Both are cleared because the link case leaves `elsewhere` behind.
        fs::remove_all(fallback());
        fs::remove_all(elsewhere);
        c.arrange();
        const UserLock lock = takeUserLock("turn.lock", places());
        EXPECT_FALSE(lock.held());
        // Every case gets the same message, which names the fallback path and the uid.
        EXPECT_EQ(lock.problem, fallback().string() + " is not a folder of uid " + kUser +
                                    " alone (a directory, not a link, that no one else may enter): remove it");
        EXPECT_FALSE(fs::exists(elsewhere / "turn.lock"));
    }
}

}  // namespace
}  // namespace morvanta::testing
