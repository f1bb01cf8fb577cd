/*
 * Tests acquiring the single-instance lease. An unprivileged first start creates the default base
 * under HOME with modes 0700 and 0600. A second acquire fails in the same process and in another
 * one, and leaks no descriptor. The lock is released with the lease object and when its process
 * ends. Unsafe lease files are refused and left as they were, base problems carry the prefixed
 * core error, and a kill while the lease file is being created never blocks a later start. The
 * fixture makes a 0700 base folder before each test, and most tests pass it as both arguments to
 * acquire.
 */
#include "core/foundation/ApplicationInstanceLease.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::thrownMessage;

// Every lease error message starts with this text, as the error's constructor builds it, so each
// expectation appends only the detail.
const std::string kPrefix = "Morvanta could not establish single-instance ownership: ";

using morvanta::testing::modeOf;

class ApplicationInstanceLeaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(base());
        // The mode is set explicitly because create_directory is subject to the umask, and a
        // group- or other-writable base is refused.
        fs::permissions(base(), fs::perms(0700));
    }
    [[nodiscard]] fs::path base() const { return tmp_.path() / "base"; }
    [[nodiscard]] fs::path leaseFile() const { return base() / ".instance.lock"; }

    testing::TempDirectory tmp_;
};

TEST_F(ApplicationInstanceLeaseTest, FirstStartCreatesTheDefaultBaseAndTheLease) {
    const fs::path home = tmp_.path() / "home";
    fs::create_directory(home);
    fs::permissions(home, fs::perms(0700));
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        ::umask(0777);
        // acquire takes a lookup function instead of the real environment; only HOME is known
        // here, so any other name yields nullopt.
        const std::map<std::string, std::string> environment{{"HOME", home.string()}};
        const auto acquisition = ApplicationInstanceLease::acquire(
            [&](const std::string& name) -> std::optional<std::string> {
                const auto it = environment.find(name);
                return it == environment.end() ? std::nullopt : std::optional(it->second);
            });
        ASSERT_TRUE(acquisition.isAcquired());
        // With only HOME given, the default base is created under HOME/.local/share together with
        // its missing parents.
        const fs::path created = home / ".local" / "share" / "Morvanta";
        EXPECT_EQ(modeOf(created), 0700U);
        EXPECT_EQ(modeOf(created / ".instance.lock"), 0600U);
        // The lease file stays empty: only the lock on it counts.
        EXPECT_EQ(fs::file_size(created / ".instance.lock"), 0U);
    });
}

TEST_F(ApplicationInstanceLeaseTest, ASecondAcquireSeesTheFirstAndLeaksNothing) {
    // Counting descriptors shows that a held lease costs exactly one and that refused attempts
    // close whatever they opened.
    const int before = testing::openDescriptorCount();
    {
        auto first = ApplicationInstanceLease::acquire(base(), base());
        ASSERT_TRUE(first.isAcquired());
        const int held = testing::openDescriptorCount();
        EXPECT_EQ(held, before + 1);

        // Same process, separate open file description: flock conflicts all the same.
        EXPECT_FALSE(ApplicationInstanceLease::acquire(base(), base()).isAcquired());
        EXPECT_EQ(testing::openDescriptorCount(), held);

        // Another process.
        testing::runInChild([&] {
            const int inChild = testing::openDescriptorCount();
            EXPECT_FALSE(ApplicationInstanceLease::acquire(base(), base()).isAcquired());
            EXPECT_EQ(testing::openDescriptorCount(), inChild);
        });
    }
    EXPECT_EQ(testing::openDescriptorCount(), before);

    // Released with the lease object: the next start reuses the file.
    const ino_t inode = fs::exists(leaseFile()) ? [&] {
        struct stat status {};
        ::stat(leaseFile().c_str(), &status);
        return status.st_ino;
    }() : 0;
    auto again = ApplicationInstanceLease::acquire(base(), base());
    ASSERT_TRUE(again.isAcquired());
    struct stat status {};
    ASSERT_EQ(::stat(leaseFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_ino, inode);
    const auto& lease = std::get<ApplicationInstanceAcquisition::Acquired>(again.value).lease;
    // flock on the descriptor that already holds the lock succeeds, because it is the same open
    // file description, whereas a separate description gets a conflict as above.
    EXPECT_EQ(::flock(lease->fileDescriptor(), LOCK_EX | LOCK_NB), 0) << "this descriptor holds it";
}

TEST_F(ApplicationInstanceLeaseTest, ALockHeldByAnEndedProcessIsFree) {
    testing::runInChild([&] {
        auto held = ApplicationInstanceLease::acquire(base(), base());
        EXPECT_TRUE(held.isAcquired());
        // _exit without running the destructor: the kernel drops the lock.
    });
    // This succeeds only if the kernel dropped the child's lock when the child exited.
    EXPECT_TRUE(ApplicationInstanceLease::acquire(base(), base()).isAcquired());
}

TEST_F(ApplicationInstanceLeaseTest, AnUnsafeLeaseFileIsRefusedAndNotRepaired) {
    // Each row builds one unsafe lease file and gives the exact detail expected after the prefix,
    // and whether it must be arranged for and checked as an unprivileged user.
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string detail;
        bool asNobody = false;
    };
    const std::string lease = leaseFile().string();
    const std::vector<Row> rows = {
        {"mode 0644",
         [&] {
             std::ofstream(leaseFile()).flush();
             fs::permissions(leaseFile(), fs::perms(0644));
         },
         "expected mode 600, got 644: " + lease},
        {"symbolic link",
         [&] {
             // The link points at a private regular file, so only the link itself can cause the
             // refusal; the detail is the open's ELOOP text, not a validation message.
             std::ofstream(tmp_.path() / "target").flush();
             fs::permissions(tmp_.path() / "target", fs::perms(0600));
             fs::create_symlink(tmp_.path() / "target", leaseFile());
         },
         "could not open .instance.lock: Too many levels of symbolic links"},
        {"directory", [&] { fs::create_directory(leaseFile()); },
         "could not open .instance.lock: Is a directory"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(leaseFile().c_str(), 0600), 0); },
         "lease is not a regular file: " + lease},
        {"owned by another user",
         [&] {
             std::ofstream(leaseFile()).flush();
             fs::permissions(leaseFile(), fs::perms(0666));
             // The mode 0666 is wrong too, yet for this file the expected detail names the owner.
             ASSERT_EQ(::chown(leaseFile().c_str(), 0, 0), 0);
         },
         "lease is owned by uid 0: " + lease, true},
        {"extended ACL",
         [&] {
             std::ofstream(leaseFile()).flush();
             fs::permissions(leaseFile(), fs::perms(0600));
             // Adding a named ACL entry changes the group bits shown in the mode, so the mode is
             // reset to 0600 afterwards, leaving only the ACL to refuse.
             ASSERT_EQ(testing::runCommand({"setfacl", "-m", "u:root:---", lease}), 0);
             fs::permissions(leaseFile(), fs::perms(0600));
         },
         "Unsafe profile path: extended ACL is not allowed: " + lease + "."},
    };
    // Probes ACL support on the base itself; each row removes and recreates the base, so the probe
    // leaves nothing behind.
    const bool acls = testing::runCommand({"setfacl", "-m", "u:root:---", base().string()}) == 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.name == "extended ACL" && !acls) {
            continue;  // the temporary file system has no POSIX ACLs
        }
        // Every row starts from a fresh 0700 base with no leftover link target.
        fs::remove_all(base());
        fs::remove(tmp_.path() / "target");
        fs::create_directory(base());
        fs::permissions(base(), fs::perms(0700));
        // Rows that need another owner are skipped when rootMaySetUp returns false.
        if (row.asNobody && !testing::rootMaySetUp(row.name)) {
            continue;
        }
        if (row.asNobody) {
            testing::giveToUnprivilegedUser(tmp_.path());
        }
        row.arrange();
        struct stat before {};
        // lstat, so the link row records the link itself; before and after are compared to prove
        // that acquire neither repairs nor replaces the file.
        ASSERT_EQ(::lstat(leaseFile().c_str(), &before), 0);
        const auto check = [&] {
            const int descriptors = testing::openDescriptorCount();
            EXPECT_EQ(thrownMessage<ApplicationInstanceLeaseError>(
                          [&] { ApplicationInstanceLease::acquire(base(), base()); }),
                      kPrefix + row.detail);
            // A refused acquire must close every descriptor it opened.
            EXPECT_EQ(testing::openDescriptorCount(), descriptors);
        };
        if (row.asNobody) {
            testing::runAsNobody(check);
        } else {
            check();
        }
        struct stat after {};
        ASSERT_EQ(::lstat(leaseFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(::chown(tmp_.path().c_str(), 0, 0) == 0 || ::geteuid() != 0, true);
    }
}

TEST_F(ApplicationInstanceLeaseTest, BaseProblemsCarryTheCoreErrorMessage) {
    // A missing base that differs from the second argument is refused with the custom-base detail
    // instead of being created.
    const fs::path custom = tmp_.path() / "custom";
    EXPECT_EQ(
        thrownMessage<ApplicationInstanceLeaseError>(
            [&] { ApplicationInstanceLease::acquire(custom, base()); }),
        kPrefix + "Unsafe profile base: custom base must already exist: " + custom.string() + ".");

    // A group-writable base is refused before any lease file is made, as the check below confirms.
    fs::permissions(base(), fs::perms(0770));
    EXPECT_EQ(thrownMessage<ApplicationInstanceLeaseError>(
                  [&] { ApplicationInstanceLease::acquire(base(), base()); }),
              kPrefix + "Unsafe profile base: directory is writable by group or others: " +
                  base().string() + ".");
    EXPECT_FALSE(fs::exists(leaseFile()));

    fs::permissions(base(), fs::perms(0700));
    // This runs only where setfacl works; the mode is reset afterwards because adding an entry
    // alters the group bits.
    if (testing::runCommand({"setfacl", "-m", "u:nobody:r", base().string()}) == 0) {
        fs::permissions(base(), fs::perms(0700));
        EXPECT_EQ(thrownMessage<ApplicationInstanceLeaseError>(
                      [&] { ApplicationInstanceLease::acquire(base(), base()); }),
                  kPrefix + "Unsafe profile base: extended ACL is not allowed: " +
                      base().string() + ".");
        EXPECT_FALSE(fs::exists(leaseFile()));
        // setfacl -b strips the ACL, so the steps after it see a plain 0700 base.
        ASSERT_EQ(testing::runCommand({"setfacl", "-b", base().string()}), 0);
    }

    // Reaching a valid base through a symlinked directory is still refused, and the detail names
    // the path as given.
    fs::create_directory_symlink(base(), tmp_.path() / "linked");
    EXPECT_EQ(thrownMessage<ApplicationInstanceLeaseError>(
                  [&] { ApplicationInstanceLease::acquire(tmp_.path() / "linked", base()); }),
              kPrefix + "Unsafe profile base: path contains a symbolic link: " +
                  (tmp_.path() / "linked").string() + ".");
}

TEST_F(ApplicationInstanceLeaseTest, AKillWhileCreatingTheLeaseNeverLocksLaterStartsOut) {
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        // A file with no permission bits under the lease's name would refuse every later start.
        testing::forEachKillDuringPrivateFileCreation(
            [&] { (void)ApplicationInstanceLease::acquire(base(), base()); },
            [&] {
                // After each kill no entry may remain under the lease name, not even a dangling
                // link, and a fresh start must succeed with a 0600 file. That file is removed so
                // the next kill point starts clean.
                EXPECT_FALSE(fs::exists(fs::symlink_status(leaseFile())));
                auto later = ApplicationInstanceLease::acquire(base(), base());
                EXPECT_TRUE(later.isAcquired());
                EXPECT_EQ(modeOf(leaseFile()), 0600U);
                fs::remove(leaseFile());
            });
    });
}

// Equality compares only the detail, and an empty detail leaves the message as the bare prefix.
TEST(ApplicationInstanceLeaseError, MessageAndEquality) {
    const auto error = ApplicationInstanceLeaseError::unsafe("flock failed: x");
    EXPECT_STREQ(error.what(),
                 "Morvanta could not establish single-instance ownership: flock failed: x");
    // errorDescription and what() return the same text.
    EXPECT_EQ(error.errorDescription(), error.what());
    EXPECT_EQ(error, ApplicationInstanceLeaseError::unsafe("flock failed: x"));
    EXPECT_FALSE(error == ApplicationInstanceLeaseError::unsafe("flock failed: y"));
    EXPECT_EQ(ApplicationInstanceLeaseError::unsafe("").what(),
              std::string("Morvanta could not establish single-instance ownership: "));
}

}  // namespace
}  // namespace morvanta
