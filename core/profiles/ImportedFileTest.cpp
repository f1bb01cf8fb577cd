#include "core/profiles/ImportedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileLaunchArguments.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using Outcome = ImportedFile::Outcome;

// Runs `body` in a forked child that is killed after the forked bodies' time limit, so a
// read that blocks fails the test instead of hanging it. With `asNobody` (and when running as root) the child first
// drops to uid/gid 65534. Returns the child's exit status, or 128 + the signal.
int inChild(const std::function<bool()>& body, bool asNobody = false) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(testing::kChildTimeLimitSeconds);
        if (asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <typename Run>
std::string failureOf(Run&& run) {
    try {
        run();
    } catch (const MorvantaCoreError& error) {
        return error.errorDescription();
    }
    return "(no failure)";
}

class ImportedFileTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = directory_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    testing::TempDirectory directory_;
};

TEST_F(ImportedFileTest, ReadsAtMostTheLimit) {
    const auto exact = ImportedFile::read(write("ten", "0123456789"), 10);
    EXPECT_EQ(exact.outcome, Outcome::read);
    EXPECT_EQ(exact.bytes, "0123456789");
    EXPECT_EQ(ImportedFile::read(write("eleven", "0123456789A"), 10).outcome, Outcome::tooLarge);
    EXPECT_EQ(ImportedFile::read(write("empty", ""), 10).outcome, Outcome::read);
    // The largest limit must not wrap the read's own ceiling round to nothing.
    EXPECT_EQ(ImportedFile::read(write("unbounded", "abc"), SIZE_MAX).bytes, "abc");

    // A sparse file of 8 GiB: only limit + 1 bytes are read, never the whole file.
    const auto huge = directory_.path() / "huge";
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
        ::close(fd);
    }
    EXPECT_EQ(ImportedFile::read(huge, 1'048'576).outcome, Outcome::tooLarge);

    // A regular file whose size is reported as 0 is still bounded by the read itself.
    struct stat status {};
    ASSERT_EQ(::stat("/proc/self/maps", &status), 0);
    ASSERT_EQ(status.st_size, 0);
    EXPECT_EQ(ImportedFile::read("/proc/self/maps", 16).outcome, Outcome::tooLarge);
}

TEST_F(ImportedFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const auto fifo = directory_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto linkToFifo = directory_.path() / "fifo.env";
    std::filesystem::create_symlink(fifo, linkToFifo);
    const auto dangling = directory_.path() / "dangling.env";
    std::filesystem::create_symlink(directory_.path() / "gone", dangling);
    const auto subdirectory = directory_.path() / "dir.json";
    std::filesystem::create_directory(subdirectory);

    struct Case {
        std::filesystem::path path;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {fifo, Outcome::notRegularFile},
        {linkToFifo, Outcome::notRegularFile},
        {"/dev/zero", Outcome::notRegularFile},
        {"/dev/null", Outcome::notRegularFile},
        {subdirectory, Outcome::notRegularFile},
        {dangling, Outcome::unreadable},
        {directory_.path() / "missing.env", Outcome::unreadable},
    };
    for (const auto& c : cases) {
        const int status = inChild([&] {
            return ImportedFile::read(c.path, 1024).outcome == c.outcome &&
                   failureOf([&] { (void)ProfileLaunchArguments::importFile(c.path); }) ==
                       "The arguments file could not be read." &&
                   failureOf([&] { (void)ProfileEnvironment::importFile(c.path); }) ==
                       "The environment file could not be read.";
        });
        EXPECT_EQ(status, 0) << c.path;
    }
}

// The user picks the file, so a link to it (a dotfile kept elsewhere and linked into
// place) is an ordinary choice and imports the file it names.
TEST_F(ImportedFileTest, FollowsLinksToTheFileTheUserPicked) {
    write("arguments.txt", "--x\n");
    write("variables.env", "A=1\n");
    const auto argumentsLink = directory_.path() / "arguments-link.txt";
    std::filesystem::create_symlink("arguments.txt", argumentsLink);
    const auto variablesLink = directory_.path() / "variables-link.env";
    std::filesystem::create_symlink(directory_.path() / "variables.env", variablesLink);
    const auto linkedDirectory = directory_.path() / "linked";
    std::filesystem::create_directory_symlink(directory_.path(), linkedDirectory);

    const auto file = ImportedFile::read(argumentsLink, 1024);
    EXPECT_EQ(file.outcome, Outcome::read);
    EXPECT_EQ(file.bytes, "--x\n");
    EXPECT_EQ(ProfileLaunchArguments::importFile(argumentsLink), std::vector<std::string>{"--x"});
    EXPECT_EQ(ProfileLaunchArguments::importFile(linkedDirectory / "arguments.txt"),
              std::vector<std::string>{"--x"});
    EXPECT_EQ(ProfileEnvironment::importFile(variablesLink),
              (std::vector<ProfileEnvironmentVariable>{{"A", "1"}}));
}

TEST_F(ImportedFileTest, AFileTheUserCannotReadIsUnreadable) {
    const auto path = write("secret.env", "A=1\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::filesystem::permissions(directory_.path(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_exec);
    const int status = inChild(
        [&] {
            const auto file = ImportedFile::read(path, 1024);
            return file.outcome == Outcome::unreadable && file.errorNumber == EACCES &&
                   failureOf([&] { (void)ProfileEnvironment::importFile(path); }) ==
                       "The environment file could not be read.";
        },
        /*asNobody=*/true);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace morvanta
