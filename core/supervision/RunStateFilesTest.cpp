/*
 * Tests for the run-state file helpers: the exact JSON form, the checks and mode of exclusive
 * creation, an interrupted creation leaving no file behind, and status queries and bounded reads.
 * Each test works in its own temporary directory opened as a directory descriptor.
 */
#include "core/supervision/RunStateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

// The `ErrorBuilder` used throughout. The thrown errors compare equal to `logCreationFailed` with
// the same detail.
MorvantaCoreError asLogError(std::string detail) {
    return MorvantaCoreError::logCreationFailed(std::move(detail));
}

TEST(RunStateFilesTest, JsonLinesAreCompactSortedWithSlashesEscaped) {
    const nlohmann::json value = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"y", "/"}, {"x", 2}}}};
    EXPECT_EQ(runstate::compactSortedJSON(value),
              R"({"alpha":"a\/b","mid":{"x":2,"y":"\/"},"zeta":1})");
    // A lone 0xFF byte is not valid UTF-8, so serialisation throws instead of replacing it.
    EXPECT_THROW(runstate::compactSortedJSON(nlohmann::json("\xff")), nlohmann::json::exception);
}

TEST(RunStateFilesTest, ExclusiveFileIsPrivateAndNeverReplacesAnything) {
    testing::TempDirectory dir;
    platform::UniqueFd dirFD(::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(dirFD);

    // A zero umask shows that mode 0600 comes from the creator, not from the process umask.
    const mode_t old = ::umask(0);
    auto fd = runstate::createExclusiveFile(dirFD.get(), "lease", dir.path() / "lease", asLogError);
    ::umask(old);
    ASSERT_TRUE(fd);
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    runstate::writeLine(fd.get(), "{}");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "lease").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Three bytes: "{}" and the line feed added by `writeLine`.
    EXPECT_EQ(info.st_size, 3);

    try {
        // The same name again must fail rather than open or truncate the existing file.
        runstate::createExclusiveFile(dirFD.get(), "lease", dir.path() / "lease", asLogError);
        FAIL() << "an existing file was opened";
    } catch (const MorvantaCoreError& e) {
        EXPECT_EQ(e.errorDescription(), "Could not create a safe launch log: " +
                                            (dir.path() / "lease").string() + ": File exists.");
    }
    // A link is never followed, even to a missing target.
    ASSERT_EQ(::symlink((dir.path() / "target").c_str(), (dir.path() / "link").c_str()), 0);
    // The link's missing target must not be created through the link.
    EXPECT_THROW(runstate::createExclusiveFile(dirFD.get(), "link", dir.path() / "link", asLogError),
                 MorvantaCoreError);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));

    // Both names fail the single-component check, so the display path passed here is never used.
    for (const char* bad : {"", "a/b"}) {
        try {
            runstate::createExclusiveFile(dirFD.get(), bad, dir.path(), asLogError);
            FAIL() << bad;
        } catch (const MorvantaCoreError& e) {
            EXPECT_EQ(e, asLogError(std::string("invalid managed filename: ") + bad));
        }
    }
}

TEST(RunStateFilesTest, AKillWhileCreatingLeavesNothingUnderTheName) {
    // The launch lease is made by this creator: a lease left with the umask's mode would
    // make every later launch and recovery of the profile refuse.
    testing::TempDirectory dir;
    // The directory is given to the unprivileged user so that the creation runs under an ordinary
    // account.
    testing::giveToUnprivilegedUser(dir.path());
    testing::runAsNobody([&] {
        const platform::UniqueFd dirFD(
            ::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(dirFD);
        // The first callback attempts the creation. The second checks, after each interruption the
        // helper arranges, that `metadataAt` finds no entry under the name.
        testing::forEachKillDuringPrivateFileCreation(
            [&] {
                (void)runstate::createExclusiveFile(dirFD.get(), ".launch.lock",
                                                    dir.path() / ".launch.lock", asLogError);
            },
            [&] { EXPECT_FALSE(runstate::metadataAt(".launch.lock", dirFD.get())); });
        // After all interruptions, a normal creation still succeeds with mode 0600, so nothing
        // left behind blocks the name.
        const auto fd = runstate::createExclusiveFile(dirFD.get(), ".launch.lock",
                                                      dir.path() / ".launch.lock", asLogError);
        const auto created = runstate::metadataAt(".launch.lock", dirFD.get());
        ASSERT_TRUE(created);
        EXPECT_EQ(created->info.st_mode & 0777, 0600u);
    });
}

TEST(RunStateFilesTest, MetadataAndBoundedReads) {
    testing::TempDirectory dir;
    platform::UniqueFd dirFD(::open(dir.path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(runstate::metadataAt("missing", dirFD.get()));
    ASSERT_EQ(::symlink("nowhere", (dir.path() / "link").c_str()), 0);
    // The link points to a missing target. A following query would fail with ENOENT and report
    // absent, so a symbolic-link kind shows the link was not followed.
    ASSERT_EQ(runstate::metadataAt("link", dirFD.get())->kind(), FileKind::symbolicLink);
    {
        platform::UniqueFd file(::openat(dirFD.get(), "data", O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        runstate::writeLine(file.get(), "hello");
        // The file holds "hello\n" (6 bytes). Reading 6 returns all of it, 3 returns a prefix, and
        // 7 goes past the end and returns absent.
        EXPECT_EQ(runstate::readBoundedFile(file.get(), 6), std::optional<std::string>("hello\n"));
        EXPECT_EQ(runstate::readBoundedFile(file.get(), 3), std::optional<std::string>("hel"));
        EXPECT_FALSE(runstate::readBoundedFile(file.get(), 7));
    }
    try {
        // A path through a regular file fails with ENOTDIR, which must throw instead of reading as
        // absent.
        runstate::metadataAt("data/x", dirFD.get());
        FAIL() << "a path through a regular file was accepted";
    } catch (const MorvantaCoreError& e) {
        EXPECT_EQ(e, MorvantaCoreError::unsafeProfilePath("fstatat failed for data/x: Not a directory"));
    }
}

}  // namespace
}  // namespace morvanta
