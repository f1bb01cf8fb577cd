/*
 * Exercises SecurityCodeSignatureValidator against real bundles built in temporary folders: each
 * test seals a fixture bundle with freshly generated keys, changes the bundle or the requirement,
 * and compares the validator's answer as one string. outcome turns a pass into "team hash" and a
 * refusal into its "<step>: <status>" detail, and also checks that the refusal has the expected
 * error kind and carries the finding its status implies. Running-code tests spawn the sealed
 * executable held before its first instruction, so its file can be replaced, covered or left as a
 * zombie while the pid stays valid. The fixture's validator trusts two team anchors, and a third
 * generated key has none.
 */
#include "core/adapters/SecurityCodeSignatureValidator.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/adapters/CodeSealing.h"
#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/SealCryptography.h"
#include "core/foundation/MorvantaCoreError.h"
#include "platform/SuspendedProcessSpawner.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

using testing::TestSigningKey;

// An application bundle in a test folder: Contents/Info.plist, the ELF helper program
// morvanta-test-app as Contents/MacOS/Codex and a resource file.
class FixtureBundle {
public:
    // Builds the whole layout on disk at once; the executable is a fresh copy of the helper
    // binary, so it is a file of its own that later tests can replace or cover without touching
    // the helper itself.
    explicit FixtureBundle(const fs::path& folder, const std::string& name = "Codex.app")
        : bundle_(folder / name) {
        fs::create_directories(bundle_ / "Contents" / "MacOS");
        fs::create_directories(bundle_ / "Contents" / "Resources");
        std::ofstream(bundle_ / "Contents" / "Info.plist")
            << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>com.openai.codex</string></dict></plist>\n";
        std::ofstream(bundle_ / "Contents" / "Resources" / "data.txt") << "resource bytes\n";
        // copy_file with default options throws if the target exists, so each FixtureBundle needs
        // a folder with no bundle of the same name in it.
        fs::copy_file(fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app", executable());
        // Execute permission lets the running-code tests spawn the bundle's executable directly.
        fs::permissions(executable(), fs::perms(0755));
    }

    [[nodiscard]] const fs::path& path() const noexcept { return bundle_; }
    [[nodiscard]] fs::path contents() const { return bundle_ / "Contents"; }
    [[nodiscard]] fs::path executable() const { return bundle_ / "Contents" / "MacOS" / "Codex"; }
    [[nodiscard]] fs::path sealFile() const {
        return bundle_ / "Contents" / "_CodeSignature" / "seal.json";
    }

    // Seals the bundle as it is now: 0, or 1 after saying why.
    int seal(const TestSigningKey& key, const std::string& identifier, const std::string& team,
             const std::string& executable = "MacOS/Codex") const {
        // A sealing failure becomes a recorded test failure and a return of 1 rather than an
        // escaping exception, so callers can ASSERT_EQ on 0 and stop the test there.
        try {
            sealBundle(bundle_, {identifier, team, executable}, key.privateKey);
            return 0;
        } catch (const SealingError& error) {
            ADD_FAILURE() << error.what();
            return 1;
        }
    }

private:
    fs::path bundle_;
};

constexpr const char* kCodexTeam = "2DC432GLL2";
constexpr const char* kClaudeTeam = "Q6L2SF6YDW";
// The tests find kCodexTeam inside this requirement text and swap those characters to build
// requirements for other teams.
const std::string kCodexRequirement(DesignatedRequirement::codex);

// What each status a refusal ends with says the check found: the finding every refusal
// carries beside its detail, so no reader has to parse the status out of the message.
std::optional<SealFinding> expectedFinding(const std::string& detail) {
    using Kind = SealFinding::Kind;
    // Keyed by how the detail ends; -67052 maps to no finding because a requirement-text error
    // carries none. For example "SecStaticCodeCheckValidity: -67054" ends with ": -67054" and
    // expects changedAfterSealing.
    const std::pair<const char*, std::optional<Kind>> findings[] = {
        {": -67068", Kind::notFound},         {": -67062", Kind::notSealed},
        {": -67061", Kind::sealDamaged},      {": -67054", Kind::changedAfterSealing},
        {": -67050", Kind::sealedForAnother}, {": -67065", Kind::processGone},
        {": -67052", std::nullopt},           {"SecCodeCopySigningInformation: 0", Kind::sealedWithoutTeam},
    };
    for (const auto& [ending, kind] : findings) {
        if (detail.ends_with(ending)) {
            // The expected finding is built with an empty second member, so only the kind comes
            // from the table.
            return kind ? std::optional(SealFinding{*kind, {}}) : std::nullopt;
        }
    }
    // A detail that matches no ending fails the test, and the comparison in outcome then expects
    // no finding.
    ADD_FAILURE() << "a refusal of no known status: " << detail;
    return std::nullopt;
}

// The identity as "team hash", or the failure's detail (whose finding is checked).
std::string outcome(const std::function<CodeSignatureIdentity()>& check) {
    try {
        const auto identity = check();
        // A pass reads as team, one space, hash: a 10-character team gives 10 + 1 + 40 = 51
        // characters.
        return identity.teamIdentifier + " " + identity.codeDirectoryHash;
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::untrustedCodeSignature);
        // std::get throws if the payload is not a string; that exception is not caught here, so
        // the test fails.
        const std::string detail = std::get<std::string>(error.payload());
        // Every refusal seen through outcome is thus checked twice: its detail by the caller, its
        // finding here.
        EXPECT_EQ(error.sealFinding(), expectedFinding(detail)) << detail;
        return detail;
    }
}

// The code-directory hash a seal file's bytes give.
std::string hashOfSeal(const fs::path& seal) {
    // The first 20 bytes of the seal file's SHA-256 in lowercase hex, so 40 characters, which is
    // what a passing check must report.
    return seal_crypto::lowerHex(seal_crypto::sha256(testing::readFileContents(seal)).substr(0, 20));
}

// XORs the first byte with 0x01 in place: one bit changes while the size and the file itself stay
// the same, so only a comparison of the bytes can notice it.
void flipFirstByte(const fs::path& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char byte = 0;
    file.get(byte);
    file.seekp(0);
    file.put(static_cast<char>(byte ^ 0x01));
}

class SecurityCodeSignatureValidatorTest : public ::testing::Test {
protected:
    // Keys are generated per test; strangerKey_ signs seals but is in no anchor, so it shows what
    // an unknown signer gets.
    SecurityCodeSignatureValidatorTest()
        : codexKey_(TestSigningKey::generate()),
          claudeKey_(TestSigningKey::generate()),
          strangerKey_(TestSigningKey::generate()),
          validator_(CodeSigningAnchors({{kCodexTeam, codexKey_.publicKey},
                                         {kClaudeTeam, claudeKey_.publicKey}})),
          bundle_(folder_.path()) {}

    // Defaults to the requirement the fixture's seals satisfy when made with codexKey_ and
    // kCodexTeam.
    std::string check(const fs::path& path, std::string_view requirement = DesignatedRequirement::codex) {
        return outcome([&] { return validator_.validateCode(path, requirement); });
    }

    // Declared before bundle_ so that, since members initialize in declaration order, the folder
    // exists when bundle_ is built inside it.
    testing::TempDirectory folder_;
    TestSigningKey codexKey_;
    TestSigningKey claudeKey_;
    TestSigningKey strangerKey_;
    SecurityCodeSignatureValidator validator_;
    FixtureBundle bundle_;
};

TEST_F(SecurityCodeSignatureValidatorTest, SealedBundlePassesAndNamesTeamAndHash) {
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    const std::string expected = std::string(kCodexTeam) + " " + hashOfSeal(bundle_.sealFile());
    EXPECT_EQ(check(bundle_.path()), expected);
    // Pins the hash to 40 hex characters, the 20 bytes hashOfSeal keeps.
    EXPECT_EQ(expected.size(), std::string(kCodexTeam).size() + 1 + 40);
    // The main executable stands for its bundle; any other member does not.
    EXPECT_EQ(check(bundle_.executable()), expected);
    // A sealed member that is not the main executable is refused as an invalid signature, not as
    // unsealed code.
    EXPECT_EQ(check(bundle_.contents() / "Resources" / "data.txt"), "SecStaticCodeCheckValidity: -67061");
    // A second check reads everything again and agrees.
    EXPECT_EQ(check(bundle_.path().string() + "/"), expected);
}

TEST_F(SecurityCodeSignatureValidatorTest, EveryChangeInsideContentsBreaksTheSeal) {
    struct Case {
        const char* name;
        std::function<void(const FixtureBundle&)> change;
        std::string expected;
    };
    const std::string invalid = "SecStaticCodeCheckValidity: -67061";
    const std::string changed = "SecStaticCodeCheckValidity: -67054";
    // Each case runs in its own folder on a freshly sealed bundle, so no change carries over into
    // the next case.
    const std::vector<Case> cases = {
        {"flipped resource byte",
         [](const FixtureBundle& b) { flipFirstByte(b.contents() / "Resources" / "data.txt"); }, changed},
        {"flipped executable byte", [](const FixtureBundle& b) { flipFirstByte(b.executable()); }, changed},
        {"added file",
         [](const FixtureBundle& b) { std::ofstream(b.contents() / "Resources" / "extra.txt") << "x"; },
         changed},
        {"added file beside the seal",
         [](const FixtureBundle& b) { std::ofstream(b.contents() / "_CodeSignature" / "extra") << "x"; },
         changed},
        {"removed file", [](const FixtureBundle& b) { fs::remove(b.contents() / "Resources" / "data.txt"); },
         changed},
        {"link to a sealed file",
         [](const FixtureBundle& b) {
             fs::remove(b.contents() / "Resources" / "data.txt");
             // The link points at another sealed file, yet a link where a regular file was sealed
             // still counts as a change.
             fs::create_symlink("../Info.plist", b.contents() / "Resources" / "data.txt");
         },
         changed},
        {"FIFO", [](const FixtureBundle& b) { ::mkfifo((b.contents() / "Resources" / "pipe").c_str(), 0600); },
         changed},
        {"linked Resources folder",
         [](const FixtureBundle& b) {
             fs::rename(b.contents() / "Resources", b.path() / "Resources");
             // The same files reached through a directory link are no longer the regular files
             // under Contents/ that were sealed.
             fs::create_directory_symlink(b.path() / "Resources", b.contents() / "Resources");
         },
         changed},
        {"seal edited", [](const FixtureBundle& b) { std::ofstream(b.sealFile(), std::ios::app) << " "; },
         // Whitespace leaves the signed content alone but makes another code-directory hash.
         "same team"},
        {"seal not JSON", [](const FixtureBundle& b) { std::ofstream(b.sealFile()) << "{"; }, invalid},
        {"seal is a link",
         [](const FixtureBundle& b) {
             // Keeps the seal's bytes but moves the file behind a link, which is refused as an
             // invalid seal rather than as a missing one.
             fs::rename(b.sealFile(), b.path() / "seal.json");
             fs::create_symlink(b.path() / "seal.json", b.sealFile());
         },
         invalid},
        {"seal removed", [](const FixtureBundle& b) { fs::remove(b.sealFile()); },
         "SecStaticCodeCheckValidity: -67062"},
        {"no Contents", [](const FixtureBundle& b) { fs::remove_all(b.contents()); },
         "SecStaticCodeCheckValidity: -67062"},
    };
    for (const auto& c : cases) {
        const testing::TempDirectory folder;
        const FixtureBundle bundle(folder.path());
        ASSERT_EQ(bundle.seal(codexKey_, "com.openai.codex", kCodexTeam), 0) << c.name;
        c.change(bundle);
        const auto result = check(bundle.path());
        // "same team" marks a change that must still pass, reporting the hash of the edited seal
        // file, since the hash covers the seal file's bytes.
        if (c.expected == "same team") {
            EXPECT_EQ(result, std::string(kCodexTeam) + " " + hashOfSeal(bundle.sealFile())) << c.name;
        } else {
            EXPECT_EQ(result, c.expected) << c.name;
        }
    }
}

TEST_F(SecurityCodeSignatureValidatorTest, SealMustComeFromTheRequiredTeamAndNameTheCode) {
    struct Case {
        const char* name;
        const TestSigningKey* key;
        std::string identifier;
        std::string team;
        std::string requirement;
        std::string expected;
    };
    // Replaces the 10 characters of kCodexTeam, the length of every team name used here, to get
    // the same requirement for another team.
    const std::string claudeRequirement =
        std::string(DesignatedRequirement::codex).replace(DesignatedRequirement::codex.find(kCodexTeam), 10, kClaudeTeam);
    // The seal itself is good, but the requirement names a team with no anchor, so no key can
    // vouch for it.
    const std::string unknownTeamRequirement =
        std::string(DesignatedRequirement::codex).replace(DesignatedRequirement::codex.find(kCodexTeam), 10, "ZZZZZZZZZZ");
    const std::vector<Case> cases = {
        {"another team's key", &claudeKey_, "com.openai.codex", kCodexTeam, kCodexRequirement,
         "SecStaticCodeCheckValidity: -67061"},
        {"a key of no anchor", &strangerKey_, "com.openai.codex", kCodexTeam, kCodexRequirement,
         "SecStaticCodeCheckValidity: -67061"},
        {"requirement names a team without anchor", &codexKey_, "com.openai.codex", kCodexTeam,
         unknownTeamRequirement, "SecStaticCodeCheckValidity: -67061"},
        {"another identifier", &codexKey_, "com.openai.codex.helper", kCodexTeam, kCodexRequirement,
         "SecStaticCodeCheckValidity: -67050"},
        {"another team named", &codexKey_, "com.openai.codex", kClaudeTeam, kCodexRequirement,
         "SecStaticCodeCheckValidity: -67050"},
        {"sealed without a team", &codexKey_, "com.openai.codex", "", kCodexRequirement,
         "SecCodeCopySigningInformation: 0"},
        {"requirement of another form", &codexKey_, "com.openai.codex", kCodexTeam,
         "identifier \"com.openai.codex\" and anchor apple", "SecRequirementCreateWithString: -67052"},
        {"requirement of the other team, its key", &claudeKey_, "com.openai.codex", kClaudeTeam,
         claudeRequirement, std::string(kClaudeTeam) + " hash"},
    };
    for (const auto& c : cases) {
        const testing::TempDirectory folder;
        const FixtureBundle bundle(folder.path());
        // The seal is made exactly as each case describes; only the requirement and the key decide
        // the outcome.
        ASSERT_EQ(bundle.seal(*c.key, c.identifier, c.team), 0) << c.name;
        auto expected = c.expected;
        // A " hash" ending marks a case that must pass; the real hash is only known once the
        // bundle is sealed.
        if (expected.ends_with(" hash")) {
            expected = c.team + " " + hashOfSeal(bundle.sealFile());
        }
        EXPECT_EQ(check(bundle.path(), c.requirement), expected) << c.name;
    }
}

TEST_F(SecurityCodeSignatureValidatorTest, PathsWithoutSealedCode) {
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    EXPECT_EQ(check(folder_.path() / "Missing.app"), "SecStaticCodeCreateWithPath: -67068");
    // The path is looked at before the requirement text.
    EXPECT_EQ(check(folder_.path() / "Missing.app", "anything"), "SecStaticCodeCreateWithPath: -67068");
    const auto fifo = folder_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO is refused as nothing at the path, not as an unsealed file.
    EXPECT_EQ(check(fifo), "SecStaticCodeCreateWithPath: -67068");
    // The bare helper outside any bundle exists but has no seal.
    EXPECT_EQ(check(fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app"),
              "SecStaticCodeCheckValidity: -67062");
    // A folder with no Contents/ exists but is not sealed.
    EXPECT_EQ(check(folder_.path()), "SecStaticCodeCheckValidity: -67062");
    // Without anchors nothing is trusted.
    EXPECT_EQ(outcome([&] {
                  // A validator with empty anchors refuses even the correctly sealed bundle, with
                  // the same status as an unknown key.
                  return SecurityCodeSignatureValidator(CodeSigningAnchors())
                      .validateCode(bundle_.path(), DesignatedRequirement::codex);
              }),
              "SecStaticCodeCheckValidity: -67061");
}

// Spawns a program held at its first instruction; kills and reaps it when done.
class HeldProcess {
public:
    // The process is held at its first instruction, so its pid and image stay fixed while a test
    // changes files around it.
    HeldProcess(const fs::path& program, const std::vector<std::string>& arguments)
        : pid_(platform::SuspendedProcessSpawner::spawnSuspended(program, arguments, {})) {}
    // Killing and reaping in the destructor keeps held processes from outliving the test and
    // leaves no zombie behind.
    ~HeldProcess() {
        if (pid_ > 0) {
            EXPECT_TRUE(platform::SuspendedProcessSpawner().killAndReap(pid_));
        }
    }
    // Copying is deleted so that one pid is never killed and reaped twice.
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_;
};

TEST_F(SecurityCodeSignatureValidatorTest, HeldProcessOfTheSealedExecutablePasses) {
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    const HeldProcess process(bundle_.executable(), {bundle_.executable().string(), "wait"});
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(process.pid(), kCodexRequirement); }),
              std::string(kCodexTeam) + " " + hashOfSeal(bundle_.sealFile()));
    // A valid process still fails when the requirement text is not of the accepted form.
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(process.pid(), "identifier \"x\""); }),
              "SecRequirementCreateWithString: -67052");
    // The bundle breaks while the process is held: the check follows the bundle.
    flipFirstByte(bundle_.contents() / "Resources" / "data.txt");
    // Running code reports the step SecCodeCheckValidity, where the static check reports
    // SecStaticCodeCheckValidity; the changed bundle gives the same status in both.
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(process.pid(), kCodexRequirement); }),
              "SecCodeCheckValidity: -67054");
}

TEST_F(SecurityCodeSignatureValidatorTest, ReplacedExecutableFailsEvenWhenResealed) {
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    const HeldProcess process(bundle_.executable(), {bundle_.executable().string(), "wait"});
    // Same bytes, new file; the bundle is sealed again around it, so only the running
    // image's identity tells them apart.
    const auto replacement = bundle_.path() / "replacement";
    // Copying and then renaming over the executable puts a new file with the same bytes at the
    // path, while the held process keeps running the old, now unlinked, file.
    fs::copy_file(bundle_.executable(), replacement);
    fs::rename(replacement, bundle_.executable());
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    // The resealed bundle passes the static check, so only the running image's identity can make
    // the next check fail.
    ASSERT_EQ(check(bundle_.path()), std::string(kCodexTeam) + " " + hashOfSeal(bundle_.sealFile()));
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(process.pid(), kCodexRequirement); }),
              "SecCodeCheckValidity: -67054");
}

TEST_F(SecurityCodeSignatureValidatorTest, ImageCoveredByAnotherFileAtTheSamePathFails) {
    // When rootMaySetUp returns false, the test ends with no assertions.
    if (!testing::rootMaySetUp("a bind mount")) {
        return;
    }
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    const auto other = folder_.path() / "other-image";
    fs::copy_file(bundle_.executable(), other);
    // The child runs the body and reports back, so the mount and the held process never reach this
    // test process.
    const auto result = testing::runInChild([&] {
        // A private mount namespace keeps the bind mount inside this child.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return;
        }
        // Started before the bind mount, so the image is the original executable file.
        const HeldProcess process(bundle_.executable(), {bundle_.executable().string(), "wait"});
        // The running image keeps its path and is not deleted, but the path now reaches
        // another file, and the bundle is sealed around that one.
        ASSERT_EQ(::mount(other.c_str(), bundle_.executable().c_str(), nullptr, MS_BIND, nullptr), 0);
        // Resealing reads the bound file at the executable's path, so the seal now matches that
        // file rather than the running image.
        ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
        ASSERT_EQ(check(bundle_.path()), std::string(kCodexTeam) + " " + hashOfSeal(bundle_.sealFile()));
        EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(process.pid(), kCodexRequirement); }),
                  "SecCodeCheckValidity: -67054");
    });
    EXPECT_TRUE(result.passed());
}

TEST_F(SecurityCodeSignatureValidatorTest, ProcessesOutsideASealedBundleOrGone) {
    const fs::path app = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app";
    {
        // Scoped so the process is killed and reaped before the zombie case below.
        const HeldProcess process(app, {app.string(), "wait"});
        EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(process.pid(), kCodexRequirement); }),
                  "SecCodeCheckValidity: -67062");
    }
    // Neither 0 nor -1 is the id of a single process; both are refused as no such process.
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(0, kCodexRequirement); }),
              "SecCodeCopyGuestWithAttributes: -67065");
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(-1, kCodexRequirement); }),
              "SecCodeCopyGuestWithAttributes: -67065");

    // A process that has ended (a zombie not yet reaped) has no image to check.
    ASSERT_EQ(bundle_.seal(codexKey_, "com.openai.codex", kCodexTeam), 0);
    const HeldProcess ended(bundle_.executable(), {bundle_.executable().string(), "exit", "0"});
    // Resuming lets the held program run to its exit.
    ASSERT_EQ(platform::SuspendedProcessSpawner::resume(ended.pid()), 0);
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping it, so the pid stays a zombie until HeldProcess's
    // destructor reaps it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(outcome([&] { return validator_.validateRunningCode(ended.pid(), kCodexRequirement); }),
              "SecCodeCopyGuestWithAttributes: -67065");
}

}  // namespace
}  // namespace morvanta
