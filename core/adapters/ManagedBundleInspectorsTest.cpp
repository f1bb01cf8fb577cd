/*
 * Runs every application row through two tests. In the first, a fixture bundle is sealed with a
 * freshly generated key and validated for real against anchors that trust only that key for the
 * row's team. In the second, a fake validator lets the shared rejection paths be driven one at a
 * time on the same bundle. The row table ties each inspector class to the identifier, team,
 * designated requirement and default path it must enforce, so adding one row covers a new
 * application in both tests.
 */
#include "core/adapters/ManagedBundleInspectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/FakeCodeSignatureValidator.h"
#include "core/adapters/MachOArchitectureInspector.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::FixtureBundle;

// One row per application without a backend.
struct Application {
    const char* bundleName;
    std::string bundleIdentifier;
    std::string team;
    std::string_view requirement;
    std::string fallbackName;
    fs::path defaultBundle;
    // Builds the row's inspector with the given validator and a fresh Mach-O reader, so each test
    // chooses real or fake signing.
    std::function<std::unique_ptr<CodexInspecting>(std::shared_ptr<const CodeSignatureValidating>)> make;
};

std::vector<Application> applications() {
    const auto arch = [] { return std::make_shared<MachOArchitectureInspector>(); };
    return {
        {"Claude.app", "com.anthropic.claudefordesktop", "Q6L2SF6YDW", DesignatedRequirement::claudeDesktop,
         "Claude", ClaudeBundleInspector::defaultBundleURL(),
         [=](auto v) { return std::make_unique<ClaudeBundleInspector>(v, arch()); }},
        {"Google Chrome.app", "com.google.Chrome", "EQHXZ8M8AV", DesignatedRequirement::googleChrome, "Chrome",
         ChromeBundleInspector::defaultBundleURL(),
         [=](auto v) { return std::make_unique<ChromeBundleInspector>(v, arch()); }},
        {"ZCode.app", "dev.zcode.app", "8A5X4JJ39T", DesignatedRequirement::zcode, "ZCode",
         ZCodeBundleInspector::defaultBundleURL(),
         [=](auto v) { return std::make_unique<ZCodeBundleInspector>(v, arch()); }},
    };
}

// Has no display-name keys, so the inspector falls back to the row's fallback name; "Main" matches
// the executable path checked below.
FixtureBundle::Plist plistOf(const Application& app) {
    return {{"CFBundleIdentifier", app.bundleIdentifier},
            {"CFBundleShortVersionString", "3.1"},
            {"CFBundleVersion", "310"},
            {"CFBundleExecutable", "Main"}};
}

TEST(ManagedBundleInspectors, SealedBundleIsVerifiedWithTheExecutableAsBackend) {
    for (const auto& app : applications()) {
        SCOPED_TRACE(app.bundleName);
        testing::TempDirectory folder;
        const auto key = testing::TestSigningKey::generate();
        FixtureBundle bundle(folder.path(), app.bundleName, plistOf(app));
        // seal returns 0 on success, signing with the row's identifier and team.
        ASSERT_EQ(bundle.seal(key, app.bundleIdentifier, app.team), 0);
        // The anchors trust only the freshly generated key, and only for the row's team, so this
        // is a real signature check.
        const auto validator =
            std::make_shared<SecurityCodeSignatureValidator>(CodeSigningAnchors(std::map<std::string, std::string>{{app.team, key.publicKey}}));

        const CodexInstallation installation = app.make(validator)->inspect(bundle.path());
        EXPECT_EQ(installation.compatibilityStatus, CodexCompatibilityStatus::verified);
        EXPECT_EQ(installation.bundleIdentifier, app.bundleIdentifier);
        EXPECT_EQ(installation.displayName, app.fallbackName);
        EXPECT_EQ(installation.executableURL, bundle.path() / "Contents/MacOS/Main");
        EXPECT_EQ(installation.backendURL, installation.executableURL);
        EXPECT_EQ(installation.backendIdentity, installation.executableIdentity);
        EXPECT_EQ(installation.signingTeamIdentifier, app.team);
        // Validating directly with the row's requirement must give the same hash, which ties the
        // inspector to that requirement.
        EXPECT_EQ(installation.codeDirectoryHash,
                  validator->validateCode(bundle.path(), app.requirement).codeDirectoryHash);
        EXPECT_EQ(app.defaultBundle, fs::path("/Applications") / app.bundleName);
    }
}

TEST(ManagedBundleInspectors, MembersAndIdentifiersAreCheckedLikeCodex) {
    for (const auto& app : applications()) {
        SCOPED_TRACE(app.bundleName);
        testing::TempDirectory folder;
        const auto validator = std::make_shared<FakeCodeSignatureValidator>();
        // The fake reports the expected team for every call, so each check below fails only for
        // the reason it sets up.
        validator->setDefaultOutcome(CodeSignatureIdentity{app.team, "ab"});
        const auto inspector = app.make(validator);
        FixtureBundle bundle(folder.path(), app.bundleName, plistOf(app));
        const auto failure = [&] {
            return testing::thrownMessage<MorvantaCoreError>([&] { (void)inspector->inspect(bundle.path()); });
        };

        auto plist = plistOf(app);
        plist["CFBundleIdentifier"] = app.bundleIdentifier;
        std::transform(plist["CFBundleIdentifier"].begin(), plist["CFBundleIdentifier"].end(),
                       plist["CFBundleIdentifier"].begin(), [](unsigned char c) { return std::toupper(c); });
        bundle.writeInfoPlist(plist);
        // The identifier comparison is case-sensitive, and the message quotes the identifier
        // exactly as the plist has it.
        EXPECT_EQ(failure(), "Unsupported bundle identifier: " + plist["CFBundleIdentifier"] + ".");

        plist = plistOf(app);
        // An empty CFBundleDisplayName is kept as it is: neither CFBundleName nor the fallback
        // name replaces it.
        plist["CFBundleDisplayName"] = "";
        plist["CFBundleName"] = "Named";
        bundle.writeInfoPlist(plist);
        EXPECT_EQ(inspector->inspect(bundle.path()).displayName, "");

        fs::remove(bundle.executable());
        // The message names the full path of the missing executable.
        EXPECT_EQ(failure(), "Missing bundle executable: " + bundle.executable().string() + ".");

        // The executable is still gone, yet the team error is the one reported, so the team is
        // checked ahead of the executable.
        validator->setDefaultOutcome(CodeSignatureIdentity{"2DC432GLL2", "ab"});
        EXPECT_EQ(failure(), "Untrusted Codex code signature: unexpected team identifier 2DC432GLL2.");
        // The team travels as data beside the message, for the words the user reads.
        try {
            (void)inspector->inspect(bundle.path());
            ADD_FAILURE() << "nothing thrown";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.sealFinding(), (SealFinding{SealFinding::Kind::sealedByAnotherTeam, "2DC432GLL2"}));
        }
        // Every validation, whether it passed or failed, received the row's designated
        // requirement.
        for (const auto& call : validator->calls()) {
            EXPECT_EQ(call.requirement, app.requirement);
        }
    }
}

}  // namespace
}  // namespace morvanta
