#include "core/profiles/ProfileRepository.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileLaunchArguments.h"
#include "core/profiles/ProfileNameRule.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "platform/FileIo.h"
#include "platform/PathResolution.h"
#include "platform/SystemErrorText.h"

namespace morvanta {
namespace {

using Json = nlohmann::json;
using platform::UniqueFd;

constexpr const char* kCatalogName = ProfilePaths::catalogFileName;
constexpr const char* kLockName = ProfilePaths::catalogLockFileName;
constexpr int kOldestSchemaVersion = 1;
constexpr int kCurrentSchemaVersion = 5;

// O_NONBLOCK: a FIFO or device put in place of a catalog file must be refused by the
// type check that follows, not waited on while the catalog lock is held. It changes
// nothing for a regular file.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::string errnoText(int error) { return platform::systemErrorText(error); }

MorvantaCoreError baseError(std::string detail) {
    return MorvantaCoreError::unsafeProfileBase(std::move(detail));
}
MorvantaCoreError catalogError(std::string detail) {
    return MorvantaCoreError::unsafeProfileCatalog(std::move(detail));
}
MorvantaCoreError writeError(std::string detail) {
    return MorvantaCoreError::profileCatalogWriteFailed(std::move(detail));
}
MorvantaCoreError invalidCatalog(std::string detail) {
    return MorvantaCoreError::invalidProfileCatalog(std::move(detail));
}

std::filesystem::path defaultBaseOfCurrentUser() {
    return ProfilePaths::currentUserDefaultBaseDirectory().value_or(std::filesystem::path());
}

// --- The JSON shape of each schema version ---

using KeySet = std::set<std::string, std::less<>>;

KeySet keysOf(const Json& object) {
    KeySet keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.insert(it.key());
    }
    return keys;
}

const KeySet& requiredProfileKeys(int version) {
    static const KeySet v1{"id", "name", "color", "application", "adapterIdentifier", "createdAt"};
    static const KeySet v3{"id",
                           "name",
                           "color",
                           "application",
                           "adapterIdentifier",
                           "createdAt",
                           "allowSystemRouteFallback"};
    return version <= 2 ? v1 : v3;
}

const KeySet& optionalProfileKeys(int version) {
    static const KeySet none{};
    static const KeySet v2{"proxy"};
    static const KeySet v3{"proxy", "proxyConnectionID"};
    static const KeySet v4{"proxy", "proxyConnectionID", "environmentVariables"};
    static const KeySet v5{"proxy", "proxyConnectionID", "environmentVariables", "launchArguments"};
    switch (version) {
        case 1:
            return none;
        case 2:
            return v2;
        case 3:
            return v3;
        case 4:
            return v4;
        default:
            return v5;
    }
}

bool profileKeysAllowed(const Json& profile, int version) {
    const KeySet keys = keysOf(profile);
    const KeySet& required = requiredProfileKeys(version);
    const KeySet& optional = optionalProfileKeys(version);
    if (!std::includes(keys.begin(), keys.end(), required.begin(), required.end())) {
        return false;
    }
    for (const auto& key : keys) {
        if (required.count(key) == 0 && optional.count(key) == 0) {
            return false;
        }
    }
    return !(keys.count("proxy") != 0 && keys.count("proxyConnectionID") != 0);
}

bool hasExactKeys(const Json& value, const KeySet& expected) {
    return value.is_object() && keysOf(value) == expected;
}

Json parseStrictly(std::string_view bytes) {
    try {
        return parseJsonRejectingDuplicateKeys(bytes);
    } catch (const DuplicateJsonKeyError& error) {
        throw invalidCatalog(error.what());
    } catch (const Json::exception& error) {
        throw invalidCatalog(error.what());
    }
}

}  // namespace

// --- Construction ---

ProfileRepository::ProfileRepository(const std::filesystem::path& baseDirectory)
    : ProfileRepository(baseDirectory, defaultBaseOfCurrentUser()) {}

ProfileRepository::ProfileRepository(const std::filesystem::path& baseDirectory,
                                     const std::filesystem::path& defaultBaseDirectory)
    : now([] { return std::chrono::system_clock::now(); }),
      temporaryID([] { return Uuid::random(); }),
      shouldFail([](const ProfileCatalogFaultPoint&) { return false; }),
      sidecarRecords(std::make_shared<DurableSidecarRecordInitializer>()),
      baseDirectory_(platform::standardizedPath(baseDirectory)),
      defaultBaseDirectory_(
          defaultBaseDirectory.empty()
              ? std::filesystem::path()
              : std::filesystem::path(platform::standardizedPath(defaultBaseDirectory))) {}

bool ProfileRepository::injected(const ProfileCatalogFaultPoint& point) const {
    return shouldFail && shouldFail(point);
}

std::int64_t ProfileRepository::byteLimit() const {
    return std::min(maximumBytes, maximumCatalogBytes);
}

void ProfileRepository::requireReplaceableParts(bool needsClock, bool needsSidecarRecords) const {
    // Caught here, before any file is touched, rather than halfway through a change.
    if ((needsClock && !now) || !temporaryID || (needsSidecarRecords && !sidecarRecords)) {
        throw std::logic_error("profile catalog used with an unset replaceable part");
    }
}

std::string ProfileRepository::pathInBase(std::string_view name) const {
    return (baseDirectory_ / std::string(name)).string();
}

bool ProfileRepository::isDefaultBase() const {
    return !defaultBaseDirectory_.empty() && baseDirectory_ == defaultBaseDirectory_;
}

// --- Base directory ---

void ProfileRepository::validateBaseDirectory() const {
    SecureFileSystem::requireDirectory(baseDirectory_, std::nullopt, false, false, baseError);
}

UniqueFd ProfileRepository::openBaseDirectory() const {
    return SecureFileSystem::openDirectoryFD(baseDirectory_, std::nullopt, false, true, baseError);
}

std::optional<UniqueFd> ProfileRepository::openValidatedDefaultParent() const {
    if (!isDefaultBase()) {
        return std::nullopt;
    }
    const std::filesystem::path parent = baseDirectory_.parent_path();
    // The parent may carry deny-only ACL entries; one that grants access is refused.
    SecureFileSystem::requireNoSymlinkComponents(parent, baseError);
    SecureFileSystem::requireDirectory(parent, std::nullopt, false, true, baseError);
    SecureFileSystem::requireNoSymlinkComponents(parent, baseError);
    UniqueFd fd = SecureFileSystem::openDirectoryFD(parent, std::nullopt, true, true, baseError);
    SecureFileSystem::requireNoAccessGrantingACL(fd.get(), platform::displayPath(parent),
                                                 baseError);
    return fd;
}

UniqueFd ProfileRepository::openBaseForWriting() const {
    UniqueFd baseFD = openBaseDirectory();
    if (auto parent = openValidatedDefaultParent()) {
        // The default base may have just been created: its entry in the parent must be
        // on disk before anything is committed inside it.
        requiredSync(parent->get(), "default-parent");
    }
    return baseFD;
}

// --- Lock ---

void ProfileRepository::HeldCatalogLock::acquire(int operation) {
    const auto mode =
        operation == LOCK_SH ? platform::LockMode::shared : platform::LockMode::exclusive;
    if (const int error = lock_.lock(fd_.get(), mode, platform::LockWait::untilGranted);
        error != 0) {
        throw catalogError("flock failed: " + errnoText(error));
    }
}

ProfileRepository::HeldCatalogLock ProfileRepository::openCatalogLock(int baseFD) const {
    const std::string lockPath = pathInBase(kLockName);
    const auto openFailed = [](int error) {
        throw catalogError(std::string("could not open .profiles.lock: ") + errnoText(error));
    };
    for (;;) {
        UniqueFd fd(::openat(baseFD, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd) {
            if (errno != ENOENT) {
                openFailed(errno);
            }
            // The lock file appears under its name only once private, so a kill during
            // its creation never leaves one that every later start refuses.
            const SecureFileSystem::PrivateFileErrors errors{
                .createFailed = openFailed,
                .aclClearFailed = catalogError,
                .modeFailed = [](int) { throw catalogError("could not set .profiles.lock mode"); },
                .rejected =
                    [](const SecureFileSystem::PrivateFileRejection&) {
                        throw catalogError(std::string(kLockName) +
                                           " failed owner/type/mode validation");
                    },
                .aclCheckFailed = catalogError,
            };
            fd = SecureFileSystem::createPrivateFile(baseFD, kLockName, lockPath,
                                                     O_RDWR | O_NONBLOCK, errors);
            if (!fd) {
                continue;  // created by a concurrent writer meanwhile: open that one
            }
        }
        (void)validatePrivateRegularFile(fd.get(), kLockName);
        return HeldCatalogLock(std::move(fd));
    }
}

// --- Private regular files ---

ProfileRepository::CatalogFileIdentity ProfileRepository::validatePrivateRegularFile(
    int fd, const std::string& name) const {
    // A second hard link is allowed: the catalog's rules never looked at the link count.
    const struct stat status = SecureFileSystem::requirePrivateRegularFile(
        fd, pathInBase(name), SecureFileSystem::LinkCountRule::notExamined,
        [&](const SecureFileSystem::PrivateFileRejection&) {
            throw catalogError(name + " failed owner/type/mode validation");
        },
        catalogError);
    return identityOf(status);
}

ProfileRepository::CatalogFileIdentity ProfileRepository::identityOf(const struct stat& status) {
    return FileVersion::of(status);
}

std::optional<ProfileRepository::CatalogFileIdentity> ProfileRepository::identityOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return identityOf(status);
}

// --- Reading ---

std::optional<ProfileRepository::LoadedCatalog> ProfileRepository::readCatalog(int baseFD) const {
    UniqueFd fd(::openat(baseFD, kCatalogName, kReadFlags));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        throw catalogError(std::string("could not open profiles.json: ") + errnoText(error));
    }
    const CatalogFileIdentity identity = validatePrivateRegularFile(fd.get(), kCatalogName);
    if (identity.size > byteLimit()) {
        throw MorvantaCoreError::profileCatalogTooLarge();
    }

    // The size test above is only a fast refusal: the file may grow after it, so the
    // limit is enforced again on what is actually read.
    platform::BoundedRead read =
        platform::readBounded(fd.get(), static_cast<std::size_t>(byteLimit()));
    if (read.error != 0) {
        throw catalogError(std::string("could not read profiles.json: ") + errnoText(read.error));
    }
    if (read.exceeded) {
        throw MorvantaCoreError::profileCatalogTooLarge();
    }
    const std::string bytes = std::move(read.bytes);

    const Json json = parseStrictly(bytes);
    const int version = validateJSONShape(json);

    // The shape is known to be right; decoding judges the values.
    ProfileCatalogDocument document;
    try {
        const Json& schema = JsonDecoding::required(json, "schemaVersion");
        if (!schema.is_number_integer()) {
            throw DecodingError::typeMismatch("an integer", "schemaVersion");
        }
        document.schemaVersion = static_cast<int>(schema.get<std::int64_t>());
        JsonDecoding::within("profiles", [&] {
            const Json& profiles = JsonDecoding::required(json, "profiles");
            for (std::size_t i = 0; i < profiles.size(); ++i) {
                JsonDecoding::within("[" + std::to_string(i) + "]", [&] {
                    document.profiles.push_back(profiles[i].get<AppProfile>());
                });
            }
        });
    } catch (const DecodingError& error) {
        throw invalidCatalog(error.what());
    } catch (const Json::exception& error) {
        throw invalidCatalog(error.what());
    }
    if (document.schemaVersion != version || document.schemaVersion < kOldestSchemaVersion ||
        document.schemaVersion > kCurrentSchemaVersion) {
        throw invalidCatalog("unsupported schema version " +
                             std::to_string(document.schemaVersion));
    }
    return LoadedCatalog{std::move(document), identity};
}

int ProfileRepository::validateJSONShape(const nlohmann::json& json) {
    if (!hasExactKeys(json, KeySet{"schemaVersion", "profiles"})) {
        throw invalidCatalog("unexpected catalog fields");
    }
    // A boolean or a fraction is not a schema version, even where it would convert.
    const Json& schema = json["schemaVersion"];
    const bool inRange = schema.is_number_unsigned()
                             ? schema.get<std::uint64_t>() >= kOldestSchemaVersion &&
                                   schema.get<std::uint64_t>() <= kCurrentSchemaVersion
                             : schema.is_number_integer() &&
                                   schema.get<std::int64_t>() >= kOldestSchemaVersion &&
                                   schema.get<std::int64_t>() <= kCurrentSchemaVersion;
    if (!inRange) {
        throw invalidCatalog("unexpected catalog fields");
    }
    const int version = static_cast<int>(schema.get<std::int64_t>());
    const Json& profiles = json["profiles"];
    if (!profiles.is_array() || !std::all_of(profiles.begin(), profiles.end(),
                                             [](const Json& p) { return p.is_object(); })) {
        throw invalidCatalog("unexpected catalog fields");
    }

    static const KeySet applicationKeys{"displayName", "bundleIdentifier", "bundlePath",
                                        "marketingVersion", "buildVersion"};
    static const KeySet proxyKeys{"scheme", "host", "port"};
    static const KeySet variableKeys{"name", "value"};
    for (const Json& profile : profiles) {
        if (!profileKeysAllowed(profile, version)) {
            throw invalidCatalog("unexpected profile fields");
        }
        if (!hasExactKeys(profile["application"], applicationKeys)) {
            throw invalidCatalog("unexpected profile fields");
        }
        if (profile.contains("proxy") && !hasExactKeys(profile["proxy"], proxyKeys)) {
            throw invalidCatalog("unexpected proxy fields");
        }
        if (profile.contains("launchArguments")) {
            const Json& arguments = profile["launchArguments"];
            if (!arguments.is_array() ||
                !std::all_of(arguments.begin(), arguments.end(),
                             [](const Json& a) { return a.is_string(); })) {
                throw invalidCatalog("unexpected launch argument fields");
            }
        }
        if (profile.contains("environmentVariables")) {
            const Json& variables = profile["environmentVariables"];
            const auto wellFormed = [](const Json& v) {
                return hasExactKeys(v, variableKeys) && v["name"].is_string() &&
                       v["value"].is_string();
            };
            if (!variables.is_array() ||
                !std::all_of(variables.begin(), variables.end(), wellFormed)) {
                throw invalidCatalog("unexpected environment variable fields");
            }
        }
    }
    return version;
}

// --- Semantic validation ---

void ProfileRepository::validateProfiles(const std::vector<AppProfile>& profiles) const {
    const ProfilePreparer preparer(defaultBaseDirectory_);
    std::unordered_set<Uuid> seen;
    for (const AppProfile& profile : profiles) {
        if (!seen.insert(profile.id).second) {
            throw invalidCatalog("duplicate profile identifier");
        }
        if (ProfileNameRule::trimmed(profile.name) != profile.name ||
            !ProfileNameRule::hasAcceptableLength(profile.name)) {
            throw invalidCatalog("invalid profile name");
        }
        if (!ManagedApplicationSupport::isSupported(profile)) {
            throw invalidCatalog("invalid profile application metadata");
        }
        const auto& application = profile.application;
        const auto within = [](const std::string& text, std::size_t limit) {
            return !text.empty() &&
                   (text.size() <= limit || UnicodeText::characterCount(text) <= limit);
        };
        const bool applicationValid =
            within(application.displayName, 120) && within(application.marketingVersion, 80) &&
            within(application.buildVersion, 80) && !application.bundlePath.empty() &&
            application.bundlePath.front() == '/' &&
            (application.bundlePath.size() <= 4096 ||
             UnicodeText::characterCount(application.bundlePath) <= 4096);
        if (!applicationValid) {
            throw invalidCatalog("invalid profile application metadata");
        }

        bool routeValid = !(profile.proxy && profile.proxyConnectionID) &&
                          !(profile.allowSystemRouteFallback && !profile.proxyConnectionID);
        if (routeValid && profile.proxy) {
            try {
                routeValid = profile.proxy->port() != 0 &&
                             ProfileProxyConfiguration::normalizeHost(profile.proxy->host()) ==
                                 profile.proxy->host();
            } catch (const MorvantaCoreError&) {
                routeValid = false;
            }
        }
        if (!routeValid) {
            throw invalidCatalog("invalid profile proxy configuration");
        }

        try {
            ProfileEnvironment::validate(profile.environmentVariables);
            ProfileLaunchArguments::validate(profile.launchArguments);
        } catch (const MorvantaCoreError&) {
            throw invalidCatalog("invalid profile environment variables or launch arguments");
        }

        try {
            preparer.validateBase(baseDirectory_);
            SecureFileSystem::validateManagedHierarchy(ProfilePaths(profile.id, baseDirectory_));
        } catch (const MorvantaCoreError&) {
            throw invalidCatalog("profile hierarchy is missing or unsafe: " +
                                 profile.id.upperString());
        }
    }
}

std::vector<AppProfile> ProfileRepository::sorted(std::vector<AppProfile> profiles) {
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const AppProfile& a, const AppProfile& b) {
                         if (a.createdAt != b.createdAt) {
                             return a.createdAt < b.createdAt;
                         }
                         return a.id.upperString() < b.id.upperString();
                     });
    return profiles;
}

// --- Encoding ---

std::string ProfileRepository::encode(const ProfileCatalogDocument& document) {
    try {
        Json json = Json::object();
        json["schemaVersion"] = document.schemaVersion;
        json["profiles"] = Json::array();
        for (const auto& profile : document.profiles) {
            json["profiles"].push_back(profile);
        }
        // Keys come out sorted (the object type orders them); "/" is never escaped;
        // invalid UTF-8 is refused rather than written.
        return json.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& error) {
        throw invalidCatalog(error.what());
    }
}

// --- Commit ---

void ProfileRepository::requiredSync(int fd, const std::string& point) const {
    if (injected(ProfileCatalogFaultPoint::sync(point))) {
        throw writeError("fsync failed at " + point + ": " + errnoText(EIO));
    }
    if (const int error = platform::syncFile(fd); error != 0) {
        throw writeError("fsync failed at " + point + ": " + errnoText(error));
    }
}

void ProfileRepository::validateCurrentCatalogIdentity(
    int baseFD, const std::optional<CatalogFileIdentity>& expected) const {
    UniqueFd fd(::openat(baseFD, kCatalogName, kReadFlags));
    if (!fd) {
        if (errno == ENOENT && !expected) {
            return;
        }
        throw catalogError("profiles.json changed during update");
    }
    const CatalogFileIdentity current = validatePrivateRegularFile(fd.get(), kCatalogName);
    if (!expected || current != *expected) {
        throw catalogError("profiles.json changed during update");
    }
}

void ProfileRepository::removeTemporaryIfUnchanged(int baseFD, int ownFD,
                                                   const std::string& name) const {
    // Only the file this call created is removed: if the name now refers to anything
    // else, it is someone else's and stays. The identity is taken without the privacy
    // checks, so a file that failed them (the reason for removing it) is still removed.
    // Every failure here is ignored.
    const auto ours = identityOf(ownFD);
    if (!ours) {
        return;
    }
    const UniqueFd again(::openat(baseFD, name.c_str(), kReadFlags));
    if (!again) {
        return;
    }
    const auto current = identityOf(again.get());
    if (current && *current == *ours) {
        ::unlinkat(baseFD, name.c_str(), 0);
    }
}

void ProfileRepository::persist(const std::string& data, int baseFD,
                                const std::optional<CatalogFileIdentity>& previousIdentity,
                                const Uuid& draftID) const {
    const std::string name = ProfilePaths::temporaryCatalogFileName(temporaryID());
    const std::string temporaryPath = pathInBase(name);

    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = [](int) { throw writeError("could not create temporary catalog"); },
        .aclClearFailed = writeError,
        .modeFailed = [](int) { throw writeError("could not set temp mode"); },
        .rejected =
            [&](const SecureFileSystem::PrivateFileRejection&) {
                throw catalogError(name + " failed owner/type/mode validation");
            },
        .aclCheckFailed = catalogError,
    };
    UniqueFd tmpFD =
        SecureFileSystem::createPrivateFileInPlace(baseFD, name, temporaryPath, O_WRONLY, errors);

    try {
        if (injected(ProfileCatalogFaultPoint::writeTemporary())) {
            throw writeError("injected temporary write failure");
        }
        if (const int error = platform::writeAll(tmpFD.get(), data); error != 0) {
            throw writeError("write failed: " + errnoText(error));
        }
        requiredSync(tmpFD.get(), "catalog.temporary");
        // Under the exclusive lock the catalog can only have changed through a writer that
        // ignores the lock; replacing its work would lose it.
        validateCurrentCatalogIdentity(baseFD, previousIdentity);
        if (injected(ProfileCatalogFaultPoint::renameCatalog())) {
            throw writeError("injected catalog rename failure");
        }
        if (::renameat(baseFD, name.c_str(), baseFD, kCatalogName) != 0) {
            const int error = errno;
            throw writeError("renameat failed: " + errnoText(error));
        }
    } catch (...) {
        removeTemporaryIfUnchanged(baseFD, tmpFD.get(), name);
        throw;
    }

    // The new catalog is visible from here on; nothing is undone. Only the directory
    // sync decides whether the rename is known to survive a crash.
    const bool durable = !injected(ProfileCatalogFaultPoint::sync("catalog.commit-base")) &&
                         platform::syncFile(baseFD) == 0;
    tmpFD.reset();
    if (!durable) {
        throw MorvantaCoreError::profileCatalogCommitUncertain(draftID);
    }
}

// --- Leftovers ---

void ProfileRepository::removeLeftovers(int baseFD) const {
    // A temporary catalog is only ever written under the exclusive lock, which this load
    // holds: every one there was left by a kill.
    SecureFileSystem::removeLeftovers(baseFD, {.matches = ProfilePaths::isTemporaryCatalogFileName,
                                               .directories = false,
                                               .changedBefore = std::nullopt});
    // The temporaries of new files and folders are another matter: their creators (this
    // lock file's own, the instance lease, launches, journals, the sidecar record, the
    // connection library) hold other locks or none, so no lock taken here proves one dead.
    // Only their age does.
    if (now) {
        SecureFileSystem::removeAbandonedCreations(baseFD, now());
    }
}

// --- Change records ---

namespace {

// The record's two syncs through the fault hook.
class CatalogRecordWriter final : public platform::FileWriter {
public:
    explicit CatalogRecordWriter(std::function<bool(const char* point)> fails) : fails_(std::move(fails)) {}
    [[nodiscard]] int sync(int fd) const override {
        const char* point = syncs_++ == 0 ? "change-record" : "change-record.folder";
        return fails_(point) ? EIO : platform::FileWriter::sync(fd);
    }

private:
    std::function<bool(const char* point)> fails_;
    mutable int syncs_ = 0;
};

}  // namespace

std::string ProfileRepository::recordChange(int baseFD, const std::string& change, const Uuid& subject,
                                            const CatalogFileIdentity& catalog,
                                            const nlohmann::json& details) const {
    const CatalogRecordWriter files(
        [this](const char* point) { return injected(ProfileCatalogFaultPoint::sync(point)); });
    return ChangeRecords::write(baseFD, ChangeRecord{change, subject, catalog, details}, files, writeError);
}

std::vector<std::string> ProfileRepository::resolveChangeRecords(int baseFD, const LoadedCatalog& loaded) const {
    std::vector<std::string> kept;
    for (const ChangeRecords::Found& found : ChangeRecords::find(baseFD)) {
        if (!found.record) {
            kept.push_back(found.problem);  // it names the record
            continue;
        }
        const ChangeRecord& record = *found.record;
        const auto& profiles = loaded.document.profiles;
        // Whether the change committed is read from what the catalog says, never from its file's
        // version: a chmod, or the catalog moved away and put back, changes the version alone.
        const bool listed = std::any_of(profiles.begin(), profiles.end(),
                                        [&](const AppProfile& profile) { return profile.id == record.subject; });
        bool done = false;
        if (record.change == kProfileCreationChange) {
            // Listed, it finished. Not listed, it was cut before its commit: only what the creation
            // made goes, never more (a tree with anything else in it stays whole).
            done = listed || SecureFileSystem::removeNewManagedHierarchy(baseFD, record.subject) !=
                                 SecureFileSystem::NewHierarchyRemoval::failed;
        } else if (record.change == kProfileDeletionChange) {
            // Listed, its commit never happened and nothing was touched. Not listed, the user's
            // deletion of the data goes on.
            const auto& quarantine = record.details.find("quarantine");
            if (quarantine == record.details.end() || !quarantine->is_string() || record.details.size() != 1) {
                kept.push_back(found.name + ": unexpected record fields");
                continue;
            }
            done = listed || finishDeletion(baseFD, record.subject, quarantine->get<std::string>());
        } else {
            kept.push_back(found.name + ": unknown change " + record.change);
            continue;
        }
        if (!done) {
            kept.push_back(found.name + ": could not finish or undo it");
        } else if (const int error = ChangeRecords::remove(baseFD, found.name); error != 0) {
            kept.push_back(found.name + ": " + errnoText(error));
        }
    }
    return kept;
}

// --- Loading ---

ProfileCatalogSnapshot ProfileRepository::load() const {
    const auto unconfirmedIf = [](bool failed) {
        return failed ? ProfileCatalogDurability::unconfirmed : ProfileCatalogDurability::confirmed;
    };

    if (!SecureFileSystem::metadata(baseDirectory_)) {
        if (!isDefaultBase()) {
            throw baseError("custom base must already exist: " + baseDirectory_.string());
        }
        // A fresh account may not even have the default base's parent yet: then there is
        // nothing to read and nothing to make durable.
        if (!SecureFileSystem::metadata(baseDirectory_.parent_path())) {
            return ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed};
        }
        auto parent = openValidatedDefaultParent();
        if (!parent) {
            return ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed};
        }
        const bool failed = injected(ProfileCatalogFaultPoint::sync("recovery.default-parent")) ||
                            platform::syncFile(parent->get()) != 0;
        return ProfileCatalogSnapshot{{}, unconfirmedIf(failed)};
    }

    validateBaseDirectory();
    const UniqueFd baseFD = openBaseDirectory();
    ProfileCatalogDurability parentDurability = ProfileCatalogDurability::confirmed;
    if (auto parent = openValidatedDefaultParent()) {
        parentDurability =
            unconfirmedIf(injected(ProfileCatalogFaultPoint::sync("recovery.default-parent")) ||
                          platform::syncFile(parent->get()) != 0);
    }

    HeldCatalogLock lock = openCatalogLock(baseFD.get());
    // The first load acts on what cut changes left, so no other load or change may run beside it.
    const bool firstLoad = !leftoversRemoved_->exchange(true);
    lock.acquire(firstLoad ? LOCK_EX : LOCK_SH);
    if (firstLoad) {
        removeLeftovers(baseFD.get());
    }

    auto loaded = readCatalog(baseFD.get());
    if (loaded) {
        validateProfiles(loaded->document.profiles);
    }
    // Only a catalog read whole tells which changes committed: a missing one clears nothing.
    std::vector<std::string> keptRecords;
    if (firstLoad && loaded) {
        keptRecords = resolveChangeRecords(baseFD.get(), *loaded);
    } else if (firstLoad) {
        for (const ChangeRecords::Found& found : ChangeRecords::find(baseFD.get())) {
            keptRecords.push_back(found.record ? found.name + ": the catalog is missing" : found.problem);
        }
    }
    if (!loaded) {
        return ProfileCatalogSnapshot{{}, parentDurability, std::move(keptRecords)};
    }

    // An interrupted earlier commit may have left its rename only in memory; syncing
    // the base here makes what this load read durable, or says that it is not.
    const ProfileCatalogDurability baseDurability = unconfirmedIf(
        injected(ProfileCatalogFaultPoint::sync("recovery.base")) ||
        platform::syncFile(baseFD.get()) != 0);

    const bool confirmed = parentDurability == ProfileCatalogDurability::confirmed &&
                           baseDurability == ProfileCatalogDurability::confirmed;
    return ProfileCatalogSnapshot{
        sorted(std::move(loaded->document.profiles)),
        confirmed ? ProfileCatalogDurability::confirmed : ProfileCatalogDurability::unconfirmed,
        std::move(keptRecords)};
}

}  // namespace morvanta
