/*
 * Checks the status table's raw texts, its approval rule and JSON decoding. It also checks that
 * each of the thirteen record fields can break equality on its own, and what shape the record's
 * JSON form takes. sample() builds the baseline record that the equality and encoding tests vary
 * or read.
 */
#include "core/foundation/CodexInstallation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {
namespace {

// Both identities start with 1 and differ after that. The encoding test's backend inode of 5 is
// the second value of {1, 5, 6, 7}.
CodexInstallation sample() {
    return CodexInstallation{
        .bundleURL = "/Applications/Codex.app",
        .displayName = "Codex",
        .bundleIdentifier = "com.openai.codex",
        .marketingVersion = "1.2.3",
        .buildVersion = "456",
        .executableURL = "/Applications/Codex.app/Contents/MacOS/Codex",
        .backendURL = "/Applications/Codex.app/Contents/Resources/codex",
        .architectures = {"arm64", "x86_64"},
        .signingTeamIdentifier = "2DC432GLL2",
        .codeDirectoryHash = "00ff",
        .compatibilityStatus = CodexCompatibilityStatus::verified,
        .executableIdentity = {1, 2, 3, 4},
        .backendIdentity = {1, 5, 6, 7},
    };
}

TEST(CodexInstallationTest, CompatibilityStatusRawValuesAndApproval) {
    struct Case {
        CodexCompatibilityStatus status;
        std::string_view raw;
        bool approved;
    };
    // Each case checks all four paths for one status: to text, from text, approval and JSON
    // decoding.
    for (const auto& c : {Case{CodexCompatibilityStatus::verified, "verified", true},
                          Case{CodexCompatibilityStatus::locallyVerified, "locallyVerified", true},
                          Case{CodexCompatibilityStatus::unverifiedVersion, "unverifiedVersion", false}}) {
        EXPECT_EQ(toRaw(c.status), c.raw);
        EXPECT_EQ(codexCompatibilityStatusFromRaw(c.raw), c.status);
        EXPECT_EQ(isLaunchApproved(c.status), c.approved);
        EXPECT_EQ(nlohmann::json(c.raw).get<CodexCompatibilityStatus>(), c.status);
    }
    // Changing only the first letter's case fails both lookups. The raw lookup gives no value, and
    // JSON decoding throws DecodingError rather than falling back to a default.
    EXPECT_FALSE(codexCompatibilityStatusFromRaw("LocallyVerified"));
    EXPECT_THROW((void)nlohmann::json("LocallyVerified").get<CodexCompatibilityStatus>(),
                 DecodingError);
}

TEST(CodexInstallationTest, EveryFieldTakesPartInEquality) {
    const auto base = sample();
    EXPECT_EQ(base, sample());
    // Thirteen copies of the baseline, each with exactly one field changed. If operator== leaves a
    // field out, the failure message prints that copy's index.
    std::vector<CodexInstallation> changed(13, base);
    changed[0].bundleURL = "/Applications/Codex.app/";  // no path normalisation
    changed[1].displayName = "Codex ";
    changed[2].bundleIdentifier = "com.openai.Codex";
    changed[3].marketingVersion = "1.2.4";
    changed[4].buildVersion = "457";
    // A doubled separator counts as a different text even though it names the same file.
    changed[5].executableURL = "/Applications/Codex.app/Contents/MacOS//Codex";
    // Making the backend equal to the executable, the form used by applications without a backend,
    // still counts as a change.
    changed[6].backendURL = base.executableURL;
    // The same names in another order differ, because architectures compare as ordered lists.
    changed[7].architectures = {"x86_64", "arm64"};
    changed[8].signingTeamIdentifier = "Q6L2SF6YDW";
    changed[9].codeDirectoryHash = "00fe";
    changed[10].compatibilityStatus = CodexCompatibilityStatus::locallyVerified;
    changed[11].executableIdentity.size = 4;
    changed[12].backendIdentity.modifiedAtSeconds = 8;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], base) << "field " << i;
    }
}

TEST(CodexInstallationTest, EncodesTheThirteenFields) {
    const nlohmann::json json = sample();
    // Thirteen keys shows that no field is dropped or added. The spot checks cover a path, the
    // status text, an array and a nested identity.
    EXPECT_EQ(json.size(), 13U);
    EXPECT_EQ(json.at("bundleURL"), "/Applications/Codex.app");
    EXPECT_EQ(json.at("compatibilityStatus"), "verified");
    EXPECT_EQ(json.at("architectures"), nlohmann::json({"arm64", "x86_64"}));
    EXPECT_EQ(json.at("backendIdentity").at("inode"), 5);
}

}  // namespace
}  // namespace morvanta
