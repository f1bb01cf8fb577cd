/*
 * Tests signedBundleResources against a fixture Morvanta.app built in a temporary folder with its
 * own signing key and anchor. The fixture holds the guardian and Xray programs and is unsealed
 * until a test seals it. Each case runs both programs from chosen paths, captures their live
 * identities and asks whether the route may be confirmed. Only the properly sealed bundle must
 * pass; every listed tamper, and a missing seal, must answer false, and an unsafe program must
 * raise the sidecar's own error.
 */
#include "core/adapters/SignedBundleResources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/MainBundle.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// The only team the validator has an anchor for; sealing under any other team or none cannot be
// confirmed.
constexpr const char* kTeam = "MV7T3AM001";
const std::string kIdentifier(kMainBundleIdentifier);

// Morvanta's bundle as the build lays it out, with the guardian and Xray among its resources
// (stand-ins that wait until they are killed), sealed or not as each case wants.
class SignedBundleResourcesTest : public ::testing::Test {
protected:
    // The validator trusts exactly one team, mapped to this fixture's freshly generated key.
    SignedBundleResourcesTest()
        : key_(testing::TestSigningKey::generate()),
          signatures_(CodeSigningAnchors({{kTeam, key_.publicKey}})),
          bundle_(folder_.path(), "Morvanta.app", plist(kIdentifier)) {
        // Both programs are added unsealed, so each test decides whether and how the bundle is
        // sealed.
        bundle_.addProgram("Resources/morvanta-xray-guardian");
        bundle_.addProgram("Resources/xray");
    }

    static testing::FixtureBundle::Plist plist(const std::string& identifier) {
        return {{"CFBundleIdentifier", identifier},
                {"CFBundleExecutable", "Morvanta"},
                {"CFBundleShortVersionString", "1.0"},
                {"CFBundleVersion", "1"}};
    }
    [[nodiscard]] fs::path resource(const std::string& name) const {
        return bundle_.contents() / "Resources" / name;
    }

    // Runs the guardian and Xray at these paths and asks about them.
    bool verify(const fs::path& guardianProgram, const fs::path& xrayProgram) const {
        const testing::TestProcess guardianProcess(guardianProgram, {"wait"});
        const testing::TestProcess xrayProcess(xrayProgram, {"wait"});
        const auto guardian = LiveProcessIdentity::capture(guardianProcess.pid());
        const auto xray = LiveProcessIdentity::capture(xrayProcess.pid());
        // A failed capture is reported as a test failure, so a false answer caused by a process
        // that could not be inspected is not mistaken for a rejection.
        EXPECT_TRUE(guardian && xray);
        return guardian && xray && signedBundleResources(*guardian, *xray, signatures_);
    }
    bool verify() const { return verify(resource("morvanta-xray-guardian"), resource("xray")); }

    // Declared before bundle_, so the folder exists when the bundle's constructor uses its path.
    testing::TempDirectory folder_;
    testing::TestSigningKey key_;
    SecurityCodeSignatureValidator signatures_;
    testing::FixtureBundle bundle_;
};

TEST_F(SignedBundleResourcesTest, OurSealedBundlesProgramsAreConfirmed) {
    // seal returns 0 on success; the test stops if the fixture could not be sealed.
    ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0);
    EXPECT_TRUE(verify());
}

// No seal is made, as in a build from source.
TEST_F(SignedBundleResourcesTest, ABuildFromSourceHasNoSealAndIsNotConfirmed) {
    EXPECT_FALSE(verify());
}

TEST_F(SignedBundleResourcesTest, EverythingElseIsNotConfirmed) {
    const testing::TestSigningKey stranger = testing::TestSigningKey::generate();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<bool()> verified;
    };
    const std::vector<Case> cases = {
        {"sealed without a team", [&] { ASSERT_EQ(bundle_.seal(key_, kIdentifier, ""), 0); },
         [&] { return verify(); }},
        {"sealed by a team without an anchor",
         [&] { ASSERT_EQ(bundle_.seal(stranger, kIdentifier, "OTHERTEAM1"), 0); },
         [&] { return verify(); }},
        {"sealed under another identifier",
         [&] { ASSERT_EQ(bundle_.seal(key_, "io.example.other", kTeam), 0); },
         [&] { return verify(); }},
        {"a bundle of another identifier",
         [&] {
             // The plist is changed before sealing, so the seal covers it and only the bundle's
             // own identifier is wrong.
             bundle_.writeInfoPlist(plist("io.example.other"));
             ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0);
         },
         [&] { return verify(); }},
        {"Xray changed after the seal",
         [&] {
             ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0);
             // Appending after sealing leaves Xray's bytes different from those the seal lists.
             std::ofstream(resource("xray"), std::ios::app) << "tail";
         },
         [&] { return verify(); }},
        {"a file added after the seal",
         [&] {
             ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0);
             // The new file is not listed by the seal, which must list every current file.
             std::ofstream(resource("extra")) << "x";
         },
         [&] { return verify(); }},
        {"Xray running from outside the bundle",
         [&] {
             ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0);
             // The copy has the sealed bytes but runs from a path the seal does not list.
             fs::copy_file(resource("xray"), folder_.path() / "xray");
         },
         [&] { return verify(resource("morvanta-xray-guardian"), folder_.path() / "xray"); }},
        {"the guardian's and Xray's files swapped",
         [&] { ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0); },
         [&] { return verify(resource("xray"), resource("morvanta-xray-guardian")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same unsealed bundle: the seal, the extra file and the
        // outside copy are removed, the plist is rewritten and Xray is written again, which also
        // drops the tail appended by an earlier case.
        fs::remove_all(bundle_.contents() / "_CodeSignature");
        fs::remove(resource("extra"));
        fs::remove(folder_.path() / "xray");
        bundle_.writeInfoPlist(plist(kIdentifier));
        bundle_.addProgram("Resources/xray");
        c.prepare();
        EXPECT_FALSE(c.verified());
    }
}

TEST_F(SignedBundleResourcesTest, AnUnsafeProgramIsReportedAsTheSidecarReportsIt) {
    ASSERT_EQ(bundle_.seal(key_, kIdentifier, kTeam), 0);
    // Mode 0775 makes the file group-writable without changing its bytes, so the seal still holds
    // and only validateBinary can object.
    fs::permissions(resource("xray"), fs::perms(0775));  // the seal covers bytes, not modes
    try {
        (void)verify();
        // Reached only if no error was thrown.
        ADD_FAILURE() << "no error";
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error, MorvantaCoreError::xrayUnavailable());
    }
}

}  // namespace
}  // namespace morvanta
