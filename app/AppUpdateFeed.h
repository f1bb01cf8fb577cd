#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <variant>

#include "app/Cancellation.h"

// The signed update feed: where it is (read from the bundle's Info.plist), the envelope it
// serves and the release manifest inside, and the one check that turns envelope bytes into
// a release the program may offer. Nothing here downloads or installs anything.

namespace morvanta {

enum class AppUpdateError : std::uint8_t {
    invalidConfiguration,
    invalidManifest,
    invalidSignature,
    transport,
};

// The failures of this area. Failures of the layers below (the HTTP transfer, JSON
// decoding) pass as their own exceptions; cancellation is always CancellationError.
class AppUpdateFailure final : public std::exception {
public:
    explicit AppUpdateFailure(AppUpdateError error, std::string detail = {}) noexcept
        : error_(error), detail_(std::move(detail)) {}
    [[nodiscard]] AppUpdateError error() const noexcept { return error_; }
    [[nodiscard]] const char* what() const noexcept override;
    // Why, in English for a log; empty when there is nothing to add to what().
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

private:
    AppUpdateError error_;
    std::string detail_;
};

// The bundle's information dictionary as far as the update feed reads it: text values
// stay text, anything else (a number, a Boolean, a dictionary) is "not a string".
using AppBundleInfoValue = std::variant<std::monostate, std::string>;
using AppBundleInfo = std::map<std::string, AppBundleInfoValue, std::less<>>;

// The envelope may be at most this long, at every stage (transfer and authentication).
inline constexpr std::size_t kAppUpdateEnvelopeMaximumBytes = 131072;
inline constexpr char kAppUpdateFeedURLKey[] = "MorvantaUpdateFeedURL";
inline constexpr char kAppUpdatePublicKeyKey[] = "MorvantaUpdatePublicKey";
// What a release's download must be: our Debian package.
inline constexpr char kAppUpdateDownloadExtension[] = "deb";

struct AppUpdateConfiguration {
    // The address as written in the Info.plist; always a safe address.
    std::string feedURL;
    // Raw Ed25519 public key; always 32 bytes.
    std::string publicKey;

    bool operator==(const AppUpdateConfiguration&) const = default;

    // Throws AppUpdateFailure(invalidConfiguration) unless the address is safe and the
    // key is 32 bytes.
    [[nodiscard]] static AppUpdateConfiguration make(std::string feedURL, std::string publicKey);

    // None when the dictionary names neither key; throws AppUpdateFailure
    // (invalidConfiguration) for one key without the other, a value that is not a string,
    // an unsafe address, or a key that is not strict Base64 of 32 bytes.
    [[nodiscard]] static std::optional<AppUpdateConfiguration> from(const AppBundleInfo& info);

    // An https address (scheme compared as written) with a host, without user
    // information, query or fragment (an empty "?" or "#" counts); port and path are free
    // ("@" included).
    [[nodiscard]] static bool isSafeURL(std::string_view text);
    // Why the address is not safe ("it has a query", ...); none when it is.
    [[nodiscard]] static std::optional<std::string_view> unsafeReason(std::string_view text);

    // One to four groups of one to six decimal digits, separated by single dots.
    [[nodiscard]] static bool numericVersion(std::string_view text);
};

// The running system's version as authentication compares it. On our platform it comes
// from os-release: the descriptive text is PRETTY_NAME, normalised to VERSION_ID padded to
// three numeric components ("12" gives "12.0.0"); absent when VERSION_ID is missing or not
// numeric, so no release is offered.
struct AppUpdateSystemVersion {
    std::string descriptive;
    std::optional<std::string> numeric;

    bool operator==(const AppUpdateSystemVersion&) const = default;

    // From the text of an os-release file.
    [[nodiscard]] static AppUpdateSystemVersion parseOsRelease(std::string_view text);
    // /etc/os-release, else /usr/lib/os-release; both empty when neither reads.
    [[nodiscard]] static AppUpdateSystemVersion current();
};

// The release manifest, under these JSON keys.
struct AppUpdateRelease {
    std::int64_t schemaVersion = 0;
    std::string bundleIdentifier;
    std::string channel;
    std::string version;
    std::uint64_t build = 0;
    std::string minimumSystemVersion;
    // Seconds since 1970-01-01 00:00 UTC.
    double publishedAt = 0;
    double expiresAt = 0;
    std::string notes;
    std::string downloadURL;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const AppUpdateRelease&) const = default;

    // Checks the signature over the payload before reading anything of it, then every
    // field rule; returns the release or throws (AppUpdateFailure, or DecodingError /
    // a JSON error for undecodable JSON). `now` is seconds since 1970. `systemVersion` is
    // the running system's version: its descriptive text (what callers pass) stands for
    // its numeric version, any other text is compared as it is.
    [[nodiscard]] static AppUpdateRelease authenticate(std::string_view envelope,
                                                       const AppUpdateConfiguration& configuration,
                                                       double now, std::string_view systemVersion,
                                                       const AppUpdateSystemVersion& system);
    [[nodiscard]] static AppUpdateRelease authenticate(std::string_view envelope,
                                                       const AppUpdateConfiguration& configuration,
                                                       double now, std::string_view systemVersion);
};

// How the controller fetches the envelope. Blocking: runs on a background thread. Throws
// AppUpdateFailure(transport), an error of the transfer, or CancellationError once
// `cancellation` fires.
class AppUpdateFetching {
public:
    AppUpdateFetching() = default;
    AppUpdateFetching(const AppUpdateFetching&) = delete;
    AppUpdateFetching& operator=(const AppUpdateFetching&) = delete;
    virtual ~AppUpdateFetching() = default;

    [[nodiscard]] virtual std::string fetch(const std::string& url, const CancellationToken& cancellation) const = 0;
};

}  // namespace morvanta
