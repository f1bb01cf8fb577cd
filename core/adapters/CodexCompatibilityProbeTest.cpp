/*
 * These tests run the compatibility probe end to end on sealed fixture bundles whose executable is
 * a fake Codex. A mode file in the bundle decides whether the fake writes the isolation evidence
 * ("evidence") or stays idle ("idle"). Each test uses a fresh base with a signature validator that
 * trusts only a key generated for the test. The tests check approval after evidence and refusal
 * after a timeout. They also check that no child process or launch lock is left, that one
 * throw-away profile is kept for each launch, and that nothing is created when no launch is needed
 * or allowed.
 */
#include "core/adapters/CodexCompatibilityProbe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::FixtureBundle;

constexpr const char* kTeam = "2DC432GLL2";

// A sealed Codex build outside the built-in list whose executable is the fake Codex; its
// mode file says whether it leaves the isolation evidence.
class CodexCompatibilityProbeTest : public ::testing::Test {
protected:
    // The validator anchors the test team on the newly generated public key, so only bundles
    // sealed with key_ pass.
    CodexCompatibilityProbeTest()
        : key_(testing::TestSigningKey::generate()),
          validator_(std::make_shared<SecurityCodeSignatureValidator>(
              CodeSigningAnchors(std::map<std::string, std::string>{{kTeam, key_.publicKey}}))) {
        // The probe only validates the application base and never creates it, so the fixture
        // creates it with mode 0700.
        fs::create_directory(base());
        fs::permissions(base(), fs::perms(0700));
    }

    fs::path base() const { return folder_.path() / "Morvanta"; }
    fs::path profiles() const { return base() / "CompatibilityChecks" / "Profiles"; }

    // The default version pair is outside the built-in list, so inspection gives unverifiedVersion
    // and check() has to launch.
    FixtureBundle bundle(const std::string& mode, const CodexVersionPair& version = {"27.0.1", "9001"},
                         const std::string& name = "ChatGPT.app") {
        FixtureBundle made(folder_.path(), name,
                           {{"CFBundleIdentifier", "com.openai.codex"},
                            {"CFBundleShortVersionString", version.marketingVersion},
                            {"CFBundleVersion", version.buildVersion},
                            {"CFBundleExecutable", "Codex"}},
                           "morvanta-fake-codex");
        made.addProgram("Resources/codex");
        std::ofstream(made.contents() / "Resources" / "fake-codex-mode") << mode << "\n";
        // Sealing comes after the mode file is written, so the mode file is covered by the seal.
        EXPECT_EQ(made.seal(key_, "com.openai.codex", kTeam), 0);
        return made;
    }

    CodexCompatibilityProbe probe(double timeout) const {
        return CodexCompatibilityProbe(base(), timeout, validator_, std::make_shared<MachOArchitectureInspector>());
    }

    std::vector<fs::path> throwAwayProfiles() const {
        std::vector<fs::path> found;
        // Returns an empty list when no check ever created the Profiles directory.
        if (fs::exists(profiles())) {
            for (const auto& entry : fs::directory_iterator(profiles())) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    static std::vector<std::string> launchJournals(const fs::path& profile) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(profile / "logs")) {
            // Only files prefixed "launch-" are counted, so other logs do not affect the count of
            // one journal per launch.
            if (entry.path().filename().string().starts_with("launch-")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    testing::TempDirectory folder_;
    testing::TestSigningKey key_;
    std::shared_ptr<SecurityCodeSignatureValidator> validator_;
};

TEST_F(CodexCompatibilityProbeTest, BuildThatUsesItsPrivateDirectoriesIsApproved) {
    const auto fixture = bundle("evidence");
    // Thirty seconds gives the fake time to create its evidence. The check returns as soon as the
    // evidence is there.
    const auto checker = probe(30);
    // The inspector reads the probe's own approval store, so its status matches what check() will
    // see.
    const CodexInstallation unapproved = CodexBundleInspector(validator_, std::make_shared<MachOArchitectureInspector>(),
                                                              checker.approvalStore())
                                             .inspect(fixture.path());
    ASSERT_EQ(unapproved.compatibilityStatus, CodexCompatibilityStatus::unverifiedVersion);

    const CodexInstallation approved = checker.check(unapproved);
    EXPECT_EQ(approved.compatibilityStatus, CodexCompatibilityStatus::locallyVerified);
    EXPECT_TRUE(checker.approvalStore().isApproved(unapproved));
    // No children left means the run was stopped and its process reaped before check() returned.
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());

    // The throw-away profile stays, with what the build wrote and the launch journal.
    const auto left = throwAwayProfiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(left[0] / "user-data" / "SingletonSocket"));
    EXPECT_TRUE(fs::exists(left[0] / "home" / ".codex" / "state.json"));
    EXPECT_EQ(launchJournals(left[0]).size(), 1u);
    // The launch lock has gone, so the run was confirmed and not just signalled.
    EXPECT_FALSE(fs::exists(left[0] / ".launch.lock"));

    // Approved now: a second check launches nothing.
    EXPECT_EQ(checker.check(approved), approved);
    EXPECT_EQ(throwAwayProfiles().size(), 1u);
}

TEST_F(CodexCompatibilityProbeTest, BuildWithoutEvidenceIsStoppedAndNotApproved) {
    const auto fixture = bundle("idle");
    // With 0.3 the fake is polled a few times before the timeout. With 0.0 the wait fails without
    // polling, but the build is still launched and stopped.
    for (const double timeout : {0.3, 0.0}) {
        SCOPED_TRACE(timeout);
        const auto checker = probe(timeout);
        const CodexInstallation unapproved =
            CodexBundleInspector(validator_, std::make_shared<MachOArchitectureInspector>(), checker.approvalStore())
                .inspect(fixture.path());
        EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)checker.check(unapproved); }),
                  "Codex compatibility check failed: Codex did not create isolated profile evidence before the "
                  "timeout.");
        EXPECT_TRUE(testing::childrenOfThisProcess().empty());
        // No approval file at all, so a failed check writes nothing to the store.
        EXPECT_FALSE(fs::exists(checker.approvalStore().fileURL()));
    }
    // Both checks launched the build once, each in a profile of its own.
    const auto left = throwAwayProfiles();
    // One profile per check, since each profile uses a random UUID and is kept after failure too.
    ASSERT_EQ(left.size(), 2u);
    for (const auto& profile : left) {
        EXPECT_EQ(launchJournals(profile).size(), 1u);
        EXPECT_FALSE(fs::exists(profile / ".launch.lock"));
    }
}

TEST_F(CodexCompatibilityProbeTest, NothingIsCreatedWhenNoLaunchIsNeededOrAllowed) {
    const auto checker = probe(5);
    const auto inspector =
        CodexBundleInspector(validator_, std::make_shared<MachOArchitectureInspector>(), checker.approvalStore());

    // A built-in build is returned after one inspection.
    const auto builtIn = inspector.inspect(bundle("evidence", {"26.903.61454", "8378"}, "Built-in.app").path());
    EXPECT_EQ(checker.check(builtIn), builtIn);
    EXPECT_FALSE(fs::exists(base() / "CompatibilityChecks"));

    const auto fixture = bundle("evidence");
    auto stale = inspector.inspect(fixture.path());
    // A forty-character hash the bundle does not have. The first inspection in check() differs
    // from this and throws before any directory exists.
    stale.codeDirectoryHash = std::string(40, 'f');
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)checker.check(stale); }),
              "The Codex installation changed after the launch plan was created.");
    EXPECT_FALSE(fs::exists(base() / "CompatibilityChecks"));

    // The checks folder is made only inside an existing application base.
    const auto current = inspector.inspect(fixture.path());
    fs::remove_all(base());
    // rfind at position 0 checks only the message prefix, because the rest names the base path.
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)checker.check(current); }).rfind(
                  "Unsafe profile base: ", 0),
              0u);
    // The base stays missing, so validateBase refuses it rather than creating it.
    EXPECT_FALSE(fs::exists(base()));
}

}  // namespace
}  // namespace morvanta
