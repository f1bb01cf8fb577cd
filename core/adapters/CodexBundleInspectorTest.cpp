/*
 * Tests for CodexBundleInspector that run it over real bundles built in a temporary folder. The
 * first fixture seals bundles with a fresh key that a SecurityCodeSignatureValidator trusts for
 * the team, and points an approval store at the same folder, so the tests cover the whole path:
 * signature, Info.plist, members, version list and approvals. The second fixture sets the
 * signature answer through a fake validator and uses no store, so each case fails at the member
 * step it changes. Failures are compared by their full MorvantaCoreError message text.
 */
#include "core/adapters/CodexBundleInspector.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/FakeCodeSignatureValidator.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/adapters/DesignatedRequirement.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::FixtureBundle;

// Equal to CodexBundleInspector::expectedTeamIdentifier; the validator anchors and every fake
// outcome use it, so the team check passes unless a case swaps it.
constexpr const char* kTeam = "2DC432GLL2";

// A complete Info.plist for the expected identifier; cases erase or overwrite keys in it to reach
// one failure at a time.
FixtureBundle::Plist codexPlist(const std::string& marketing, const std::string& build) {
    return {{"CFBundleIdentifier", "com.openai.codex"},
            {"CFBundleShortVersionString", marketing},
            {"CFBundleVersion", build},
            {"CFBundleExecutable", "Codex"},
            {"CFBundleName", "Codex Desktop"}};
}

// Uses lstat, so a link is described itself and not its target; the inspector's member identities
// are compared against this.
FileIdentity identityOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return SecureFileSystem::identityOf(info);
}

// Real bundles sealed with a test key that the validator trusts for the Codex team.
class CodexBundleInspectorTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so folder_ exists before store_ and inspector_ use
    // its path. The base and the default base are the same directory, so approve may create it.
    // The inspector keeps its own copy of store_, but a store holds only paths and reads the file
    // on every query, so approvals written through store_ are seen by inspector_.
    CodexBundleInspectorTest()
        : key_(testing::TestSigningKey::generate()),
          validator_(std::make_shared<SecurityCodeSignatureValidator>(
              CodeSigningAnchors({{kTeam, key_.publicKey}}))),
          store_(folder_.path() / "Morvanta", folder_.path() / "Morvanta"),
          inspector_(validator_, std::make_shared<MachOArchitectureInspector>(), store_) {
        // Only the Applications folder is created; the Morvanta base stays missing until a test
        // approves a build or corrupts the file.
        fs::create_directories(folder_.path() / "Applications");
    }

    // Places the backend at the first location the inspector tries, Contents/Resources/codex, and
    // seals with key_, the only key the validator trusts.
    FixtureBundle sealedBundle(const std::string& marketing, const std::string& build) {
        FixtureBundle bundle(folder_.path() / "Applications", "ChatGPT.app", codexPlist(marketing, build));
        bundle.addProgram("Resources/codex");
        EXPECT_EQ(bundle.seal(key_, "com.openai.codex", kTeam), 0);
        return bundle;
    }

    // The mode is set to 0600 so the file passes the private-file checks and fails only when
    // decoded as JSON.
    void corruptApprovalFile() const {
        fs::create_directories(store_.baseDirectory());
        std::ofstream(store_.fileURL()) << "{";
        fs::permissions(store_.fileURL(), fs::perms(0600));
    }

    testing::TempDirectory folder_;
    testing::TestSigningKey key_;
    std::shared_ptr<SecurityCodeSignatureValidator> validator_;
    CodexCompatibilityApprovalStore store_;
    CodexBundleInspector inspector_;
};

// The approval file is corrupt, and the inspection still succeeds, which shows that approvals are
// never read for a build on the built-in list.
TEST_F(CodexBundleInspectorTest, BuiltInBuildIsVerifiedWithoutReadingApprovals) {
    const auto bundle = sealedBundle("26.903.61454", "8378");
    corruptApprovalFile();

    const CodexInstallation installation = inspector_.inspect(bundle.path());
    EXPECT_EQ(installation.compatibilityStatus, CodexCompatibilityStatus::verified);
    EXPECT_EQ(installation.bundleURL, bundle.path());
    EXPECT_EQ(installation.displayName, "Codex Desktop");
    EXPECT_EQ(installation.bundleIdentifier, "com.openai.codex");
    EXPECT_EQ(installation.executableURL, bundle.path() / "Contents/MacOS/Codex");
    EXPECT_EQ(installation.backendURL, bundle.path() / "Contents/Resources/codex");
    EXPECT_FALSE(installation.architectures.empty());
    EXPECT_EQ(installation.signingTeamIdentifier, kTeam);
    EXPECT_EQ(installation.codeDirectoryHash,
              validator_->validateCode(bundle.path(), DesignatedRequirement::codex).codeDirectoryHash);
    EXPECT_EQ(installation.executableIdentity, identityOf(installation.executableURL));
    EXPECT_EQ(installation.backendIdentity, identityOf(installation.backendURL));
}

// The marketing version of the current built-in build combined with build 8379 is not on the list,
// because both texts must match one pair.
TEST_F(CodexBundleInspectorTest, BothVersionTextsMustMatchABuiltInBuild) {
    EXPECT_EQ(inspector_.inspect(sealedBundle("26.903.61454", "8379").path()).compatibilityStatus,
              CodexCompatibilityStatus::unverifiedVersion);
    EXPECT_TRUE(CodexBundleInspector::verifiedVersionPairs().contains({"26.901.51231", "8109"}));
    EXPECT_EQ(CodexBundleInspector::verifiedVersionPairs().size(), 2u);
}

// A version outside the list is unverifiedVersion until an approval matches all five fields.
TEST_F(CodexBundleInspectorTest, BuildOutsideTheListNeedsAMatchingApproval) {
    const auto bundle = sealedBundle("27.1.0", "9000");
    const CodexInstallation unapproved = inspector_.inspect(bundle.path());
    EXPECT_EQ(unapproved.compatibilityStatus, CodexCompatibilityStatus::unverifiedVersion);

    // This approval differs only in its code directory hash (40 zeros), so matches rejects it.
    auto otherHash = unapproved;
    otherHash.codeDirectoryHash = std::string(40, '0');
    store_.approve(otherHash);
    EXPECT_EQ(inspector_.inspect(bundle.path()).compatibilityStatus, CodexCompatibilityStatus::unverifiedVersion);

    // approve removes any earlier approval with the same identifier and version pair, so this
    // replaces the zero-hash entry rather than adding to it.
    store_.approve(unapproved);
    const CodexInstallation approved = inspector_.inspect(bundle.path());
    EXPECT_EQ(approved.compatibilityStatus, CodexCompatibilityStatus::locallyVerified);
    // The approved result differs from the unapproved one only in its status.
    auto sameButStatus = approved;
    sameButStatus.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    EXPECT_EQ(sameButStatus, unapproved);

    // Once approvals are needed, an unreadable file makes the inspection throw instead of counting
    // as "not approved".
    corruptApprovalFile();
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)inspector_.inspect(bundle.path()); }),
              "Could not save Codex compatibility approval: invalid approval file.");
}

// A trailing slash and a ".." are standardized away without touching the disk. A link anywhere in
// the parents makes the path unsafe, and a link as the bundle itself reads as not found.
TEST_F(CodexBundleInspectorTest, PathIsStandardizedButNeverResolved) {
    const auto bundle = sealedBundle("26.901.51231", "8109");
    for (const std::string& given : {bundle.path().string() + "/",
                                     (folder_.path() / "Applications/../Applications/ChatGPT.app").string()}) {
        EXPECT_EQ(inspector_.inspect(given).bundleURL, bundle.path()) << given;
    }
    fs::create_directory_symlink(folder_.path() / "Applications", folder_.path() / "Linked");
    const fs::path throughLink = folder_.path() / "Linked" / "ChatGPT.app";
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { (void)inspector_.inspect(throughLink); }),
              "Unsafe bundle member: " + throughLink.string() + ".");
    fs::create_directory_symlink(bundle.path(), folder_.path() / "Codex.app");
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>(
                  [&] { (void)inspector_.inspect(folder_.path() / "Codex.app"); }),
              "Codex bundle not found at " + (folder_.path() / "Codex.app").string() + ".");
}

// The bundle is sealed with a key the validator does not trust, and Info.plist is then overwritten
// with garbage. The error names the signature, so the signature is checked before Info.plist is
// parsed.
TEST_F(CodexBundleInspectorTest, ForeignSealFailsBeforeTheInfoPlistIsRead) {
    FixtureBundle bundle(folder_.path() / "Applications", "ChatGPT.app", codexPlist("1", "1"));
    ASSERT_EQ(bundle.seal(testing::TestSigningKey::generate(), "com.openai.codex", kTeam), 0);
    std::ofstream(bundle.contents() / "Info.plist") << "not a property list";
    const auto message =
        testing::thrownMessage<MorvantaCoreError>([&] { (void)inspector_.inspect(bundle.path()); });
    EXPECT_TRUE(message.starts_with("Untrusted Codex code signature: ")) << message;
}

// Member-level cases: the validator's answer is set, so each case reaches its own step
// however the bundle was changed.
class CodexBundleMembersTest : public ::testing::Test {
protected:
    // Any bundle now gets the expected team and hash "ab12", so whatever a case changes on disk,
    // the signature step passes.
    CodexBundleMembersTest() {
        validator_->setDefaultOutcome(CodeSignatureIdentity{kTeam, "ab12"});
    }

    // With no approval store, a build outside the list ends as unverifiedVersion without any file
    // being read.
    std::string inspectFailure(const fs::path& path) const {
        const CodexBundleInspector inspector(validator_, std::make_shared<MachOArchitectureInspector>(),
                                             std::nullopt);
        return testing::thrownMessage<MorvantaCoreError>([&] { (void)inspector.inspect(path); });
    }

    testing::TempDirectory folder_;
    std::shared_ptr<FakeCodeSignatureValidator> validator_ = std::make_shared<FakeCodeSignatureValidator>();
};

// Each case edits a freshly built bundle so that exactly one check fails. The message shows which
// step failed and which path or key it names.
TEST_F(CodexBundleMembersTest, EachStepGivesItsMessage) {
    const fs::path bundlePath = folder_.path() / "ChatGPT.app";
    const fs::path resources = bundlePath / "Contents/Resources";
    struct Case {
        const char* name;
        std::function<void(FixtureBundle&)> change;
        std::string expected;
    };
    // "no identifier" yields an empty identifier in the message. "no backend at either place"
    // names the command-line bundle path, the second place tried. A directory at the first place
    // is refused even when the second place holds a program, so a non-file there is not skipped
    // over.
    const std::vector<Case> cases = {
        {"other team returned",
         [&](FixtureBundle&) { validator_->setDefaultOutcome(CodeSignatureIdentity{"Q6L2SF6YDW", "ab12"}); },
         "Untrusted Codex code signature: unexpected team identifier Q6L2SF6YDW."},
        {"no identifier",
         [](FixtureBundle& b) {
             auto plist = codexPlist("1", "1");
             plist.erase("CFBundleIdentifier");
             b.writeInfoPlist(plist);
         },
         "Unsupported bundle identifier: ."},
        {"empty build version",
         [](FixtureBundle& b) { b.writeInfoPlist(codexPlist("1", "")); },
         "Missing bundle version value: CFBundleVersion."},
        {"no executable key",
         [](FixtureBundle& b) {
             auto plist = codexPlist("1", "1");
             plist.erase("CFBundleExecutable");
             b.writeInfoPlist(plist);
         },
         "Missing bundle executable: CFBundleExecutable."},
        {"executable missing", [](FixtureBundle& b) { fs::remove(b.executable()); },
         "Missing bundle executable: " + (bundlePath / "Contents/MacOS/Codex").string() + "."},
        {"executable not executable",
         [](FixtureBundle& b) { fs::permissions(b.executable(), fs::perms(0644)); },
         "Bundle member is not executable: " + (bundlePath / "Contents/MacOS/Codex").string() + "."},
        {"no backend at either place", [&](FixtureBundle&) { fs::remove(resources / "codex"); },
         "Missing Codex backend: " + (resources / "codex-cli/CodexCLI.app/Contents/MacOS/codex").string() + "."},
        {"directory where the backend should be",
         [&](FixtureBundle& b) {
             fs::remove(resources / "codex");
             fs::create_directory(resources / "codex");
             b.addProgram("Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
         },
         "Unsafe bundle member: " + (resources / "codex").string() + "."},
        {"linked backend",
         [&](FixtureBundle& b) {
             fs::remove(resources / "codex");
             fs::create_symlink(b.executable(), resources / "codex");
         },
         "Unsafe bundle member: " + (resources / "codex").string() + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bundle is rebuilt for every case, and the validator is reset because the first case
        // changes its outcome.
        fs::remove_all(bundlePath);
        validator_->setDefaultOutcome(CodeSignatureIdentity{kTeam, "ab12"});
        FixtureBundle bundle(folder_.path(), "ChatGPT.app", codexPlist("1", "1"));
        bundle.addProgram("Resources/codex");
        c.change(bundle);
        EXPECT_EQ(inspectFailure(bundlePath), c.expected);
    }
    // With the bundle directory gone, the first failure is "not found", before any signature or
    // plist work.
    fs::remove_all(bundlePath);
    EXPECT_EQ(inspectFailure(bundlePath), "Codex bundle not found at " + bundlePath.string() + ".");
    EXPECT_EQ(CodexBundleInspector::defaultBundleURL(), fs::path("/Applications/ChatGPT.app"));
}

// The display name is CFBundleDisplayName whenever that key exists, even when it is empty, then
// CFBundleName, then "Codex". The backend exists only inside the command-line bundle, so it is
// found at the second place.
TEST_F(CodexBundleMembersTest, BackendFromTheCommandLineBundleAndDisplayNameFallbacks) {
    struct Case {
        std::optional<std::string> displayName;
        std::optional<std::string> name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "Named", ""},
        {"Shown", "Named", "Shown"},
        {std::nullopt, "Named", "Named"},
        {std::nullopt, std::nullopt, "Codex"},
    };
    // Versions "1" and "1" are not on the list and there is no store, so every case expects
    // unverifiedVersion.
    for (const auto& c : cases) {
        fs::remove_all(folder_.path() / "ChatGPT.app");
        auto plist = codexPlist("1", "1");
        plist.erase("CFBundleName");
        if (c.displayName) {
            plist["CFBundleDisplayName"] = *c.displayName;
        }
        if (c.name) {
            plist["CFBundleName"] = *c.name;
        }
        FixtureBundle bundle(folder_.path(), "ChatGPT.app", plist);
        bundle.addProgram("Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
        const CodexBundleInspector inspector(validator_, std::make_shared<MachOArchitectureInspector>(),
                                             std::nullopt);
        const auto installation = inspector.inspect(bundle.path());
        EXPECT_EQ(installation.displayName, c.expected);
        EXPECT_EQ(installation.backendURL,
                  bundle.path() / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
        EXPECT_EQ(installation.compatibilityStatus, CodexCompatibilityStatus::unverifiedVersion);
    }
}

}  // namespace
}  // namespace morvanta
