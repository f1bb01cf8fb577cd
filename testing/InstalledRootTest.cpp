/*
 * Tests the private file-system view by running shell scripts through InstalledRoot::wrap and
 * checking what they print. runToEnd starts a program with piped output and error, drains both and
 * waits for it. tagged picks the lines of one kind from that output. The first test compares the
 * view's "/" and "/etc" with the host's listings taken before and after the run. Other tests cover
 * signals and exit status, the helper's own set-up failures, and a run by an unprivileged user.
 */
#include "testing/InstalledRoot.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ChildProcess.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"

namespace morvanta::testing {
namespace {

namespace fs = std::filesystem;

// Only a hang reaches it.
constexpr auto kHangLimit = std::chrono::seconds(120);

// Skips the test, with the helper's reason, on machines that refuse the namespaces, instead of
// failing it.
#define SKIP_WITHOUT_INSTALLED_ROOT()                              \
    if (const auto reason = InstalledRoot::unavailableReason()) { \
        GTEST_SKIP() << *reason;                                   \
    }

// pid and waitStatus stay -1 until runToEnd fills them.
struct Outcome {
    pid_t pid = -1;
    int waitStatus = -1;
    std::string output;
    std::string error;
};

platform::ChildProcessOptions shellScript(const std::string& script) {
    platform::ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    // A fixed PATH and the C locale keep tool output predictable, such as stat's "regular file".
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    return options;
}

// Runs to its end, its output and error drained.
Outcome runToEnd(platform::ChildProcessOptions options) {
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::pipe();
    platform::ChildProcess child(std::move(options));
    Outcome outcome;
    outcome.pid = child.pid();
    // One deadline bounds every read and the final wait together.
    const auto deadline = platform::SteadyClock::now() + kHangLimit;
    auto output = child.takeOutput();
    auto error = child.takeError();
    // Output is read until it reports anything other than data, then error likewise, before the
    // wait.
    while (output.readSome(outcome.output, 1 << 20, deadline) == platform::PipeReader::State::data) {
    }
    while (error.readSome(outcome.error, 1 << 16, deadline) == platform::PipeReader::State::data) {
    }
    // If the program outlives the deadline, the test fails, and the status terminate() returns is
    // recorded instead.
    if (const auto status = child.waitUntil(deadline)) {
        outcome.waitStatus = *status;
    } else {
        ADD_FAILURE() << "the program did not end";
        outcome.waitStatus = child.terminate();
    }
    return outcome;
}

// The rest of every output line that begins with `tag` and a space.
std::vector<std::string> tagged(const std::string& output, const std::string& tag) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 tests for a prefix: with tag "pid", the line "pid 42 42" gives "42
        // 42", while "pidx 1" is skipped.
        if (line.rfind(tag + " ", 0) == 0) {
            found.push_back(line.substr(tag.size() + 1));
        }
    }
    return found;
}

// As find -printf '%p %y %l' shows the entries of one host directory, leaving out `skipped`.
std::vector<std::string> hostEntries(const fs::path& directory, const std::string& skipped) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename() == skipped) {
            continue;
        }
        // symlink_status classifies a link as a link, not as its target, as find's %y does.
        const auto type = entry.symlink_status().type();
        std::string line = entry.path().string() + " ";
        if (type == fs::file_type::symlink) {
            line += "l " + fs::read_symlink(entry.path()).string();
        } else {
            // With no link target, the line ends in a space, such as "/etc d ", because find's %l
            // prints nothing for non-links.
            line += type == fs::file_type::directory   ? "d "
                    : type == fs::file_type::regular   ? "f "
                    : type == fs::file_type::character ? "c "
                    : type == fs::file_type::block     ? "b "
                    : type == fs::file_type::fifo      ? "p "
                                                       : "s ";
        }
        entries.push_back(line);
    }
    return entries;
}

// The entries of the host's "/" and "/etc", without the two the view puts there.
std::set<std::string> hostListing() {
    std::set<std::string> listing;
    // Skipping Applications in "/" and morvanta in "/etc" keeps out the two entries the view adds.
    for (const std::string& entry : hostEntries("/", "Applications")) {
        listing.insert(entry);
    }
    for (const std::string& entry : hostEntries("/etc", "morvanta")) {
        listing.insert(entry);
    }
    return listing;
}

std::string hexOfFile(const fs::path& path) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : readFileContents(path)) {
        // The high nibble comes first, so the byte 0x3a gives "3a", the same text as od -tx1 with
        // spaces and newlines removed.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Mount points of this process's namespace at or below `path`.
std::vector<std::string> mountsUnder(const fs::path& path) {
    std::vector<std::string> found;
    std::istringstream lines(readFileContents("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, source, mountPoint;
        // In mountinfo the fifth field is the mount point, after the mount id, parent id, device
        // and mount root.
        fields >> id >> parent >> device >> source >> mountPoint;
        // The added "/" means "/a/root" matches "/a/root/x" but not "/a/rootx".
        if (mountPoint == path.string() || mountPoint.rfind(path.string() + "/", 0) == 0) {
            found.push_back(mountPoint);
        }
    }
    return found;
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

constexpr auto kAnchorMode = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;

TEST(InstalledRoot, ShowsTheTestsFoldersAtTheInstalledPlacesAndTheHostEverywhereElse) {
    SKIP_WITHOUT_INSTALLED_ROOT();
    // Recorded so that, once the view is gone, the test can check it left nothing at these host
    // paths.
    const bool hostHadApplications = fs::exists(fs::symlink_status("/Applications"));
    const bool hostHadAnchors = fs::exists(fs::symlink_status("/etc/morvanta"));

    // Other work on the machine may add or remove files in /etc meanwhile (a package
    // install): what the host had before and after bounds what the view may show.
    const std::set<std::string> hostBefore = hostListing();
    const std::string passwordsBefore = hexOfFile("/etc/passwd");

    Outcome outcome;
    {
        InstalledRoot root;
        fs::create_directory(root.applications() / "Alpha.app");
        writeFile(root.applications() / "notes", "", kAnchorMode);
        const std::string anchorText = R"({"teams": {}})";
        writeFile(root.anchors() / "code-signing-anchors.json", anchorText, kAnchorMode);

        // Each echo tags its line for tagged(); with set -e, any failing command ends the script
        // nonzero and fails the assertion below.
        outcome = runToEnd(root.wrap(shellScript(
            "set -e\n"
            "echo \"pid $$ $(cut -d' ' -f5 /proc/$$/stat)\"\n"
            "echo \"ids $(id -u) $(id -g)\"\n"
            "find / /etc -mindepth 1 -maxdepth 1 -printf 'entry %p %y %l\\n'\n"
            "ls -A /Applications | sed 's/^/application /'\n"
            "stat -c 'anchors %u %a %F' /etc/morvanta/code-signing-anchors.json\n"
            "echo \"anchor-text $(cat /etc/morvanta/code-signing-anchors.json)\"\n"
            "echo \"passwd $(od -An -tx1 -v /etc/passwd | tr -d ' \\n')\"\n"
            "echo \"directory $(pwd -P)\"\n"
            "echo \"view-root-entries $(ls -A '" + root.root().string() + "' | wc -l)\"\n")));

        // An assertion, so that a script that failed stops the test instead of feeding wrong
        // output to the checks below.
        ASSERT_TRUE(WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == 0)
            << outcome.waitStatus << "\n" << outcome.error;
        // Executed in place: the program is the process, and the leader of the group, that
        // the caller started.
        EXPECT_EQ(tagged(outcome.output, "pid"),
                  std::vector<std::string>{std::to_string(outcome.pid) + " " +
                                           std::to_string(outcome.pid)});
        // Inside the view, the program runs as uid 0 and gid 0.
        EXPECT_EQ(tagged(outcome.output, "ids"), std::vector<std::string>{"0 0"});

        const std::set<std::string> hostAfter = hostListing();
        std::set<std::string> entries;
        for (std::string& entry : tagged(outcome.output, "entry")) {
            entries.insert(std::move(entry));
        }
        // Each installed folder must show up exactly once, as a directory; erasing them leaves
        // only host entries to compare.
        EXPECT_EQ(entries.erase("/Applications d "), 1U);
        EXPECT_EQ(entries.erase("/etc/morvanta d "), 1U);
        std::vector<std::string> missing;
        std::vector<std::string> foreign;
        // Missing means present on the host both before and after the run but absent in the view;
        // an entry present at only one of those times may have changed meanwhile.
        for (const std::string& entry : hostBefore) {
            if (hostAfter.count(entry) == 1 && entries.count(entry) == 0) {
                missing.push_back(entry);
            }
        }
        // Foreign means absent on the host both before and after the run.
        for (const std::string& entry : entries) {
            if (hostBefore.count(entry) == 0 && hostAfter.count(entry) == 0) {
                foreign.push_back(entry);
            }
        }
        EXPECT_EQ(missing, std::vector<std::string>{}) << "host entries the view lacks";
        EXPECT_EQ(foreign, std::vector<std::string>{}) << "entries the host never had";
        std::vector<std::string> listed = tagged(outcome.output, "application");
        std::sort(listed.begin(), listed.end());
        // ls -A lists the folder and the empty file alike; sorting makes the order irrelevant.
        EXPECT_EQ(listed, (std::vector<std::string>{"Alpha.app", "notes"}));
        // What the anchors rule asks of the file: regular, owned by root, written by root only.
        EXPECT_EQ(tagged(outcome.output, "anchors"),
                  std::vector<std::string>{"0 644 regular file"});
        EXPECT_EQ(tagged(outcome.output, "anchor-text"), std::vector<std::string>{anchorText});
        const auto passwords = tagged(outcome.output, "passwd");
        // Either snapshot may match, since /etc/passwd could change on the host during the run.
        EXPECT_TRUE(passwords == std::vector<std::string>{passwordsBefore} ||
                    passwords == std::vector<std::string>{hexOfFile("/etc/passwd")})
            << "/etc/passwd differs from the host's";
        // The program starts in the test's own working directory.
        EXPECT_EQ(tagged(outcome.output, "directory"),
                  std::vector<std::string>{fs::current_path().string()});
        // The view is not copied into itself through the host folder that holds it.
        EXPECT_EQ(tagged(outcome.output, "view-root-entries"), std::vector<std::string>{"0"});

        // The view's mount never appears in the test's namespace, and root() holds nothing seen
        // from the host.
        EXPECT_TRUE(mountsUnder(root.root()).empty());
        EXPECT_TRUE(fs::is_empty(root.root()));
    }
    // Runs after InstalledRoot is destroyed: the host's installed places exist exactly as they did
    // before.
    EXPECT_EQ(fs::exists(fs::symlink_status("/Applications")), hostHadApplications);
    EXPECT_EQ(fs::exists(fs::symlink_status("/etc/morvanta")), hostHadAnchors);
}

TEST(InstalledRoot, TheCallersSignalsReachTheProgramAndItsStatusComesBack) {
    SKIP_WITHOUT_INSTALLED_ROOT();
    // Declared outside the inner block so it outlives the first child and serves the second run as
    // well.
    InstalledRoot root;
    {
        // The shell prints its own pid and then execs cat, so the pid checked below becomes cat's.
        auto options = root.wrap(shellScript("echo $$; exec cat"));
        options.input = platform::StandardStream::pipe();
        options.output = platform::StandardStream::pipe();
        platform::ChildProcess child(std::move(options));
        auto input = child.takeInput();
        auto output = child.takeOutput();
        std::string line;
        ASSERT_EQ(output.readLine(line, 64, platform::SteadyClock::now() + kHangLimit),
                  platform::PipeReader::State::data);
        // The program is the very process the caller started.
        EXPECT_EQ(line, std::to_string(child.pid()));
        // Once cat echoes, the shell's exec is done.
        ASSERT_EQ(input.writeAll("echoed\n", platform::SteadyClock::now() + kHangLimit), 0);
        ASSERT_EQ(output.readLine(line, 64, platform::SteadyClock::now() + kHangLimit),
                  platform::PipeReader::State::data);
        EXPECT_EQ(line, "echoed");
        const fs::path image = "/proc/" + std::to_string(child.pid()) + "/exe";
        // The kernel names cat's image below root(), since the test's namespace does not see the
        // view's mount.
        EXPECT_EQ(fs::read_symlink(image), root.seenFromOutside("/usr/bin/cat"));
        // The signal is sent to the group; the program must report it was killed by SIGTERM.
        ASSERT_EQ(child.signalGroup(SIGTERM), 0);
        const auto status = child.waitUntil(platform::SteadyClock::now() + kHangLimit);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    }
    // The second run checks that an ordinary exit status, here 5, passes back through the helper.
    const Outcome exited = runToEnd(root.wrap(shellScript("exit 5")));
    EXPECT_TRUE(WIFEXITED(exited.waitStatus) && WEXITSTATUS(exited.waitStatus) == 5)
        << exited.waitStatus << "\n" << exited.error;
}

TEST(InstalledRoot, AFailedStepIsNamedAndEndsWithItsOwnStatus) {
    SKIP_WITHOUT_INSTALLED_ROOT();
    InstalledRoot root;
    // missing is never created; file is a regular file beside root().
    const fs::path missing = root.root().parent_path() / "missing";
    const fs::path file = root.root().parent_path() / "file";
    writeFile(file, "", kAnchorMode);
    const std::string folders[] = {root.root().string(), root.applications().string(),
                                   root.anchors().string()};

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each case breaks exactly one argument; the two usage cases compare only the "usage: "
    // prefix.
    const std::vector<Case> cases = {
        {"no root",
         {missing.string(), folders[1], folders[2], "--", "/bin/true"},
         "resolve " + missing.string() + ": No such file or directory"},
        {"applications that are a file",
         {folders[0], file.string(), folders[2], "--", "/bin/true"},
         "resolve " + file.string() + ": Not a directory"},
        {"no anchors",
         {folders[0], folders[1], missing.string(), "--", "/bin/true"},
         "resolve " + missing.string() + ": No such file or directory"},
        {"a program that is not there",
         {folders[0], folders[1], folders[2], "--", missing.string()},
         "exec " + missing.string() + ": No such file or directory"},
        {"no separator", {folders[0], folders[1], folders[2], "/bin/true"}, "usage: "},
        {"no program", {folders[0], folders[1], folders[2], "--"}, "usage: "},
    };
    for (const Case& c : cases) {
        platform::ChildProcessOptions options;
        options.executable = InstalledRoot::helperProgram();
        options.arguments = c.arguments;
        const Outcome outcome = runToEnd(std::move(options));
        EXPECT_TRUE(WIFEXITED(outcome.waitStatus) &&
                    WEXITSTATUS(outcome.waitStatus) == InstalledRoot::kSetUpFailureStatus)
            << c.name << ": " << outcome.waitStatus;
        // One line: the step and, where a call failed, its errno text.
        const std::string expected = "morvanta-test-installed-root: " + c.message;
        // A prefix comparison, since a message may go on past the expected text.
        EXPECT_EQ(outcome.error.substr(0, expected.size()), expected) << c.name;
        EXPECT_EQ(std::count(outcome.error.begin(), outcome.error.end(), '\n'), 1) << c.name;
        // root() is still empty after a failed set-up.
        EXPECT_TRUE(fs::is_empty(root.root())) << c.name;
    }
}

TEST(InstalledRoot, WorksForAnUnprivilegedUser) {
    // Handed to the unprivileged user so that the body, run as that user, can write a skip reason
    // there.
    TempDirectory shared;
    giveToUnprivilegedUser(shared.path());
    const fs::path skipReason = shared.path() / "unavailable";
    runAsNobody([&] {
        if (const auto reason = InstalledRoot::unavailableReason()) {
            // The reason goes into a file, and GTEST_SKIP is issued below, in the test's own body.
            std::ofstream(skipReason) << *reason;
            return;
        }
        InstalledRoot root;
        writeFile(root.anchors() / "code-signing-anchors.json", R"({"teams": {}})", kAnchorMode);
        const Outcome outcome = runToEnd(root.wrap(shellScript(
            "id -u; stat -c '%u %a' /etc/morvanta/code-signing-anchors.json")));
        EXPECT_TRUE(WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == 0)
            << outcome.waitStatus << "\n" << outcome.error;
        // The user's own file reads as root's inside, as an installed anchor file would.
        EXPECT_EQ(outcome.output, "0\n0 644\n");
    });
    // A file present here means the body found the view unavailable for that user.
    if (const auto reason = readFileIfPresent(skipReason)) {
        GTEST_SKIP() << "as uid " << unprivilegedUid() << ": " << *reason;
    }
}

}  // namespace
}  // namespace morvanta::testing
