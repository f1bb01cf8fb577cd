/*
 * Checks the error type's full case list and its identifier type. One table gives each factory
 * call with its expected code and English message. The first test walks that table to check the
 * kind index, code, description, `what()` text, that codes are unique and which cases carry a
 * payload. Later tests cover payload formatting at the edges and equality, which weighs case and
 * payload even where the message ignores the payload. The last two tests check `Uuid` parsing,
 * printing in both letter cases, and random generation.
 */
#include "core/foundation/MorvantaCoreError.h"

#include <gtest/gtest.h>

#include <set>

namespace morvanta {
namespace {

using E = MorvantaCoreError;

// Parsed from lower-case text, while `kUpper` is the same identifier in upper case, because every
// message that names a profile prints it through the upper-case form; the parse result is
// dereferenced without a check, so this literal must stay valid.
const Uuid kProfile = *Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
const std::string kUpper = "0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF";

// One expected outcome: the error built by a factory, the `code()` it must report and the exact
// `errorDescription()` text.
struct Row {
    E error;
    std::string_view code;
    std::string message;
};

// Every case in declaration order with its exact English message.
std::vector<Row> allCases() {
    // Row order is the contract: the row at index i must build the case whose `kind()` equals i,
    // and rows 0 to 43 are the 44 cases with a payload. Some messages wrap the payload in a
    // sentence, some return it verbatim (the environment, arguments, proxy configuration and
    // storage cases), and some drop it entirely (update or deletion blocked, credential
    // unavailable).
    return {
        {E::bundleNotFound("/A"), "bundleNotFound", "Codex bundle not found at /A."},
        {E::invalidInfoPlist("/A"), "invalidInfoPlist", "Invalid Info.plist at /A."},
        {E::missingBundleVersion("v"), "missingBundleVersion", "Missing bundle version value: v."},
        {E::unsupportedBundleIdentifier("b"), "unsupportedBundleIdentifier", "Unsupported bundle identifier: b."},
        {E::untrustedCodeSignature("s"), "untrustedCodeSignature", "Untrusted Codex code signature: s."},
        {E::missingExecutable("e"), "missingExecutable", "Missing bundle executable: e."},
        {E::missingBackend("k"), "missingBackend", "Missing Codex backend: k."},
        {E::unsafeBundleMember("m"), "unsafeBundleMember", "Unsafe bundle member: m."},
        {E::bundleMemberNotExecutable("m"), "bundleMemberNotExecutable", "Bundle member is not executable: m."},
        {E::architectureInspectionFailed("a"), "architectureInspectionFailed", "Could not inspect executable architectures: a."},
        {E::unverifiedVersion("1.2", "34"), "unverifiedVersion", "Codex version 1.2 (34) is not verified."},
        {E::unsafeProfileBase("d"), "unsafeProfileBase", "Unsafe profile base: d."},
        {E::unsafeProfilePath("d"), "unsafeProfilePath", "Unsafe profile path: d."},
        {E::profileConfigurationNotFound("/c"), "profileConfigurationNotFound", "The profile configuration file does not exist at /c."},
        {E::profileConfigurationUnavailable("u"), "profileConfigurationUnavailable", "The profile configuration is unavailable: u."},
        {E::profilePreparationFailed("p"), "profilePreparationFailed", "Could not prepare profile: p."},
        {E::invalidEnvironmentVariables("Whole sentence"), "invalidEnvironmentVariables", "Whole sentence"},
        {E::invalidLaunchArguments("Args"), "invalidLaunchArguments", "Args"},
        {E::invalidProxyConfiguration("Proxy"), "invalidProxyConfiguration", "Proxy"},
        {E::proxyConnectionStorageFailed("Store"), "proxyConnectionStorageFailed", "Store"},
        {E::profileAlreadyExists(kProfile), "profileAlreadyExists", "Profile " + kUpper + " already exists or has an incomplete directory."},
        {E::profileNotFound(kProfile), "profileNotFound", "Profile " + kUpper + " was not found."},
        {E::profileUpdateBlocked(kProfile), "profileUpdateBlocked", "Stop the profile before editing its settings."},
        {E::profileDeletionBlocked(kProfile), "profileDeletionBlocked", "The profile cannot be deleted while its process state is active or uncertain."},
        {E::profileDeletionFailed("x"), "profileDeletionFailed", "Could not delete profile: x."},
        {E::unsafeProfileCatalog("x"), "unsafeProfileCatalog", "Unsafe profile catalog: x."},
        {E::invalidProfileCatalog("x"), "invalidProfileCatalog", "Invalid profile catalog: x."},
        {E::profileCatalogWriteFailed("x"), "profileCatalogWriteFailed", "Could not save profile catalog: x."},
        {E::profileCatalogCommitUncertain(kProfile), "profileCatalogCommitUncertain", "Profile " + kUpper + " may be visible, but catalog durability is unconfirmed."},
        {E::alreadyRunning(kProfile), "alreadyRunning", "Profile " + kUpper + " already has a supervised run."},
        {E::profileRecoveryRequired(kProfile), "profileRecoveryRequired", "Profile " + kUpper + " requires recovery before launch."},
        {E::logCreationFailed("x"), "logCreationFailed", "Could not create a safe launch log: x."},
        {E::processLaunchFailed("No such file or directory"), "processLaunchFailed", "Could not launch process: No such file or directory."},
        {E::processIdentityLost(kProfile), "processIdentityLost", "Process identity for profile " + kUpper + " is no longer safe."},
        {E::notRunning(kProfile), "notRunning", "Profile " + kUpper + " is not supervised."},
        {E::stopTimedOut(kProfile), "stopTimedOut", "Profile " + kUpper + " did not stop before the timeout."},
        {E::compatibilityApprovalFailed("x"), "compatibilityApprovalFailed", "Could not save Codex compatibility approval: x."},
        {E::compatibilityCheckFailed("x"), "compatibilityCheckFailed", "Codex compatibility check failed: x."},
        {E::keychainOperationFailed("add", -25300), "keychainOperationFailed", "Keyring add failed with status -25300."},
        {E::keychainSelfTestFailed("x"), "keychainSelfTestFailed", "Keyring self-test failed: x."},
        {E::youTrackCredentialUnavailable(-34018), "youTrackCredentialUnavailable", "The YouTrack credential is unavailable in this Morvanta build."},
        {E::youTrackMCPConfigurationFailed("x"), "youTrackMCPConfigurationFailed", "Could not configure the managed YouTrack integration: x."},
        {E::codexUsageProtocolFailed("x"), "codexUsageProtocolFailed", "Codex usage protocol failed: x."},
        {E::claudeLaunchNotAuthorized("x"), "claudeLaunchNotAuthorized", "Claude launch is not authorized: x."},
        {E::installationChanged(), "installationChanged", "The Codex installation changed after the launch plan was created."},
        {E::invalidProfileName(), "invalidProfileName", "Profile name must contain between 1 and 60 characters."},
        {E::invalidProxyConnectionName(), "invalidProxyConnectionName", "Proxy connection name must contain between 1 and 60 characters."},
        {E::invalidVLESSConfiguration(), "invalidVLESSConfiguration", "The VLESS link is invalid or uses unsupported settings."},
        {E::duplicateProxyConnectionName(), "duplicateProxyConnectionName", "A proxy connection with this name already exists."},
        {E::proxyConnectionLimitReached(), "proxyConnectionLimitReached", "You can save up to 50 proxy connections."},
        {E::proxyConnectionAlreadyExists(), "proxyConnectionAlreadyExists", "This proxy connection already exists."},
        {E::proxyConnectionNotFound(), "proxyConnectionNotFound", "The selected proxy connection no longer exists."},
        {E::proxyConnectionInUse(), "proxyConnectionInUse", "This proxy connection is used by an application profile."},
        {E::xrayUnavailable(), "xrayUnavailable", "The embedded Xray helper is missing or unsafe."},
        {E::proxyPreflightFailed(), "proxyPreflightFailed", "The proxy connection could not be verified. Codex was not launched."},
        {E::proxyDisconnected(), "proxyDisconnected", "Proxy disconnected. The managed Codex profile is being stopped."},
        {E::profileCatalogTooLarge(), "profileCatalogTooLarge", "Profile catalog exceeds the 1 MiB limit."},
        {E::profileIdentifierMismatch(), "profileIdentifierMismatch", "The process plan belongs to a different profile identifier."},
        {E::invalidStopTimeout(), "invalidStopTimeout", "Stop timeout must be greater than zero."},
        {E::runIdentityMismatch(), "runIdentityMismatch", "Run identifier does not match the supervised run."},
        {E::completionNotReady(), "completionNotReady", "The managed process group has not stopped and cannot be confirmed."},
        {E::invalidCredentialSecret(), "invalidCredentialSecret", "Credential secret must not be empty."},
        {E::invalidYouTrackToken(), "invalidYouTrackToken", "The YouTrack token is invalid."},
        {E::youTrackCredentialNotConfigured(), "youTrackCredentialNotConfigured", "The YouTrack integration is not configured."},
        {E::youTrackGatewayUnavailable(), "youTrackGatewayUnavailable", "The local YouTrack gateway is unavailable."},
        {E::youTrackCredentialMutationBlocked(), "youTrackCredentialMutationBlocked", "Stop all managed profiles before replacing or deleting the YouTrack token."},
    };
}

// A case added to the type without a row here fails the size check. A case moved in the
// declaration fails the order check, and two cases sharing a code fail the uniqueness check.
TEST(MorvantaCoreErrorTest, EveryCaseHasItsCodeMessageAndPlace) {
    const auto rows = allCases();
    // The table holds 66 rows, so `caseCount` must be 66; `ASSERT` stops the test here so the loop
    // never indexes past a shorter list.
    ASSERT_EQ(rows.size(), E::caseCount);
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Labels every failure inside the loop with the row's code, so a mismatch names the case
        // instead of just an index.
        SCOPED_TRACE(row.code);
        // The enumerator value must equal the row position, e.g. `installationChanged` at index 44
        // must have kind 44.
        EXPECT_EQ(static_cast<std::size_t>(row.error.kind()), i) << "declaration order";
        EXPECT_EQ(row.error.code(), row.code);
        EXPECT_EQ(row.error.errorDescription(), row.message);
        // `what()` must yield the same text as `errorDescription()`, so code catching a plain
        // `std::exception` sees the same message.
        EXPECT_STREQ(row.error.what(), row.message.c_str());
        // `insert(...).second` is false when the code is already in the set, which flags a
        // duplicate code.
        EXPECT_TRUE(codes.insert(row.error.code()).second);
        // Cases with a payload come first, then those without.
        EXPECT_EQ(std::holds_alternative<std::monostate>(row.error.payload()), i >= 44);
    }
}

// Edge cases of message building: empty payloads, the smallest 32-bit status, payload text that
// looks like placeholders, and an identifier parsed from lower case.
TEST(MorvantaCoreErrorTest, PayloadRules) {
    struct Case {
        E error;
        std::string message;
    };
    // An empty payload still gets its sentence frame, e.g. "Unsafe profile base: ." Verbatim cases
    // give an empty message. `INT32_MIN` prints in full as -2147483648.
    const std::vector<Case> cases = {
        {E::unsafeProfileBase(""), "Unsafe profile base: ."},
        {E::invalidEnvironmentVariables(""), ""},
        {E::invalidLaunchArguments(""), ""},
        {E::invalidProxyConfiguration("no stop added"), "no stop added"},
        {E::proxyConnectionStorageFailed(""), ""},
        {E::keychainOperationFailed("read", -1), "Keyring read failed with status -1."},
        {E::keychainOperationFailed("read", INT32_MIN), "Keyring read failed with status -2147483648."},
        // Payload text is inserted literally and never scanned for placeholders.
        {E::unverifiedVersion("{1}", "{0}"), "Codex version {1} ({0}) is not verified."},
        {E::profileNotFound(*Uuid::parse("abcdefab-cdef-abcd-efab-cdefabcdefab")),
         "Profile ABCDEFAB-CDEF-ABCD-EFAB-CDEFABCDEFAB was not found."},
    };
    // Only the description is compared here; codes and order are covered by the first test.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
    }
}

// Equality needs the same case and an equal payload, even when the two messages read the same.
TEST(MorvantaCoreErrorTest, EqualityComparesCaseAndPayload) {
    const Uuid other = *Uuid::parse("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(E::profileUpdateBlocked(kProfile), E::profileUpdateBlocked(kProfile));
    EXPECT_NE(E::profileUpdateBlocked(kProfile), E::profileUpdateBlocked(other));
    // Both profiles give the same sentence because this message does not name the profile, yet the
    // errors are unequal.
    EXPECT_EQ(E::profileUpdateBlocked(kProfile).errorDescription(),
              E::profileUpdateBlocked(other).errorDescription());
    EXPECT_NE(E::youTrackCredentialUnavailable(1), E::youTrackCredentialUnavailable(2));
    // The numeric payload is not shown in this message, so 1 and 2 describe alike but compare
    // unequal.
    EXPECT_EQ(E::youTrackCredentialUnavailable(1).errorDescription(),
              E::youTrackCredentialUnavailable(2).errorDescription());
    // Same payload, different case.
    EXPECT_NE(E::unsafeProfileBase("x"), E::unsafeProfilePath("x"));
    // Identical string payloads in two different cases still differ, because the case takes part
    // in the comparison.
    EXPECT_NE(E::invalidLaunchArguments("x"), E::invalidEnvironmentVariables("x"));
    EXPECT_EQ(E::installationChanged(), E::installationChanged());
    EXPECT_NE(E::installationChanged(), E::invalidProfileName());
    // With two payload parts, a change in either one makes the errors unequal: here the second
    // part, 2 against 3.
    EXPECT_NE(E::unverifiedVersion("1", "2"), E::unverifiedVersion("1", "3"));
    // A change in the first part alone also counts: "add" against "delete" with the same status.
    EXPECT_NE(E::keychainOperationFailed("add", 1), E::keychainOperationFailed("delete", 1));
}

// Parsing accepts hex digits of either case and mixed case, and both printers normalise, e.g.
// "AABBCCDDEEFF" prints back as "aabbccddeeff" from `lowerString()`.
TEST(UuidTest, ParsesAndPrintsBothCases) {
    const auto id = Uuid::parse("0a1b2c3d-4e5f-6a7b-8c9d-AABBCCDDEEFF");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->upperString(), kUpper);
    EXPECT_EQ(id->lowerString(), "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    // Each rejected form breaks one rule: empty text, no hyphens, one digit short, one digit too
    // many, an underscore for a hyphen, a non-hex letter, and braces in place of the first and
    // last digits.
    for (const char* bad : {"", "0a1b2c3d4e5f6a7b8c9daabbccddeeff", "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeef",
                            "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeffa", "0a1b2c3d-4e5f-6a7b-8c9d_aabbccddeeff",
                            "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeefg", "{a1b2c3d-4e5f-6a7b-8c9d-aabbccddeef}"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

// Two fresh identifiers must differ, carry the version digit and the variant bits, and survive a
// round trip through their lower-case text.
TEST(UuidTest, RandomIdentifiersAreVersionFourAndDistinct) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    EXPECT_NE(a, b);
    // In the 36-character text, index 14 is the first digit of the third group, which holds the
    // version; it must be '4'.
    EXPECT_EQ(a.upperString()[14], '4');
    // Index 19 starts the fourth group; its top two bits mark the variant, which leaves only 8, 9,
    // A or B.
    EXPECT_NE(std::string("89AB").find(a.upperString()[19]), std::string::npos);
    // `parse` of the printed text must give back an equal identifier, so printing loses nothing.
    EXPECT_EQ(Uuid::parse(a.lowerString()), a);
}

}  // namespace
}  // namespace morvanta
