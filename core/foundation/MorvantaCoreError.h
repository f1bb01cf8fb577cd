/*
 * Declares the core library's exception type, whose cases, payload kinds and English messages all
 * come from one X-macro table. The table is expanded here into the Case enum and one static
 * factory per case. In the source it becomes the code and message array and the factory bodies, so
 * adding a row updates all of them together. Errors are built only through the factories: the
 * private constructor stores the case and payload and fills the message once, so what() and
 * errorDescription() give the same stored text.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/foundation/SealFinding.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// The table of every core failure, in its fixed order: the cases that carry a payload
// first, then those that carry none. Each row is (case, payload kind, English message);
// "{0}" and "{1}" mark where the payload values go. The message texts are also the
// translation catalog's keys, so they must not change without the catalog.
//
// Payload kinds: Text (a detail text), Profile (a profile identifier), Status (a signed
// 32-bit keychain status), Version (marketing and build texts), Keychain (operation
// text and status), None.
#define MORVANTA_CORE_ERROR_CASES(X)                                                              \
    X(bundleNotFound, Text, "Codex bundle not found at {0}.")                                     \
    X(invalidInfoPlist, Text, "Invalid Info.plist at {0}.")                                       \
    X(missingBundleVersion, Text, "Missing bundle version value: {0}.")                           \
    X(unsupportedBundleIdentifier, Text, "Unsupported bundle identifier: {0}.")                   \
    X(untrustedCodeSignature, Text, "Untrusted Codex code signature: {0}.")                       \
    X(missingExecutable, Text, "Missing bundle executable: {0}.")                                 \
    X(missingBackend, Text, "Missing Codex backend: {0}.")                                        \
    X(unsafeBundleMember, Text, "Unsafe bundle member: {0}.")                                     \
    X(bundleMemberNotExecutable, Text, "Bundle member is not executable: {0}.")                   \
    X(architectureInspectionFailed, Text, "Could not inspect executable architectures: {0}.")     \
    X(unverifiedVersion, Version, "Codex version {0} ({1}) is not verified.")                     \
    X(unsafeProfileBase, Text, "Unsafe profile base: {0}.")                                       \
    X(unsafeProfilePath, Text, "Unsafe profile path: {0}.")                                       \
    X(profileConfigurationNotFound, Text, "The profile configuration file does not exist at {0}.") \
    X(profileConfigurationUnavailable, Text, "The profile configuration is unavailable: {0}.")    \
    X(profilePreparationFailed, Text, "Could not prepare profile: {0}.")                          \
    X(invalidEnvironmentVariables, Text, "{0}")                                                   \
    X(invalidLaunchArguments, Text, "{0}")                                                        \
    X(invalidProxyConfiguration, Text, "{0}")                                                     \
    X(proxyConnectionStorageFailed, Text, "{0}")                                                  \
    X(profileAlreadyExists, Profile, "Profile {0} already exists or has an incomplete directory.") \
    X(profileNotFound, Profile, "Profile {0} was not found.")                                     \
    X(profileUpdateBlocked, Profile, "Stop the profile before editing its settings.")             \
    X(profileDeletionBlocked, Profile,                                                            \
      "The profile cannot be deleted while its process state is active or uncertain.")           \
    X(profileDeletionFailed, Text, "Could not delete profile: {0}.")                              \
    X(unsafeProfileCatalog, Text, "Unsafe profile catalog: {0}.")                                 \
    X(invalidProfileCatalog, Text, "Invalid profile catalog: {0}.")                               \
    X(profileCatalogWriteFailed, Text, "Could not save profile catalog: {0}.")                    \
    X(profileCatalogCommitUncertain, Profile,                                                     \
      "Profile {0} may be visible, but catalog durability is unconfirmed.")                       \
    X(alreadyRunning, Profile, "Profile {0} already has a supervised run.")                       \
    X(profileRecoveryRequired, Profile, "Profile {0} requires recovery before launch.")           \
    X(logCreationFailed, Text, "Could not create a safe launch log: {0}.")                        \
    X(processLaunchFailed, Text, "Could not launch process: {0}.")                                \
    X(processIdentityLost, Profile, "Process identity for profile {0} is no longer safe.")        \
    X(notRunning, Profile, "Profile {0} is not supervised.")                                      \
    X(stopTimedOut, Profile, "Profile {0} did not stop before the timeout.")                      \
    X(compatibilityApprovalFailed, Text, "Could not save Codex compatibility approval: {0}.")     \
    X(compatibilityCheckFailed, Text, "Codex compatibility check failed: {0}.")                   \
    X(keychainOperationFailed, Keychain, "Keyring {0} failed with status {1}.")                   \
    X(keychainSelfTestFailed, Text, "Keyring self-test failed: {0}.")                             \
    X(youTrackCredentialUnavailable, Status,                                                      \
      "The YouTrack credential is unavailable in this Morvanta build.")                           \
    X(youTrackMCPConfigurationFailed, Text,                                                       \
      "Could not configure the managed YouTrack integration: {0}.")                               \
    X(codexUsageProtocolFailed, Text, "Codex usage protocol failed: {0}.")                        \
    X(claudeLaunchNotAuthorized, Text, "Claude launch is not authorized: {0}.")                   \
    X(installationChanged, None, "The Codex installation changed after the launch plan was created.") \
    X(invalidProfileName, None, "Profile name must contain between 1 and 60 characters.")        \
    X(invalidProxyConnectionName, None,                                                           \
      "Proxy connection name must contain between 1 and 60 characters.")                          \
    X(invalidVLESSConfiguration, None, "The VLESS link is invalid or uses unsupported settings.") \
    X(duplicateProxyConnectionName, None, "A proxy connection with this name already exists.")    \
    X(proxyConnectionLimitReached, None, "You can save up to 50 proxy connections.")              \
    X(proxyConnectionAlreadyExists, None, "This proxy connection already exists.")                \
    X(proxyConnectionNotFound, None, "The selected proxy connection no longer exists.")           \
    X(proxyConnectionInUse, None, "This proxy connection is used by an application profile.")     \
    X(xrayUnavailable, None, "The embedded Xray helper is missing or unsafe.")                    \
    X(proxyPreflightFailed, None, "The proxy connection could not be verified. Codex was not launched.") \
    X(proxyDisconnected, None, "Proxy disconnected. The managed Codex profile is being stopped.") \
    X(profileCatalogTooLarge, None, "Profile catalog exceeds the 1 MiB limit.")                   \
    X(profileIdentifierMismatch, None, "The process plan belongs to a different profile identifier.") \
    X(invalidStopTimeout, None, "Stop timeout must be greater than zero.")                        \
    X(runIdentityMismatch, None, "Run identifier does not match the supervised run.")             \
    X(completionNotReady, None, "The managed process group has not stopped and cannot be confirmed.") \
    X(invalidCredentialSecret, None, "Credential secret must not be empty.")                      \
    X(invalidYouTrackToken, None, "The YouTrack token is invalid.")                               \
    X(youTrackCredentialNotConfigured, None, "The YouTrack integration is not configured.")       \
    X(youTrackGatewayUnavailable, None, "The local YouTrack gateway is unavailable.")             \
    X(youTrackCredentialMutationBlocked, None,                                                    \
      "Stop all managed profiles before replacing or deleting the YouTrack token.")

// The program-wide failure of the core library. A value is one case of the table above
// with its payload; `code()` names the case, `errorDescription()` (and `what()`) gives
// the English message. Values compare equal when case, payload and seal finding are equal.
class MorvantaCoreError : public std::exception {
public:
    // Enumerators follow table order from zero, which lets a case's value index the source's
    // array; uint8_t holds all 66 cases, and reordering rows changes each case's number.
    enum class Case : std::uint8_t {
// Each row contributes only its name here; its kind and message are ignored.
#define MORVANTA_CORE_ERROR_ENUM(name, kind, message) name,
        MORVANTA_CORE_ERROR_CASES(MORVANTA_CORE_ERROR_ENUM)
#undef MORVANTA_CORE_ERROR_ENUM
    };

    // Payload of a Version case: marketing fills {0} and build fills {1}.
    struct VersionPair {
        std::string marketing;
        std::string build;
        // Defaulted equality compares both texts, which the payload variant's comparison needs
        // when two errors are compared.
        bool operator==(const VersionPair&) const = default;
    };
    // Payload of a Keychain case: operation fills {0} and the status, printed in decimal, fills
    // {1}.
    struct KeychainStatus {
        std::string operation;
        std::int32_t status = 0;
        bool operator==(const KeychainStatus&) const = default;
    };
    using Payload =
        std::variant<std::monostate, std::string, Uuid, std::int32_t, VersionPair, KeychainStatus>;

// Each Text case gets a factory taking the detail text by value, which the definition moves into
// the payload.
#define MORVANTA_CORE_ERROR_FACTORY_Text(name) static MorvantaCoreError name(std::string detail);
// Profile cases keep the identifier in the payload even when the message has no placeholder, as
// with profileUpdateBlocked, so the identifier is carried but not shown.
#define MORVANTA_CORE_ERROR_FACTORY_Profile(name) static MorvantaCoreError name(const Uuid& profileID);
// The only Status case, youTrackCredentialUnavailable, has a message without placeholders, so its
// status is stored and compared but never printed.
#define MORVANTA_CORE_ERROR_FACTORY_Status(name) static MorvantaCoreError name(std::int32_t status);
// The two texts are taken in placeholder order: marketing, then build.
#define MORVANTA_CORE_ERROR_FACTORY_Version(name) \
    static MorvantaCoreError name(std::string marketing, std::string build);
// The operation comes first and the status second, matching {0} and {1} in the keychain message.
#define MORVANTA_CORE_ERROR_FACTORY_Keychain(name) \
    static MorvantaCoreError name(std::string operation, std::int32_t status);
// None factories store an empty payload, so their message is the template unchanged.
#define MORVANTA_CORE_ERROR_FACTORY_None(name) static MorvantaCoreError name();
// Pastes the row's kind onto the prefix to select one of the six declaration macros above; a kind
// with no matching macro does not compile.
#define MORVANTA_CORE_ERROR_FACTORY(name, kind, message) MORVANTA_CORE_ERROR_FACTORY_##kind(name)
    // Expands inside the class, so each case becomes a static member function named after it, such
    // as bundleNotFound(detail).
    MORVANTA_CORE_ERROR_CASES(MORVANTA_CORE_ERROR_FACTORY)
#undef MORVANTA_CORE_ERROR_FACTORY
#undef MORVANTA_CORE_ERROR_FACTORY_Text
#undef MORVANTA_CORE_ERROR_FACTORY_Profile
#undef MORVANTA_CORE_ERROR_FACTORY_Status
#undef MORVANTA_CORE_ERROR_FACTORY_Version
#undef MORVANTA_CORE_ERROR_FACTORY_Keychain
#undef MORVANTA_CORE_ERROR_FACTORY_None

    // An untrusted signature with what the check found; the message is the detail's, as
    // above, and the finding travels beside it to the words a user reads.
    static MorvantaCoreError untrustedCodeSignature(std::string detail, SealFinding finding);

    // Equals the 66 table rows; the source sizes its code and message array with it, so adding a
    // row means raising this count.
    static constexpr std::size_t caseCount = 66;

    // The enum value, for switching on a failure; code() gives the same case as its name text.
    [[nodiscard]] Case kind() const noexcept { return case_; }
    // Holds the alternative the case's factory stored; a None case holds monostate.
    [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
    // What a code-signature check found, for an untrusted signature whose check said.
    [[nodiscard]] const std::optional<SealFinding>& sealFinding() const noexcept { return sealFinding_; }
    // The case name, never localised.
    [[nodiscard]] std::string_view code() const noexcept;
    // The English message built from the case's template and payload.
    [[nodiscard]] const std::string& errorDescription() const noexcept { return message_; }
    // Points into the stored message, so the pointer lives only as long as this error and holds
    // the same text as errorDescription().
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

    // The message template of a case (also its translation catalog key).
    static std::string_view messageTemplate(Case c) noexcept;
    // Reads the case name from the same row as messageTemplate, without needing an error value.
    static std::string_view codeOf(Case c) noexcept;

    // The message is left out because it follows from case and payload. Two untrustedCodeSignature
    // errors with the same detail differ when only one carries a finding.
    friend bool operator==(const MorvantaCoreError& a, const MorvantaCoreError& b) noexcept {
        return a.case_ == b.case_ && a.payload_ == b.payload_ && a.sealFinding_ == b.sealFinding_;
    }

private:
    // Private so every error comes from a factory whose parameters match its case's payload kind,
    // keeping payload values and template placeholders in step.
    MorvantaCoreError(Case c, Payload payload);

    Case case_;
    // Must stay declared before message_, since the constructor builds the message from the
    // already initialised payload_.
    Payload payload_;
    // Empty except in errors built by the two-argument untrustedCodeSignature.
    std::optional<SealFinding> sealFinding_;
    // Filled once at construction from the template and payload.
    std::string message_;
};

}  // namespace morvanta
