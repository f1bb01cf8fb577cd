/*
 * Derives one profile's directory layout beneath a base directory and builds the names of its work
 * files, such as journals, temporaries, deleted directories and change records. Each matching
 * predicate accepts a name only when the identifier embedded in it is a canonical lower-case UUID,
 * so foreign or hand-made entries are ignored. ProfilePaths is saved to JSON with each directory
 * as a percent-encoded file URL ending in a slash. Reading it back decodes those URLs and keeps
 * the stored directories rather than re-deriving them. The default base comes from an absolute
 * XDG_DATA_HOME or from the home directory, with links resolved only along that default route.
 */
#include "core/foundation/ProfilePaths.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/foundation/PercentEncoding.h"
#include "platform/PathResolution.h"

namespace morvanta {
namespace {

// Shared by fileURL when writing and pathFromURL when reading.
constexpr std::string_view kFileScheme = "file://";

// These prefixes and suffixes are shared by the name builders and the predicates below, which
// keeps the two in step.
constexpr std::string_view kTemporaryCatalogPrefix = ".profiles.";
constexpr std::string_view kTemporaryCatalogSuffix = ".tmp";
constexpr std::string_view kCreationSuffix = ".creating";
constexpr std::string_view kChangeRecordPrefix = ".change-";
constexpr std::string_view kChangeRecordSuffix = ".json";
constexpr std::string_view kTemporaryChangeRecordSuffix = ".json.tmp";

// The identifier of `text` when it is exactly one in the canonical lower-case form.
std::optional<Uuid> lowerCaseUuid(std::string_view text) {
    const auto id = Uuid::parse(text);
    // Round-trips through the canonical form, so any text Uuid::parse accepts but that is not
    // already lower-case, such as an upper-case identifier, is rejected.
    if (!id || id->lowerString() != text) {
        return std::nullopt;
    }
    return id;
}

// Passed to percentEncoded as the test for which path bytes stay literal.
bool keptInPath(unsigned char c) {
    // Unreserved characters and the sub-delimiters a URL path may carry literally.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // '/' is in the list, so path separators survive as separators in the URL.
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

std::string fileURL(const std::filesystem::path& path, bool directory) {
    std::string url = std::string(kFileScheme) + percentEncoded(path.string(), keptInPath);
    // Directories always end in '/', so a stored URL names a folder.
    if (directory && (url.empty() || url.back() != '/')) {
        url += '/';
    }
    return url;
}

// Returns -1 for any non-hex byte, which lets the caller reject a malformed escape with one check.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Throws the same json type_error (302) as a wrong-typed value, so callers catch one kind of error
// for any bad field.
[[noreturn]] void badURL(const std::string& key, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(
        302, "value must be an absolute file URL for key " + key, &value);
}

std::filesystem::path pathFromURL(const nlohmann::json& json, const std::string& key) {
    const auto& value = json.at(key);
    const std::string text = value.get<std::string>();
    if (text.compare(0, kFileScheme.size(), kFileScheme) != 0) {
        badURL(key, value);
    }
    std::string_view rest = std::string_view(text).substr(kFileScheme.size());
    if (rest.compare(0, 9, "localhost") == 0) {
        rest.remove_prefix(9);
    }
    if (rest.empty() || rest.front() != '/') {
        badURL(key, value);
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // An escape needs two more bytes: for "/%4", i is 1 and 1 + 2 is not below 3, so the
        // escape is rejected.
        const int high = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
        const int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0) {
            badURL(key, value);
        }
        // Builds the byte from its two hex digits: "%20" gives 2 * 16 + 0 = 32, a space.
        path += static_cast<char>(high * 16 + low);
        // Skips the two digits just consumed; the loop's own increment moves past the '%'.
        i += 2;
    }
    return platform::displayPath(path);
}

}  // namespace

// Members are initialised in the order they are declared, so each derived directory must be
// declared after the one it is built from. Everything below root uses the lower-case identifier.
ProfilePaths::ProfilePaths(const Uuid& id, const std::filesystem::path& base)
    : profileID(id),
      baseDirectory(platform::standardizedPath(base)),
      profilesDirectory(baseDirectory / profilesDirectoryName),
      root(profilesDirectory / id.lowerString()),
      home(root / homeDirectoryName),
      config(root / configDirectoryName),
      cache(root / cacheDirectoryName),
      userData(root / userDataDirectoryName),
      logs(root / logsDirectoryName) {}

std::filesystem::path ProfilePaths::codexHome() const {
    return home / codexHomeDirectoryName;
}

std::filesystem::path ProfilePaths::leaseFile() const {
    return root / leaseFileName;
}

std::filesystem::path ProfilePaths::codexConfigurationFile() const {
    return codexHome() / codexConfigurationFileName;
}

std::filesystem::path ProfilePaths::claudeConfigurationFile() const {
    return userData / claudeConfigurationFileName;
}

// The socket lives at codexHome/ipc/ipc.sock.
std::filesystem::path ProfilePaths::codexIPCSocket() const {
    return codexHome() / "ipc" / "ipc.sock";
}

std::string ProfilePaths::launchJournalFileName(const Uuid& runID) {
    return launchJournalPrefix + runID.lowerString() + journalSuffix;
}

std::string ProfilePaths::recoveryJournalFileName(const Uuid& runID) {
    return recoveryJournalPrefix + runID.lowerString() + journalSuffix;
}

// Produces ".deleted-" followed by two 36-character identifiers joined by '-', which is 9 + 36 + 1
// + 36 = 82 characters.
std::string ProfilePaths::deletedProfileDirectoryName(const Uuid& profileID,
                                                      const Uuid& uniqueID) {
    return ".deleted-" + profileID.lowerString() + "-" + uniqueID.lowerString();
}

bool ProfilePaths::isDeletedProfileDirectoryName(std::string_view name) {
    constexpr std::string_view kPrefix = ".deleted-";
    constexpr std::size_t kIdLength = 36;
    // Checks the exact 82-character length, then the '-' at position 45, then that both
    // identifiers are lower-case.
    return name.size() == kPrefix.size() + 2 * kIdLength + 1 && name.starts_with(kPrefix) &&
           name[kPrefix.size() + kIdLength] == '-' && lowerCaseUuid(name.substr(kPrefix.size(), kIdLength)) &&
           lowerCaseUuid(name.substr(kPrefix.size() + kIdLength + 1));
}

// All three codex configuration work files share one suffix and differ only in their prefix.
std::string ProfilePaths::codexConfigurationTransactionStagingFileName(const Uuid& uniqueID) {
    return codexConfigurationTransactionStagingPrefix + uniqueID.lowerString() +
           codexConfigurationWorkFileSuffix;
}

std::string ProfilePaths::codexConfigurationTemporaryFileName(const Uuid& uniqueID) {
    return codexConfigurationTemporaryPrefix + uniqueID.lowerString() +
           codexConfigurationWorkFileSuffix;
}

std::string ProfilePaths::codexConfigurationQuarantineFileName(const Uuid& generation) {
    return codexConfigurationQuarantinePrefix + generation.lowerString() +
           codexConfigurationWorkFileSuffix;
}

// Gives ".profiles.<id>.tmp".
std::string ProfilePaths::temporaryCatalogFileName(const Uuid& uniqueID) {
    return std::string(kTemporaryCatalogPrefix) + uniqueID.lowerString() +
           std::string(kTemporaryCatalogSuffix);
}

// A profile directory is named by its identifier alone, so any other entry in the profiles
// directory is ignored.
bool ProfilePaths::isProfileDirectoryName(std::string_view name) {
    return lowerCaseUuid(name).has_value();
}

bool ProfilePaths::isTemporaryCatalogFileName(std::string_view name) {
    return name.starts_with(kTemporaryCatalogPrefix) && name.ends_with(kTemporaryCatalogSuffix) &&
           lowerCaseUuid(name.substr(kTemporaryCatalogPrefix.size(),
                                     name.size() - kTemporaryCatalogPrefix.size() -
                                         kTemporaryCatalogSuffix.size()))
               .has_value();
}

// A name of "home" gives ".home.<id>.creating".
std::string ProfilePaths::temporaryCreationName(const std::string& name, const Uuid& uniqueID) {
    return "." + name + "." + uniqueID.lowerString() + std::string(kCreationSuffix);
}

bool ProfilePaths::isTemporaryCreationName(std::string_view entry) {
    constexpr std::size_t kIdLength = 36;
    // "." name "." id ".creating", with a name of at least one byte.
    if (entry.size() < 3 + kIdLength + kCreationSuffix.size() || entry.front() != '.' ||
        !entry.ends_with(kCreationSuffix)) {
        return false;
    }
    // Finds the identifier by counting back from the end, so a name containing dots, such as
    // ".a.b.<id>.creating", still parses with "a.b" as its name.
    const std::size_t idStart = entry.size() - kCreationSuffix.size() - kIdLength;
    return entry[idStart - 1] == '.' && lowerCaseUuid(entry.substr(idStart, kIdLength)).has_value();
}

std::optional<std::string_view> ProfilePaths::publishedNameOfTemporaryCreation(std::string_view entry) {
    constexpr std::size_t kIdLength = 36;
    // For ".home.<id>.creating", the size is 51, and 51 - 9 - 36 - 2 = 4 bytes taken from position
    // 1 gives "home".
    if (!isTemporaryCreationName(entry)) {
        return std::nullopt;
    }
    // "." name "." id ".creating"
    return entry.substr(1, entry.size() - kCreationSuffix.size() - kIdLength - 2);
}

// Gives ".change-<id>.json"; the temporary form adds ".tmp".
std::string ProfilePaths::changeRecordFileName(const Uuid& uniqueID) {
    return std::string(kChangeRecordPrefix) + uniqueID.lowerString() + std::string(kChangeRecordSuffix);
}

std::string ProfilePaths::temporaryChangeRecordFileName(const Uuid& uniqueID) {
    return std::string(kChangeRecordPrefix) + uniqueID.lowerString() + std::string(kTemporaryChangeRecordSuffix);
}

namespace {

// The size check guards the subtraction used to cut out the identifier. A temporary record does
// not end in ".json", and a final one does not end in ".json.tmp", so each predicate matches only
// its own kind.
bool isChangeRecordNameWith(std::string_view name, std::string_view suffix) {
    return name.starts_with(kChangeRecordPrefix) && name.ends_with(suffix) &&
           name.size() > kChangeRecordPrefix.size() + suffix.size() &&
           lowerCaseUuid(name.substr(kChangeRecordPrefix.size(),
                                     name.size() - kChangeRecordPrefix.size() - suffix.size()))
               .has_value();
}

}  // namespace

bool ProfilePaths::isChangeRecordFileName(std::string_view name) {
    return isChangeRecordNameWith(name, kChangeRecordSuffix);
}

bool ProfilePaths::isTemporaryChangeRecordFileName(std::string_view name) {
    return isChangeRecordNameWith(name, kTemporaryChangeRecordSuffix);
}

std::string ProfilePaths::temporaryCompatibilityApprovalFileName(const Uuid& uniqueID) {
    return ".codex-compatibility." + uniqueID.lowerString() + ".tmp";
}

std::filesystem::path ProfilePaths::xrayOperationLockFile() const {
    return root / xrayOperationLockFileName;
}

std::filesystem::path ProfilePaths::xrayManagedMarkerFile() const {
    return root / xrayManagedMarkerFileName;
}

std::filesystem::path ProfilePaths::xrayStateFile() const {
    return root / xrayStateFileName;
}

std::string ProfilePaths::proxyConnectionLinkFileName(const Uuid& connectionID) {
    return connectionID.lowerString() + proxyConnectionLinkSuffix;
}

// Uses the upper-case form of the identifier, unlike the other names built here.
std::string ProfilePaths::temporaryProxyConnectionFileName(const Uuid& uniqueID) {
    return proxyConnectionTemporaryPrefix + uniqueID.upperString();
}

// An absolute "/data" gives "/data/<name>"; otherwise "/home/u" gives
// "/home/u/.local/share/<name>".
std::filesystem::path ProfilePaths::defaultBaseDirectory(
    const std::filesystem::path& homeDirectory, const std::optional<std::string>& xdgDataHome) {
    // The XDG rule: a relative or empty XDG_DATA_HOME is ignored.
    if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') {
        return std::filesystem::path(platform::standardizedPath(*xdgDataHome)) /
               defaultBaseDirectoryName;
    }
    return std::filesystem::path(platform::standardizedPath(homeDirectory)) / ".local" / "share" /
           defaultBaseDirectoryName;
}

std::optional<std::filesystem::path> ProfilePaths::currentUserDefaultBaseDirectory(
    const platform::EnvironmentLookup& environment) {
    // Without a home directory there is no default base at all, even when XDG_DATA_HOME is set.
    const auto home = platform::userHomeDirectory(environment);
    if (!home) {
        return std::nullopt;
    }
    // Links on the way to the user's home or data home (a /home that points to
    // /var/home) are the system's or the user's own choice, not something swapped in
    // later: they are resolved once, here, and the no-link rule holds from the resolved
    // place down. A link below it, or anywhere in a custom base, is still refused. A path
    // that cannot be resolved (a link loop) stays as written, and the rule refuses it.
    const auto resolved = [](const std::string& path) {
        const std::string standardized = platform::standardizedPath(path);
        return platform::resolvedPath(standardized).value_or(standardized);
    };
    // Only an absolute value is resolved; a relative or empty one passes through unchanged, and
    // defaultBaseDirectory then ignores it.
    auto dataHome = environment("XDG_DATA_HOME");
    if (dataHome && !dataHome->empty() && dataHome->front() == '/') {
        dataHome = resolved(*dataHome);
    }
    return defaultBaseDirectory(resolved(home->string()), dataHome);
}

}  // namespace morvanta

// A missing key throws from json.at, a non-string value throws from get, and a bad identifier or
// URL throws a type_error, so any malformed field fails the whole read.
morvanta::ProfilePaths nlohmann::adl_serializer<morvanta::ProfilePaths, void>::from_json(
    const nlohmann::json& json) {
    const auto& idValue = json.at("profileID");
    const auto id = morvanta::Uuid::parse(idValue.get<std::string>());
    if (!id) {
        throw nlohmann::json::type_error::create(302, "value must be a UUID for key profileID",
                                                 &idValue);
    }
    // The constructor needs an identifier and a base, but the standardised base it derives is then
    // replaced by the stored form on the next line.
    morvanta::ProfilePaths paths(*id, morvanta::pathFromURL(json, "baseDirectory"));
    // Taken as stored, not re-derived from the identifier and base.
    paths.baseDirectory = morvanta::pathFromURL(json, "baseDirectory");
    paths.profilesDirectory = morvanta::pathFromURL(json, "profilesDirectory");
    paths.root = morvanta::pathFromURL(json, "root");
    paths.home = morvanta::pathFromURL(json, "home");
    paths.config = morvanta::pathFromURL(json, "config");
    paths.cache = morvanta::pathFromURL(json, "cache");
    paths.userData = morvanta::pathFromURL(json, "userData");
    paths.logs = morvanta::pathFromURL(json, "logs");
    return paths;
}

void nlohmann::adl_serializer<morvanta::ProfilePaths, void>::to_json(
    nlohmann::json& json, const morvanta::ProfilePaths& paths) {
    // Writes the identifier in upper case and every directory as a file URL ending in '/',
    // matching what from_json decodes.
    json = nlohmann::json::object();
    json["profileID"] = paths.profileID.upperString();
    json["baseDirectory"] = morvanta::fileURL(paths.baseDirectory, true);
    json["profilesDirectory"] = morvanta::fileURL(paths.profilesDirectory, true);
    json["root"] = morvanta::fileURL(paths.root, true);
    json["home"] = morvanta::fileURL(paths.home, true);
    json["config"] = morvanta::fileURL(paths.config, true);
    json["cache"] = morvanta::fileURL(paths.cache, true);
    json["userData"] = morvanta::fileURL(paths.userData, true);
    json["logs"] = morvanta::fileURL(paths.logs, true);
}
