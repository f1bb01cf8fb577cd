// The three operations that change the catalog. Each validates its arguments, takes the
// catalog's exclusive lock, reads and re-validates the whole catalog, changes the list in
// memory, prepares or removes the profile's tree where needed, and commits through
// persist. The lock is held until the commit (for a delete with data, until the tree is
// removed or the deletion stops), and every exit releases it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/foundation/ChangeRecords.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileLaunchArguments.h"
#include "core/profiles/ProfileNameRule.h"
#include "core/profiles/ProfileDeletionOutcome.h"
#include "core/profiles/ProfileRepository.h"
#include "platform/DirectoryTreeRemoval.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

constexpr int kWrittenSchemaVersion = 5;

// The details of a delete that failed after its catalog commit (see
// deletionCommittedDespiteFailure).
constexpr std::string_view kRetainedDataPrefix = "catalog updated, but retained ";
constexpr std::string_view kRetainedProfileData = "catalog updated, but retained profile data at ";
constexpr std::string_view kRetainedQuarantinedData = "catalog updated, but retained quarantined data at ";
constexpr std::string_view kRemovalNotDurable =
    "profile data was removed, but directory durability is unconfirmed";
// Said instead of "retained" when the deletion's record could not be dropped: the next start
// may still finish the removal.
constexpr std::string_view kDataLeftToTheNextStart = "catalog updated; the next start may remove the profile data at ";

std::string errnoText(int error) { return platform::systemErrorText(error); }

// A manual proxy with its host in canonical form; port 0 is refused first.
std::optional<ProfileProxyConfiguration> canonicalProxy(
    const std::optional<ProfileProxyConfiguration>& proxy) {
    if (!proxy) {
        return std::nullopt;
    }
    if (proxy->port() == 0) {
        throw MorvantaCoreError::invalidProxyConfiguration(
            "Proxy port must be between 1 and 65535.");
    }
    return ProfileProxyConfiguration(
        proxy->scheme(), ProfileProxyConfiguration::normalizeHost(proxy->host()), proxy->port());
}

// At most one of a manual proxy and a saved connection; a fallback to the system route
// only for a saved connection.
void requireValidRoute(bool hasProxy, const std::optional<Uuid>& proxyConnectionID,
                       bool allowSystemRouteFallback) {
    if ((hasProxy && proxyConnectionID) || (allowSystemRouteFallback && !proxyConnectionID)) {
        throw MorvantaCoreError::invalidProfileCatalog("invalid profile network route");
    }
}

// rename that never replaces what is at `to`. A file system without the exclusive flag
// gets a plain rename, which can at most replace an empty directory.
int renameNoReplace(int dirFD, const std::string& from, const std::string& to) {
    if (const int error = platform::renameNoReplace(dirFD, from, dirFD, to); error != EINVAL) {
        return error;
    }
    return ::renameat(dirFD, from.c_str(), dirFD, to.c_str()) == 0 ? 0 : errno;
}

std::chrono::system_clock::time_point wholeSecond(std::chrono::system_clock::time_point time) {
    // The catalog's date form has no fractional seconds: what is stored is what is read.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::floor<std::chrono::seconds>(time));
}

}  // namespace

AppProfile ProfileRepository::create(
    const Uuid& draftID, std::string_view name, ProfileColorToken color,
    const CodexInstallation& installation, const std::optional<ProfileProxyConfiguration>& proxy,
    const std::optional<Uuid>& proxyConnectionID, bool allowSystemRouteFallback,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments) const {
    const std::string trimmedName = ProfileNameRule::validated(name);
    if (!isLaunchApproved(installation.compatibilityStatus)) {
        throw MorvantaCoreError::unverifiedVersion(installation.marketingVersion,
                                                   installation.buildVersion);
    }
    const auto adapter = ManagedApplicationSupport::adapterIdentifier(installation);
    if (!adapter) {
        throw MorvantaCoreError::invalidProfileCatalog("unsupported application identity");
    }
    const auto storedProxy = canonicalProxy(proxy);
    ProfileEnvironment::validate(environmentVariables);
    ProfileLaunchArguments::validate(launchArguments);
    requireValidRoute(proxy.has_value(), proxyConnectionID, allowSystemRouteFallback);
    requireReplaceableParts(true, proxyConnectionID.has_value());

    // Base preparation and the parent's sync happen before the lock: the lock file lives
    // in the base.
    const ProfilePreparer preparer(defaultBaseDirectory_);
    preparer.prepareBase(baseDirectory_);
    const UniqueFd baseFD = openBaseForWriting();
    HeldCatalogLock lock = openCatalogLock(baseFD.get());
    lock.acquire(LOCK_EX);

    const auto loaded = readCatalog(baseFD.get());
    std::vector<AppProfile> profiles =
        loaded ? loaded->document.profiles : std::vector<AppProfile>{};
    validateProfiles(profiles);

    const ProfilePaths paths(draftID, baseDirectory_);
    const bool listed = std::any_of(profiles.begin(), profiles.end(),
                                    [&](const AppProfile& p) { return p.id == draftID; });
    // Leftovers of an earlier attempt with this draft count as existing: the caller
    // resolves them, the catalog never builds on them.
    if (listed || SecureFileSystem::metadata(paths.root)) {
        throw MorvantaCoreError::profileAlreadyExists(draftID);
    }

    AppProfile profile;
    profile.id = draftID;
    profile.name = trimmedName;
    profile.color = color;
    profile.application = ProfileApplicationReference::fromInstallation(installation);
    profile.adapterIdentifier = *adapter;
    profile.proxy = storedProxy;
    profile.proxyConnectionID = proxyConnectionID;
    profile.allowSystemRouteFallback = allowSystemRouteFallback;
    profile.environmentVariables = environmentVariables;
    profile.launchArguments = launchArguments;
    profile.createdAt = wholeSecond(now());

    profiles.push_back(profile);
    const std::string data = encode(ProfileCatalogDocument{kWrittenSchemaVersion, profiles});
    if (static_cast<std::int64_t>(data.size()) > byteLimit()) {
        throw MorvantaCoreError::profileCatalogTooLarge();
    }

    std::optional<CatalogFileIdentity> catalogBefore =
        loaded ? std::optional<CatalogFileIdentity>(loaded->identity) : std::nullopt;
    if (!catalogBefore) {
        // A first profile: an empty catalog comes first, so that the creation's record can name
        // the very catalog file whose replacement is its commit. A catalog that is missing later
        // then says it was moved away, never that the creation was cut.
        try {
            persist(encode(ProfileCatalogDocument{kWrittenSchemaVersion, {}}), baseFD.get(), std::nullopt, draftID);
        } catch (const MorvantaCoreError& error) {
            if (error == MorvantaCoreError::profileCatalogCommitUncertain(draftID)) {
                throw MorvantaCoreError::profileCatalogWriteFailed("fsync failed at catalog.commit-base: " +
                                                                  platform::systemErrorText(EIO));
            }
            throw;
        }
        const auto created = readCatalog(baseFD.get());
        if (!created || !created->document.profiles.empty()) {
            throw MorvantaCoreError::unsafeProfileCatalog("profiles.json changed during update");
        }
        catalogBefore = created->identity;
    }

    // The record goes before anything of the tree: a start that finds it rolls back what a cut
    // creation made, and only that.
    const std::string record =
        recordChange(baseFD.get(), kProfileCreationChange, draftID, *catalogBefore, nlohmann::json::object());
    const auto undo = [&] {
        if (SecureFileSystem::removeNewManagedHierarchy(baseFD.get(), draftID) !=
            SecureFileSystem::NewHierarchyRemoval::failed) {
            (void)ChangeRecords::remove(baseFD.get(), record);
        }
    };
    try {
        SecureFileSystem::prepareNewManagedHierarchy(
            paths, baseFD.get(),
            [this](const std::string& stage) {
                if (injected(ProfileCatalogFaultPoint::createHierarchy(stage))) {
                    throw MorvantaCoreError::profileCatalogWriteFailed(
                        "injected hierarchy creation failure at " + stage);
                }
            },
            [this](int fd, const std::string& stage) { requiredSync(fd, stage); });
        preparer.validateBase(baseDirectory_);
        SecureFileSystem::validateManagedHierarchy(paths);

        if (proxyConnectionID) {
            // Lock order: the catalog lock (held here) comes before the sidecar record's
            // locks, which this call takes. The sidecar supervisor takes the record's locks
            // without the catalog lock, so no cycle can form.
            sidecarRecords->initializeManaged(paths);
        }

        persist(data, baseFD.get(), *catalogBefore, draftID);
    } catch (const MorvantaCoreError& error) {
        // An uncertain commit keeps its record: the next start reads which way it went. A root
        // that was there before this creation is not its own to remove.
        if (error == MorvantaCoreError::profileAlreadyExists(draftID)) {
            (void)ChangeRecords::remove(baseFD.get(), record);
        } else if (error != MorvantaCoreError::profileCatalogCommitUncertain(draftID)) {
            undo();
        }
        throw;
    } catch (...) {
        undo();
        throw;
    }
    (void)ChangeRecords::remove(baseFD.get(), record);
    return profile;
}

AppProfile ProfileRepository::update(
    const Uuid& profileID, std::string_view name, ProfileColorToken color,
    const std::optional<ProfileProxyConfiguration>& proxy,
    const std::optional<Uuid>& proxyConnectionID, bool allowSystemRouteFallback,
    const std::vector<ProfileEnvironmentVariable>& environmentVariables,
    const std::vector<std::string>& launchArguments) const {
    const std::string trimmedName = ProfileNameRule::validated(name);
    const auto storedProxy = canonicalProxy(proxy);
    ProfileEnvironment::validate(environmentVariables);
    ProfileLaunchArguments::validate(launchArguments);
    requireValidRoute(proxy.has_value(), proxyConnectionID, allowSystemRouteFallback);
    requireReplaceableParts(false, proxyConnectionID.has_value());

    validateBaseDirectory();
    const UniqueFd baseFD = openBaseForWriting();
    HeldCatalogLock lock = openCatalogLock(baseFD.get());
    lock.acquire(LOCK_EX);

    auto loaded = readCatalog(baseFD.get());
    if (!loaded) {
        throw MorvantaCoreError::profileNotFound(profileID);
    }
    std::vector<AppProfile>& profiles = loaded->document.profiles;
    validateProfiles(profiles);
    const auto stored = std::find_if(profiles.begin(), profiles.end(),
                                     [&](const AppProfile& p) { return p.id == profileID; });
    if (stored == profiles.end()) {
        throw MorvantaCoreError::profileNotFound(profileID);
    }
    const bool hadConnection = stored->proxyConnectionID.has_value();

    // Same position, id, application, adapter and creation time.
    stored->name = trimmedName;
    stored->color = color;
    stored->proxy = storedProxy;
    stored->proxyConnectionID = proxyConnectionID;
    stored->allowSystemRouteFallback = allowSystemRouteFallback;
    stored->environmentVariables = environmentVariables;
    stored->launchArguments = launchArguments;
    const AppProfile updated = *stored;

    const std::string data = encode(ProfileCatalogDocument{kWrittenSchemaVersion, profiles});
    if (static_cast<std::int64_t>(data.size()) > byteLimit()) {
        throw MorvantaCoreError::profileCatalogTooLarge();
    }

    if (proxyConnectionID && !hadConnection) {
        // Lock order: catalog lock (held) before the sidecar record's locks (taken here).
        sidecarRecords->initializeManaged(ProfilePaths(profileID, baseDirectory_));
    }

    persist(data, baseFD.get(), loaded->identity, profileID);
    return updated;
}

void ProfileRepository::deleteProfile(const Uuid& profileID, bool deleteData) const {
    requireReplaceableParts(false, false);
    validateBaseDirectory();
    const UniqueFd baseFD = openBaseForWriting();
    HeldCatalogLock lock = openCatalogLock(baseFD.get());
    lock.acquire(LOCK_EX);

    const auto loaded = readCatalog(baseFD.get());
    if (!loaded) {
        throw MorvantaCoreError::profileNotFound(profileID);
    }
    const std::vector<AppProfile>& profiles = loaded->document.profiles;
    validateProfiles(profiles);
    if (std::none_of(profiles.begin(), profiles.end(),
                     [&](const AppProfile& p) { return p.id == profileID; })) {
        throw MorvantaCoreError::profileNotFound(profileID);
    }
    std::vector<AppProfile> remaining;
    std::copy_if(profiles.begin(), profiles.end(), std::back_inserter(remaining),
                 [&](const AppProfile& p) { return p.id != profileID; });
    // The list only shrinks, so no size test.
    const std::string data = encode(ProfileCatalogDocument{kWrittenSchemaVersion, remaining});

    if (!deleteData) {
        persist(data, baseFD.get(), loaded->identity, profileID);
        return;
    }

    const ProfilePaths paths(profileID, baseDirectory_);
    const UniqueFd profilesFD = SecureFileSystem::openDirectoryFD(
        paths.profilesDirectory, 0700, false, true, [](std::string detail) {
            return MorvantaCoreError::profileDeletionFailed(std::move(detail));
        });
    const std::string rootName = profileID.lowerString();
    {
        const UniqueFd rootFD(::openat(profilesFD.get(), rootName.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!rootFD) {
            const int error = errno;
            throw MorvantaCoreError::profileDeletionFailed(errnoText(error));
        }
        struct stat root {};
        const bool rootSafe = ::fstat(rootFD.get(), &root) == 0 && root.st_uid == ::geteuid() &&
                              S_ISDIR(root.st_mode) && (root.st_mode & 0777) == 0700;
        // A lease means a run is recorded; a lease that cannot be examined might be one.
        struct stat lease {};
        const bool leaseAbsent = ::fstatat(rootFD.get(), ProfilePaths::leaseFileName, &lease,
                                           AT_SYMLINK_NOFOLLOW) != 0 &&
                                 errno == ENOENT;
        if (!leaseAbsent || !rootSafe) {
            throw MorvantaCoreError::profileDeletionBlocked(profileID);
        }
    }

    // The catalog is committed before the tree is touched. A crash at any step then leaves
    // either the profile listed with its tree in place, or the profile gone with its tree
    // in place, in quarantine or removed. Moving the tree first could leave the catalog
    // listing a profile whose tree is gone, and every later load, create, update and
    // delete would refuse the whole catalog. An uncertain commit stops here too: if its
    // rename does not survive a crash, the profile is listed again and needs its tree.
    //
    // Its record goes first: a start that finds it with the commit there finishes the removal
    // the user asked for; without the commit nothing was touched.
    const std::string quarantineName =
        ProfilePaths::deletedProfileDirectoryName(profileID, temporaryID());
    const std::string record = recordChange(baseFD.get(), kProfileDeletionChange, profileID, loaded->identity,
                                            nlohmann::json{{"quarantine", quarantineName}});
    try {
        persist(data, baseFD.get(), loaded->identity, profileID);
    } catch (const MorvantaCoreError& error) {
        if (error != MorvantaCoreError::profileCatalogCommitUncertain(profileID)) {
            (void)ChangeRecords::remove(baseFD.get(), record);
        }
        throw;
    } catch (...) {
        (void)ChangeRecords::remove(baseFD.get(), record);
        throw;
    }

    // A failure from here on tells the user where the data is kept, so no later start may remove
    // it: the record goes, durably, before that is said. Only a deletion cut without a word
    // (a kill, a power cut) is left to the next start to finish.
    const auto retained = [&](std::string_view words, const std::string& path) {
        const bool dropped = ChangeRecords::remove(baseFD.get(), record) == 0 &&
                             !injected(ProfileCatalogFaultPoint::sync("delete.record")) &&
                             platform::syncFile(baseFD.get()) == 0;
        return MorvantaCoreError::profileDeletionFailed(std::string(dropped ? words : kDataLeftToTheNextStart) +
                                                        path);
    };
    const std::string quarantinePath = (paths.profilesDirectory / quarantineName).string();
    if (renameNoReplace(profilesFD.get(), rootName, quarantineName) != 0) {
        throw retained(kRetainedProfileData, paths.root.string());
    }
    // The quarantine name is on disk before anything in it is removed, so that a crash
    // during the removal never leaves a half-removed tree under the profile's own name.
    if (injected(ProfileCatalogFaultPoint::sync("delete.quarantine")) ||
        platform::syncFile(profilesFD.get()) != 0 ||
        platform::DirectoryTreeRemoval::removeTree(profilesFD.get(), quarantineName) != 0) {
        throw retained(kRetainedQuarantinedData, quarantinePath);
    }
    if (injected(ProfileCatalogFaultPoint::sync("delete.removal")) ||
        platform::syncFile(profilesFD.get()) != 0) {
        throw MorvantaCoreError::profileDeletionFailed(std::string(kRemovalNotDurable));
    }
    (void)ChangeRecords::remove(baseFD.get(), record);
}

bool ProfileRepository::finishDeletion(int baseFD, const Uuid& profileID, const std::string& quarantineName) const {
    // Only a name the deletion of this very profile makes: its own id, then any unique one.
    const std::string sameProfile = ProfilePaths::deletedProfileDirectoryName(profileID, profileID);
    const std::size_t uniqueIDLength = profileID.lowerString().size();
    if (!ProfilePaths::isDeletedProfileDirectoryName(quarantineName) ||
        !quarantineName.starts_with(sameProfile.substr(0, sameProfile.size() - uniqueIDLength))) {
        return false;
    }
    const UniqueFd profilesFD(
        ::openat(baseFD, ProfilePaths::profilesDirectoryName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat profiles {};
    if (!profilesFD) {
        return errno == ENOENT;
    }
    if (::fstat(profilesFD.get(), &profiles) != 0 || profiles.st_uid != ::geteuid()) {
        return false;
    }
    const std::string rootName = profileID.lowerString();
    const UniqueFd rootFD(::openat(profilesFD.get(), rootName.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (rootFD) {
        // The same rules as the deletion itself: a private folder of ours, no run recorded.
        struct stat root {};
        struct stat lease {};
        const bool rootSafe = ::fstat(rootFD.get(), &root) == 0 && root.st_uid == ::geteuid() &&
                              S_ISDIR(root.st_mode) && (root.st_mode & 0777) == 0700;
        const bool leaseAbsent =
            ::fstatat(rootFD.get(), ProfilePaths::leaseFileName, &lease, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        if (!rootSafe || !leaseAbsent || renameNoReplace(profilesFD.get(), rootName, quarantineName) != 0 ||
            platform::syncFile(profilesFD.get()) != 0) {
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    struct stat quarantine {};
    if (::fstatat(profilesFD.get(), quarantineName.c_str(), &quarantine, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(quarantine.st_mode) || quarantine.st_uid != ::geteuid()) {
        return false;
    }
    return platform::DirectoryTreeRemoval::removeTree(profilesFD.get(), quarantineName) == 0 &&
           platform::syncFile(profilesFD.get()) == 0;
}

bool deletionCommittedDespiteFailure(const MorvantaCoreError& error) {
    if (error.kind() != MorvantaCoreError::Case::profileDeletionFailed) {
        return false;
    }
    const auto* detail = std::get_if<std::string>(&error.payload());
    return detail != nullptr && (detail->starts_with(kRetainedDataPrefix) ||
                                 detail->starts_with(kDataLeftToTheNextStart) || *detail == kRemovalNotDurable);
}

}  // namespace morvanta
