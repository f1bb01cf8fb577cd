/*
 * Turns a signed feed envelope into a release offer and checks the feed's configuration.
 * authenticate caps the envelope's size, decodes its Base64 payload and signature, and verifies
 * the signature with the configured Ed25519 key. Only then does it decode the payload as a
 * manifest and apply the field rules, including the running system's version read from os-release.
 * Refusals throw AppUpdateFailure with an error kind; a missing or mistyped manifest member throws
 * DecodingError instead. Configuration checks (from, make, unsafeReason) throw
 * invalidConfiguration, except that a bundle with neither key has no feed.
 */
#include "app/AppUpdateFeed.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/adapters/SealCryptography.h"
#include "core/foundation/Base64.h"
#include "core/foundation/DecodingError.h"
#include "core/foundation/MainBundle.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/UrlReference.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

// The longest allowed span from publishedAt to expiresAt, in seconds: publishedAt 1000 with
// expiresAt 2,593,000 passes, and one second more fails.
constexpr double kMaximumOfferSeconds = 2'592'000;  // 30 days
// A publishedAt up to 300 seconds after `now` is still accepted.
constexpr double kPublicationClockSkewSeconds = 300;
// Counted with size(), so it limits bytes, not characters.
constexpr std::size_t kMaximumNotesBytes = 8000;
constexpr std::uint64_t kMaximumDownloadBytes = 1'073'741'824;  // 2^30
// A larger os-release file counts as unreadable.
constexpr std::size_t kOsReleaseMaximumBytes = 65'536;

// Used for the envelope's size, the signature and the field rules; member reads throw
// DecodingError instead.
[[noreturn]] void fail(AppUpdateError error) { throw AppUpdateFailure(error); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Both letter cases count, so sha256 may be written in either.
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Orders two texts as a person reads version numbers: runs of digits by their value,
// other characters one by one, a text that is a prefix of the other first.
int compareNumerically(std::string_view a, std::string_view b) {
    // Example: "1.10" against "1.9" matches "1" and ".", then the runs "10" and "9" differ in
    // length, so the result is 1. "1.0" against "1.0.0" is -1, because the first text ends first.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t runA = std::find_if_not(a.begin() + i, a.end(), isDigit) - a.begin();
            const std::size_t runB = std::find_if_not(b.begin() + j, b.end(), isDigit) - b.begin();
            std::string_view digitsA = a.substr(i, runA - i);
            std::string_view digitsB = b.substr(j, runB - j);
            // Leading zeros are dropped before comparing, so "007" equals "7". An all-zero run
            // becomes empty, because min turns npos into the run's length, so "00" equals "0".
            digitsA.remove_prefix(std::min(digitsA.find_first_not_of('0'), digitsA.size()));
            digitsB.remove_prefix(std::min(digitsB.find_first_not_of('0'), digitsB.size()));
            // Once the zeros are gone, a longer run is a larger number. Runs of equal length
            // compare character by character, which matches their numeric order.
            if (digitsA.size() != digitsB.size()) {
                return digitsA.size() < digitsB.size() ? -1 : 1;
            }
            if (const int order = digitsA.compare(digitsB); order != 0) {
                return order < 0 ? -1 : 1;
            }
            i = runA;
            j = runB;
            continue;
        }
        if (a[i] != b[j]) {
            // Compared as unsigned bytes, so characters above 0x7F sort after ASCII.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) {
        return 0;
    }
    return i == a.size() ? -1 : 1;
}

// The extension of the address's last path segment, as written.
std::string_view pathExtension(const UrlReference& url) {
    const std::string_view path = url.path;
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is used.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    // A segment that only begins with a dot, such as ".zip", has no extension.
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return last.substr(dot + 1);
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded, so the result does not depend on the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Typed reads of the manifest's and the envelope's members, reported as the JSON
// decoder reports them: the key that is missing or holds the wrong type.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // A missing key and an explicit null are reported differently: keyNotFound and valueNotFound.
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError::keyNotFound(key);
    }
    if (found->is_null()) {
        throw DecodingError::valueNotFound("a value", key);
    }
    return *found;
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_string()) {
        throw DecodingError::typeMismatch("String", key);
    }
    return value.get<std::string>();
}

// An unsigned integer exactly as written: never through a double, so no build number
// above 2^53 is rounded.
std::uint64_t unsignedMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    // Only a non-negative integer literal qualifies. A negative number or a fraction, even 5.0, is
    // refused as dataCorrupted, and a non-number is a type mismatch.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number()) {
        throw DecodingError::dataCorrupted("The number does not fit an unsigned 64-bit integer.", key);
    }
    throw DecodingError::typeMismatch("UInt64", key);
}

std::int64_t integerMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    // An unsigned value above INT64_MAX is refused rather than wrapped. A fraction is refused even
    // when it is whole.
    if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
        return value.get<std::int64_t>();
    }
    if (value.is_number()) {
        throw DecodingError::dataCorrupted("The number does not fit an integer.", key);
    }
    throw DecodingError::typeMismatch("Int", key);
}

double doubleMember(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    // Any JSON number is accepted, integers included.
    if (!value.is_number()) {
        throw DecodingError::typeMismatch("Double", key);
    }
    return value.get<double>();
}

nlohmann::json jsonObject(std::string_view text) {
    nlohmann::json document = parseJsonRejectingDuplicateKeys(text);
    // Only an object at the top level passes; an array or a scalar fails as a type mismatch.
    if (!document.is_object()) {
        throw DecodingError::typeMismatch("Dictionary");
    }
    return document;
}

std::string base64Member(const nlohmann::json& object, const char* key) {
    // Text that is not valid Base64 is reported against its key as dataCorrupted.
    std::optional<std::string> bytes = Base64::decode(stringMember(object, key));
    if (!bytes) {
        throw DecodingError::dataCorrupted("Encountered Data is not valid Base64.", key);
    }
    return std::move(*bytes);
}

AppUpdateRelease decodeRelease(std::string_view payload) {
    // Every member is required, and the order of reads decides which missing key is reported
    // first. Keys that are not read here are ignored.
    const nlohmann::json object = jsonObject(payload);
    AppUpdateRelease release;
    release.schemaVersion = integerMember(object, "schemaVersion");
    release.bundleIdentifier = stringMember(object, "bundleIdentifier");
    release.channel = stringMember(object, "channel");
    release.version = stringMember(object, "version");
    release.build = unsignedMember(object, "build");
    release.minimumSystemVersion = stringMember(object, "minimumSystemVersion");
    release.publishedAt = doubleMember(object, "publishedAt");
    release.expiresAt = doubleMember(object, "expiresAt");
    release.notes = stringMember(object, "notes");
    release.downloadURL = stringMember(object, "downloadURL");
    release.size = unsignedMember(object, "size");
    release.sha256 = stringMember(object, "sha256");
    return release;
}

bool isDownloadAddress(std::string_view text) {
    // The general https rules come first (no query, fragment or user information). Then the last
    // path segment must carry the download extension, in any ASCII case.
    if (!AppUpdateConfiguration::isSafeURL(text)) {
        return false;
    }
    const std::optional<UrlReference> url = UrlReference::parse(text);
    return url && equalsIgnoringASCIICase(pathExtension(*url), kAppUpdateDownloadExtension);
}

// The field rules, in their order; the first that fails refuses the manifest.
bool followsFieldRules(const AppUpdateRelease& release, double now, std::string_view systemVersion) {
    // The && chain stops at the first rule that fails. Times are seconds and are compared against
    // now. The system version must itself be numeric and at least minimumSystemVersion, so an
    // empty one always fails. Example: now 5000, published 5200 and expires 6000 pass; published
    // 5400 fails the skew rule.
    const double published = release.publishedAt;
    const double expires = release.expiresAt;
    return release.schemaVersion == 1 && release.bundleIdentifier == kMainBundleIdentifier &&
           release.channel == "stable" && AppUpdateConfiguration::numericVersion(release.version) &&
           release.build != 0 && AppUpdateConfiguration::numericVersion(release.minimumSystemVersion) &&
           AppUpdateConfiguration::numericVersion(systemVersion) &&
           compareNumerically(systemVersion, release.minimumSystemVersion) >= 0 && std::isfinite(published) &&
           expires - published <= kMaximumOfferSeconds && published < expires && published > 0 &&
           std::isfinite(expires) && published <= now + kPublicationClockSkewSeconds && now < expires &&
           release.notes.size() <= kMaximumNotesBytes && isDownloadAddress(release.downloadURL) &&
           release.size >= 1 && release.size <= kMaximumDownloadBytes && release.sha256.size() == 64 &&
           std::all_of(release.sha256.begin(), release.sha256.end(), isHexDigit);
}

// An os-release value: unquoted, or in single or double quotes (where a backslash keeps
// the next character).
std::string osReleaseValue(std::string_view raw) {
    // Quotes count only when both ends match. A single-quoted value is kept literally. A
    // double-quoted or bare value has each backslash dropped and the following character kept, so
    // "a\"b" gives a"b. A trailing lone backslash is kept.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        if (quote == '\'') {
            return std::string(raw);
        }
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            ++i;
        }
        value.push_back(raw[i]);
    }
    return value;
}

// VERSION_ID as three decimal components ("12" gives "12.0.0", "22.04" gives "22.4.0");
// absent unless it is one to three numeric groups.
std::optional<std::string> paddedNumericVersion(std::string_view versionID) {
    // numericVersion already limits each group to six digits, so stoul cannot overflow. The dot
    // count limits the text to three groups.
    if (!AppUpdateConfiguration::numericVersion(versionID) ||
        std::count(versionID.begin(), versionID.end(), '.') > 2) {
        return std::nullopt;
    }
    std::string numeric;
    int components = 0;
    std::size_t start = 0;
    // end is the next dot or the text's end. The loop stops after the last group, so "22.04"
    // yields "22" then "4", and the padding adds ".0".
    while (start <= versionID.size()) {
        const std::size_t end = std::min(versionID.find('.', start), versionID.size());
        // The round trip through stoul drops leading zeros: "04" becomes "4".
        numeric += std::to_string(std::stoul(std::string(versionID.substr(start, end - start))));
        ++components;
        start = end + 1;
        if (end == versionID.size()) {
            break;
        }
        numeric += '.';
    }
    for (; components < 3; ++components) {
        numeric += ".0";
    }
    return numeric;
}

std::optional<std::string> readOsRelease(const char* path) {
    const platform::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return std::nullopt;
    }
    platform::BoundedRead read = platform::readBounded(fd.get(), kOsReleaseMaximumBytes);
    // A read error or a file over the limit counts as absent, so current() tries the next path.
    if (read.error != 0 || read.exceeded) {
        return std::nullopt;
    }
    return std::move(read.bytes);
}

}  // namespace

const char* AppUpdateFailure::what() const noexcept {
    switch (error_) {
    case AppUpdateError::invalidConfiguration:
        return "The update feed is not configured correctly.";
    case AppUpdateError::invalidManifest:
        return "The update manifest is not valid.";
    case AppUpdateError::invalidSignature:
        return "The update manifest's signature is not valid.";
    case AppUpdateError::transport:
        return "The update feed could not be fetched.";
    }
    // Reached only by a value outside the listed enumerators.
    return "The update check failed.";
}

std::optional<std::string_view> AppUpdateConfiguration::unsafeReason(std::string_view text) {
    // Checked on the text as written first: a parser may drop an empty "?" or "#", or
    // normalise the scheme's case, before anyone looks.
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) {
        return "it is not an https address";
    }
    const std::string_view rest = text.substr(scheme.size());
    // The authority runs up to the first '/', '?' or '#', or to the text's end.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) {
        return "it names user information before the host";
    }
    if (text.find('?') != std::string_view::npos) {
        return "it has a query";
    }
    if (text.find('#') != std::string_view::npos) {
        return "it has a fragment";
    }
    const std::optional<UrlReference> url = UrlReference::parse(text);
    if (!url) {
        return "it is not a valid address";
    }
    if (!url->host || url->host->empty()) {
        return "it has no host";
    }
    // The parser's reading agrees with the text's.
    if (url->scheme != "https" || url->userInformation || url->query || url->fragment) {
        return "it is not a valid address";
    }
    return std::nullopt;
}

bool AppUpdateConfiguration::isSafeURL(std::string_view text) {
    return !unsafeReason(text).has_value();
}

bool AppUpdateConfiguration::numericVersion(std::string_view text) {
    // Accepts one to four groups of one to six digits, separated by single dots. "1.2.3" passes;
    // "", "1.", ".1", "1..2" and "1234567" fail.
    int groups = 0;
    std::size_t position = 0;
    while (true) {
        std::size_t digits = 0;
        while (position < text.size() && isDigit(text[position])) {
            ++position;
            ++digits;
        }
        // groups is counted only when the digit count is in range, because || stops at the first
        // true test.
        if (digits < 1 || digits > 6 || ++groups > 4) {
            return false;
        }
        if (position == text.size()) {
            return true;
        }
        if (text[position] != '.') {
            return false;
        }
        ++position;
    }
}

AppUpdateConfiguration AppUpdateConfiguration::make(std::string feedURL, std::string publicKey) {
    if (const std::optional<std::string_view> reason = unsafeReason(feedURL)) {
        // The address itself is not repeated: it may hold a password.
        throw AppUpdateFailure(AppUpdateError::invalidConfiguration,
                               "the feed address is refused: " + std::string(*reason));
    }
    // The address is checked before the key, so a bad address is reported even when the key is
    // also wrong.
    if (publicKey.size() != seal_crypto::kEd25519PublicKeySize) {
        throw AppUpdateFailure(AppUpdateError::invalidConfiguration, "the public key is not 32 bytes");
    }
    return AppUpdateConfiguration{std::move(feedURL), std::move(publicKey)};
}

std::optional<AppUpdateConfiguration> AppUpdateConfiguration::from(const AppBundleInfo& info) {
    // Neither key means no feed, which is not an error. Exactly one key, a non-text value or a key
    // that is not Base64 throws. Both keys valid leads to make, which still checks the address and
    // the decoded key's length.
    const auto feed = info.find(kAppUpdateFeedURLKey);
    const auto key = info.find(kAppUpdatePublicKeyKey);
    if (feed == info.end() && key == info.end()) {
        return std::nullopt;
    }
    if (feed == info.end() || key == info.end()) {
        throw AppUpdateFailure(AppUpdateError::invalidConfiguration,
                               std::string("only one of ") + kAppUpdateFeedURLKey + " and " +
                                   kAppUpdatePublicKeyKey + " is set");
    }
    const auto* feedText = std::get_if<std::string>(&feed->second);
    const auto* keyText = std::get_if<std::string>(&key->second);
    if (feedText == nullptr || keyText == nullptr) {
        throw AppUpdateFailure(AppUpdateError::invalidConfiguration, "the feed address or its key is not text");
    }
    std::optional<std::string> keyBytes = Base64::decode(*keyText);
    if (!keyBytes) {
        throw AppUpdateFailure(AppUpdateError::invalidConfiguration, "the public key is not Base64");
    }
    return make(*feedText, std::move(*keyBytes));
}

AppUpdateSystemVersion AppUpdateSystemVersion::parseOsRelease(std::string_view text) {
    AppUpdateSystemVersion system;
    std::optional<std::string> versionID;
    while (!text.empty()) {
        // A last line without a newline is still read, because min caps end at the text's size.
        // Names are matched exactly, with no trimming, and a later PRETTY_NAME or VERSION_ID
        // replaces an earlier one.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = line.find('=');
        // Comment lines and lines without '=' are skipped.
        if (line.starts_with('#') || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, equals);
        if (name == "PRETTY_NAME") {
            system.descriptive = osReleaseValue(line.substr(equals + 1));
        } else if (name == "VERSION_ID") {
            versionID = osReleaseValue(line.substr(equals + 1));
        }
    }
    // A VERSION_ID that is not one to three numeric groups leaves numeric absent.
    if (versionID) {
        system.numeric = paddedNumericVersion(*versionID);
    }
    return system;
}

AppUpdateSystemVersion AppUpdateSystemVersion::current() {
    // The second path is read only when the first cannot be read. A readable first file is used
    // even when it lacks VERSION_ID.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (const std::optional<std::string> text = readOsRelease(path)) {
            return parseOsRelease(*text);
        }
    }
    return {};
}

AppUpdateRelease AppUpdateRelease::authenticate(std::string_view envelope,
                                                const AppUpdateConfiguration& configuration, double now,
                                                std::string_view systemVersion,
                                                const AppUpdateSystemVersion& system) {
    // The size is checked before any parsing.
    if (envelope.size() > kAppUpdateEnvelopeMaximumBytes) {
        fail(AppUpdateError::invalidManifest);
    }
    const nlohmann::json document = jsonObject(envelope);
    const std::string payload = base64Member(document, "payload");
    const std::string signature = base64Member(document, "signature");
    // A signature of the wrong length is refused before verification, as invalidSignature.
    if (signature.size() != seal_crypto::kEd25519SignatureSize) {
        fail(AppUpdateError::invalidSignature);
    }
    // Nothing of the payload is read before its signature holds.
    if (!seal_crypto::ed25519Verify(configuration.publicKey, payload, signature)) {
        fail(AppUpdateError::invalidSignature);
    }
    const AppUpdateRelease release = decodeRelease(payload);
    // The system's descriptive text stands for its numeric version; without one (no
    // os-release, no numeric VERSION_ID) the empty text fails the version rule.
    const std::string normalised = systemVersion == system.descriptive ? system.numeric.value_or(std::string())
                                                                       : std::string(systemVersion);
    if (!followsFieldRules(release, now, normalised)) {
        fail(AppUpdateError::invalidManifest);
    }
    return release;
}

AppUpdateRelease AppUpdateRelease::authenticate(std::string_view envelope,
                                                const AppUpdateConfiguration& configuration, double now,
                                                std::string_view systemVersion) {
    // Reads os-release again on every call.
    return authenticate(envelope, configuration, now, systemVersion, AppUpdateSystemVersion::current());
}

}  // namespace morvanta
