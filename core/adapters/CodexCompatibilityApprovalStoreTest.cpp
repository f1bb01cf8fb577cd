/*
 * These tests cover the store that records which Codex builds the user approved. Each test gets a
 * fresh temporary folder, and the store is rebuilt from it on every call, so whatever a test
 * checks is read back from disk. The tests cover the exact bytes, modes and entries written, and
 * replacement by version. They also cover matching on the five identity texts, and what happens
 * when the base or the file is missing. Finally they cover refusal of non-Codex identities, unsafe
 * bases, and files that fail the owner, type, mode, size, schema or content checks.
 */
#include "core/adapters/CodexCompatibilityApprovalStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/Iso8601.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Builds an installation that passes the store's identity check, since it has the Codex bundle
// identifier and the accepted team. Only the versions and the hash vary between tests.
CodexInstallation codexBuild(const std::string& marketing, const std::string& build,
                             const std::string& hash = "aa11") {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/ChatGPT.app";
    installation.bundleIdentifier = "com.openai.codex";
    installation.marketingVersion = marketing;
    installation.buildVersion = build;
    installation.signingTeamIdentifier = "2DC432GLL2";
    installation.codeDirectoryHash = hash;
    return installation;
}

// Dereferences the parse result without a check, so each text given here must be a valid ISO 8601
// time.
system_clock::time_point at(const char* text) {
    return *Iso8601::parse(text);
}

std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted so that comparisons do not depend on the order in which the directory lists its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
}

class CodexCompatibilityApprovalStoreTest : public ::testing::Test {
protected:
    fs::path base() const { return folder_.path() / "Morvanta"; }
    CodexCompatibilityApprovalStore store() const {
        // Both arguments are the same folder. In OnlyTheDefaultBaseIsCreated the second argument
        // is the base that may be created, while the first is the one actually used.
        return CodexCompatibilityApprovalStore(base(), base());
    }
    // The default mode 0600 is what the store accepts, so any failure comes from the bytes written
    // unless a test passes another mode.
    void writeFile(const std::string& bytes, fs::perms mode = fs::perms(0600)) const {
        fs::create_directories(base());
        // Trunc replaces any earlier file. Binary keeps the bytes exact, which the size cases
        // depend on.
        std::ofstream(store().fileURL(), std::ios::binary | std::ios::trunc) << bytes;
        fs::permissions(store().fileURL(), mode);
    }
    std::string loadFailure() const {
        return testing::thrownMessage<MorvantaCoreError>([&] { (void)store().load(); });
    }

    testing::TempDirectory folder_;
};

TEST_F(CodexCompatibilityApprovalStoreTest, ApprovalIsWrittenPrivatelySortedAndInWholeSeconds) {
    const auto installation = codexBuild("1.2", "345");
    // The create mode alone would give a file no one may read under this umask.
    const mode_t oldMask = ::umask(0777);
    store().approve(installation, at("2025-01-31T09:15:00Z") + std::chrono::milliseconds(750));
    ::umask(oldMask);

    // Both modes are exact even under a 0777 umask, so the store must set them itself rather than
    // rely on the create mode.
    EXPECT_EQ(testing::modeOf(store().fileURL()) & 07777, 0600u);
    EXPECT_EQ(testing::modeOf(base()) & 07777, 0700u);
    // A single entry means no temporary or lock file is left beside the approval file.
    EXPECT_EQ(entriesOf(base()), std::vector<std::string>{"codex-compatibility.json"});
    // Keys come out sorted, with two-space indent and a final newline. The 750 ms were dropped, so
    // 09:15:00.750 is stored as 09:15:00Z.
    EXPECT_EQ(testing::readFileContents(store().fileURL()),
              "{\n"
              "  \"approvals\": [\n"
              "    {\n"
              "      \"approvedAt\": \"2025-01-31T09:15:00Z\",\n"
              "      \"buildVersion\": \"345\",\n"
              "      \"bundleIdentifier\": \"com.openai.codex\",\n"
              "      \"codeDirectoryHash\": \"aa11\",\n"
              "      \"marketingVersion\": \"1.2\",\n"
              "      \"signingTeamIdentifier\": \"2DC432GLL2\"\n"
              "    }\n"
              "  ],\n"
              "  \"schemaVersion\": 1\n"
              "}\n");
    EXPECT_TRUE(store().isApproved(installation));
    // The expected time is the whole second. Load only equals this because the fraction was cut
    // before writing, not when reading.
    const std::vector<CodexCompatibilityApproval> expected{{installation, at("2025-01-31T09:15:00Z")}};
    EXPECT_EQ(store().load(), expected);
}

// Approving "1.2"/"345" a second time, with hash "new", removes the "old" entry and appends the
// new one. The order becomes [2.0, 1.2/new] rather than keeping the first slot.
TEST_F(CodexCompatibilityApprovalStoreTest, NewApprovalOfAVersionReplacesTheOldOneAtTheEnd) {
    store().approve(codexBuild("1.2", "345", "old"), at("2025-01-01T00:00:00Z"));
    store().approve(codexBuild("2.0", "400"), at("2025-01-02T00:00:00Z"));
    store().approve(codexBuild("1.2", "345", "new"), at("2025-01-03T00:00:00Z"));

    const auto approvals = store().load();
    ASSERT_EQ(approvals.size(), 2u);
    EXPECT_EQ(approvals[0].marketingVersion, "2.0");
    EXPECT_EQ(approvals[1].codeDirectoryHash, "new");
    EXPECT_FALSE(store().isApproved(codexBuild("1.2", "345", "old")));
    EXPECT_TRUE(store().isApproved(codexBuild("1.2", "345", "new")));
}

TEST_F(CodexCompatibilityApprovalStoreTest, MatchingComparesTheFiveTextsButNotTheTime) {
    const auto installation = codexBuild("1.2", "345");
    const CodexCompatibilityApproval first(installation, at("2025-01-01T00:00:00Z"));
    const CodexCompatibilityApproval second(installation, at("2025-01-02T00:00:00Z"));
    // Equality includes the approval time, while matches() ignores it. That is why the two
    // approvals differ yet both match.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.matches(installation));
    EXPECT_TRUE(second.matches(installation));

    // Each change alters one of the five texts. The last two change only letter case, so the
    // comparison must be exact.
    const std::vector<std::function<void(CodexInstallation&)>> changes = {
        [](CodexInstallation& i) { i.bundleIdentifier = "com.openai.Codex"; },
        [](CodexInstallation& i) { i.marketingVersion = "1.3"; },
        [](CodexInstallation& i) { i.buildVersion = "346"; },
        [](CodexInstallation& i) { i.signingTeamIdentifier = "2DC432GLL3"; },
        [](CodexInstallation& i) { i.codeDirectoryHash = "AA11"; },
    };
    for (const auto& change : changes) {
        auto other = installation;
        change(other);
        EXPECT_FALSE(first.matches(other));
    }
}

TEST_F(CodexCompatibilityApprovalStoreTest, MissingBaseOrFileMeansNoApprovalsAndCreatesNothing) {
    EXPECT_FALSE(store().isApproved(codexBuild("1.2", "345")));
    EXPECT_FALSE(fs::exists(base()));
    // The second argument copies the attributes of the existing temporary folder, so the new base
    // gets that folder's mode.
    fs::create_directory(base(), folder_.path());
    EXPECT_TRUE(store().load().empty());
    // Load on an empty base returns no approvals and writes no file.
    EXPECT_TRUE(fs::is_empty(base()));
}

TEST_F(CodexCompatibilityApprovalStoreTest, OnlyTheDefaultBaseIsCreated) {
    // The first path is used as the base and does not exist. Approving must fail rather than
    // create it, even though the default base is given as the second argument.
    const CodexCompatibilityApprovalStore custom(folder_.path() / "Custom", base());
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { custom.approve(codexBuild("1.2", "345")); }),
              "Unsafe profile base: custom base must already exist: " + (folder_.path() / "Custom").string() +
                  ".");
    EXPECT_FALSE(fs::exists(folder_.path() / "Custom"));
}

TEST_F(CodexCompatibilityApprovalStoreTest, NonCodexIdentityIsRefusedWithoutTouchingTheFile) {
    store().approve(codexBuild("1.2", "345"), at("2025-01-01T00:00:00Z"));
    const std::string before = testing::readFileContents(store().fileURL());
    // Two identities, each wrong in exactly one part: a foreign bundle identifier with the
    // accepted team, and the Codex identifier with another team. Either part alone causes the
    // refusal.
    for (const auto& [identifier, team] : {std::pair{"com.anthropic.claudefordesktop", "2DC432GLL2"},
                                           std::pair{"com.openai.codex", "Q6L2SF6YDW"}}) {
        auto other = codexBuild("9.9", "999");
        other.bundleIdentifier = identifier;
        other.signingTeamIdentifier = team;
        EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { store().approve(other); }),
                  "Untrusted Codex code signature: approval identity is not Codex.");
    }
    // The earlier approval is byte-for-byte unchanged, so the identity is refused before the file
    // is opened for writing.
    EXPECT_EQ(testing::readFileContents(store().fileURL()), before);
}

TEST_F(CodexCompatibilityApprovalStoreTest, UnsafeBaseDirectoriesAreRefused) {
    fs::create_directory(base());
    // Mode 0775 makes the base group-writable, which load refuses before it reads any file.
    fs::permissions(base(), fs::perms(0775));
    EXPECT_EQ(loadFailure(), "Unsafe profile base: directory is writable by group or others: " +
                                 base().string() + ".");

    fs::permissions(base(), fs::perms(0700));
    // The link points at a valid 0700 base. It is still refused, because the check looks at every
    // component of the path.
    fs::create_directory_symlink(base(), folder_.path() / "Linked");
    const CodexCompatibilityApprovalStore linked(folder_.path() / "Linked", base());
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)linked.load(); }),
              "Unsafe profile base: path contains a symbolic link: " + (folder_.path() / "Linked").string() +
                  ".");
}

TEST_F(CodexCompatibilityApprovalStoreTest, FilesThatFailTheChecksAreRefused) {
    // This document is valid and empty. Each case starts from it or from a small variation, so
    // that only one check fails.
    const std::string valid = R"({"schemaVersion": 1, "approvals": []})";
    const std::string validation =
        "Could not save Codex compatibility approval: approval file failed owner, type, mode, or size "
        "validation.";
    const auto file = [&] { return store().fileURL(); };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    // Every case reports through the save message, including plain loads. Ownership is covered
    // separately in FileOfAnotherOwnerIsRefused, because changing it needs root.
    const std::vector<Case> cases = {
        {"mode 0644", [&] { writeFile(valid, fs::perms(0644)); }, validation},
        {"directory", [&] { fs::create_directories(file()); }, validation},
        {"FIFO", [&] { fs::create_directories(base()); ::mkfifo(file().c_str(), 0600); }, validation},
        {"262145 bytes", [&] { writeFile(valid + std::string(262145 - valid.size(), ' ')); }, validation},
        {"link to a valid file",
         [&] {
             // The target is valid and private. The refusal comes from the link itself, and it
             // surfaces as an open failure rather than a validation failure.
             writeFile(valid);
             fs::rename(file(), folder_.path() / "elsewhere.json");
             fs::create_symlink(folder_.path() / "elsewhere.json", file());
         },
         "Could not save Codex compatibility approval: could not open approval file."},
        {"schema 2", [&] { writeFile(R"({"schemaVersion": 2, "approvals": []})"); },
         "Could not save Codex compatibility approval: unsupported approval schema."},
        {"malformed", [&] { writeFile("{"); }, "Could not save Codex compatibility approval: invalid approval file."},
        {"missing key",
         [&] {
             // The entry lacks codeDirectoryHash, so a missing field makes the whole file invalid
             // rather than skipping that entry.
             writeFile(R"({"schemaVersion": 1, "approvals": [{"approvedAt": "2025-01-31T09:15:00Z",
                "buildVersion": "1", "bundleIdentifier": "com.openai.codex", "marketingVersion": "1",
                "signingTeamIdentifier": "2DC432GLL2"}]})");
         },
         "Could not save Codex compatibility approval: invalid approval file."},
        {"fractional seconds",
         [&] {
             // The time has a half-second. The store writes only whole seconds, and it refuses
             // anything else when reading.
             writeFile(R"({"schemaVersion": 1, "approvals": [{"approvedAt": "2025-01-31T09:15:00.5Z",
                "buildVersion": "1", "bundleIdentifier": "com.openai.codex", "codeDirectoryHash": "a",
                "marketingVersion": "1", "signingTeamIdentifier": "2DC432GLL2"}]})");
         },
         "Could not save Codex compatibility approval: invalid approval file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the base keeps each case's file or directory from leaking into the next one.
        fs::remove_all(base());
        c.arrange();
        EXPECT_EQ(loadFailure(), c.expected);
        // Approving over a file that cannot be read would lose what it holds.
        EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { store().approve(codexBuild("1.2", "345")); }),
                  c.expected);
    }
}

TEST_F(CodexCompatibilityApprovalStoreTest, FileOfExactlyTheLimitIsRead) {
    const std::string valid = R"({"schemaVersion": 1, "approvals": []})";
    // Padding with spaces to exactly maximumBytes shows that the limit itself is allowed. The
    // refusal starts only above it.
    writeFile(valid + std::string(CodexCompatibilityApprovalStore::maximumBytes - valid.size(), ' '));
    EXPECT_TRUE(store().load().empty());
}

TEST_F(CodexCompatibilityApprovalStoreTest, FileOfAnotherOwnerIsRefused) {
    // Giving a file to another uid needs root. Without it the test returns early and checks
    // nothing.
    if (!testing::rootMaySetUp("an approval file of another owner")) {
        return;
    }
    store().approve(codexBuild("1.2", "345"));
    // The mode stays 0600 and the content stays valid, so the owner is the only check that can
    // fail.
    ASSERT_EQ(::chown(store().fileURL().c_str(), testing::unprivilegedUid(), testing::kNobodyGid), 0);
    EXPECT_EQ(loadFailure(),
              "Could not save Codex compatibility approval: approval file failed owner, type, mode, or size "
              "validation.");
}

}  // namespace
}  // namespace morvanta
