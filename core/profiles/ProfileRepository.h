#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ChangeRecords.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/profiles/ProfileCatalogFaultPoint.h"
#include "core/profiles/ProfileCatalogSnapshot.h"
#include "core/profiles/ProfileSidecarRecordInitializing.h"
#include "core/profiles/ProfileStoring.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {

// The profile catalog: the one reader and writer of <base>/profiles.json.
//
// It trusts nothing it finds on disk. Every file is opened relative to a validated base
// directory descriptor without following links (and without blocking: a FIFO in place of
// a file is refused, never waited on), must be a private regular file of the effective
// user, and the JSON must have exactly the shape of its schema version (1 to 5) before it
// is decoded; every decoded profile must pass the rules creation applies, including a
// private directory tree.
//
// Writers hold an exclusive flock on <base>/.profiles.lock from before they read the
// catalog until after the commit; load holds a shared one. A commit writes an exclusive
// temporary file, fsyncs it, checks that profiles.json is still the file it read, renames
// the temporary over it and fsyncs the base directory. Until that rename nothing has
// changed on disk; when only the final fsync fails the new catalog is visible but may not
// survive a crash, and the commit reports profileCatalogCommitUncertain instead of success
// or failure.
//
// Copyable, and it keeps no descriptor or lock open between calls. Copies share one thing:
// whether the first load has run (see load), so a copy taken for a job does not act on what
// cut changes left while another may be writing; a catalog made afresh for the same base has
// its own first load. All failures are MorvantaCoreError.
class ProfileRepository final : public ProfileStoring {
public:
    static constexpr std::int64_t maximumCatalogBytes = 1'048'576;

    // `defaultBaseDirectory` is the effective user's default base (see ProfilePaths).
    // Touches no file.
    explicit ProfileRepository(const std::filesystem::path& baseDirectory);
    // With an explicit default base, for a caller (or test) that has its own home.
    ProfileRepository(const std::filesystem::path& baseDirectory,
                      const std::filesystem::path& defaultBaseDirectory);

    [[nodiscard]] const std::filesystem::path& baseDirectory() const override {
        return baseDirectory_;
    }
    [[nodiscard]] const std::filesystem::path& defaultBaseDirectory() const {
        return defaultBaseDirectory_;
    }

    // A missing default base gives an empty catalog without creating anything; a missing
    // custom base is an error. A failed fsync of the base (or of the default base's
    // parent) does not fail the load, it makes the snapshot `unconfirmed`.
    //
    // The first load of this catalog and its copies (the program's start: the model makes one
    // catalog and loads it before it changes anything) also takes the lock exclusively and
    // removes what killed commits and creations left in the base: every temporary catalog,
    // the temporaries of new files and folders once no creator can be alive, and, once the
    // catalog has been read whole, what the change records say a cut creation made (rolled
    // back) or a cut deletion with data left (finished). Whether a change committed is read
    // from whether the catalog lists its profile, never from the catalog file's version. A
    // tree no record names stays (a deleted profile's tree moved aside included), and a
    // catalog that is missing or does not read clears nothing; records it cannot decide on
    // are kept and named in the snapshot.
    [[nodiscard]] ProfileCatalogSnapshot load() const override;

    using ProfileStoring::create;
    AppProfile create(const Uuid& draftID, std::string_view name, ProfileColorToken color,
                      const CodexInstallation& installation,
                      const std::optional<ProfileProxyConfiguration>& proxy,
                      const std::optional<Uuid>& proxyConnectionID, bool allowSystemRouteFallback,
                      const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                      const std::vector<std::string>& launchArguments) const override;

    AppProfile update(const Uuid& profileID, std::string_view name, ProfileColorToken color,
                      const std::optional<ProfileProxyConfiguration>& proxy,
                      const std::optional<Uuid>& proxyConnectionID, bool allowSystemRouteFallback,
                      const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                      const std::vector<std::string>& launchArguments) const override;

    // A creation writes its change record (ChangeRecords, in the base) before it makes the
    // tree, and a first profile's creation first commits an empty catalog, so that the record
    // can name the very catalog file whose replacement is its commit. A creation that fails
    // before its commit removes what it made; a cut one is rolled back by the next start.
    //
    // With `deleteData` the catalog is committed first; only then is the profile's tree
    // moved aside to Profiles/.deleted-<id>-<uuid> and removed, through directory
    // descriptors that never follow a link and never leave the tree's file system. So
    // the catalog never lists a profile whose tree is gone, whatever step a crash hits.
    // A failure after the commit names where the data now is, retained: its change record is
    // dropped first, so no later start removes that data (when the record cannot be dropped,
    // the failure says that the next start may). Only a deletion cut without a word (a kill,
    // a power cut) keeps its record, and the next start finishes it.
    void deleteProfile(const Uuid& profileID, bool deleteData) const override;

    // --- Replaceable parts ---

    // Set before the operations that use them: a create, update or delete that finds
    // `now`, `temporaryID` or (when it needs it) `sidecarRecords` empty throws
    // std::logic_error before it touches any file.

    // Largest catalog read or written, in bytes. It can only lower maximumCatalogBytes:
    // every other reader refuses a larger catalog, so one written past it would lock the
    // user out of every profile.
    std::int64_t maximumBytes = maximumCatalogBytes;
    // The current time: a new profile's creation time (rounded down to a whole second when
    // stored), and what the first load measures the age of creations' temporaries by.
    std::function<std::chrono::system_clock::time_point()> now;
    // Names the temporary catalog and the quarantine of a deleted profile's tree.
    std::function<Uuid()> temporaryID;
    // Fault injection: a true answer makes that step behave as failed. Never by default;
    // empty means the same.
    std::function<bool(const ProfileCatalogFaultPoint&)> shouldFail;
    // Initialises the sidecar record of a profile that gains a saved connection.
    std::shared_ptr<ProfileSidecarRecordInitializing> sidecarRecords;

private:
    // What identifies the catalog file between reading it and replacing it (and what a
    // change record names as the catalog its change read).
    using CatalogFileIdentity = FileVersion;
    struct ProfileCatalogDocument {
        int schemaVersion = 5;
        std::vector<AppProfile> profiles;
    };
    struct LoadedCatalog {
        ProfileCatalogDocument document;
        CatalogFileIdentity identity;
    };
    // The catalog lock, held from `acquire` until destruction (LOCK_UN, then close).
    class HeldCatalogLock {
    public:
        explicit HeldCatalogLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
        HeldCatalogLock(HeldCatalogLock&&) = default;
        HeldCatalogLock(const HeldCatalogLock&) = delete;
        HeldCatalogLock& operator=(const HeldCatalogLock&) = delete;
        HeldCatalogLock& operator=(HeldCatalogLock&&) = delete;
        ~HeldCatalogLock() = default;
        // LOCK_SH or LOCK_EX; waits until granted.
        void acquire(int operation);

    private:
        platform::UniqueFd fd_;
        platform::FileLock lock_;  // released before the descriptor closes
    };

    // The base directory and the default base's parent.
    void validateBaseDirectory() const;
    [[nodiscard]] platform::UniqueFd openBaseDirectory() const;
    [[nodiscard]] std::optional<platform::UniqueFd> openValidatedDefaultParent() const;
    [[nodiscard]] bool isDefaultBase() const;
    // Opens the base, then fsyncs the default base's parent (create, update, delete).
    [[nodiscard]] platform::UniqueFd openBaseForWriting() const;

    // The lock file, created private on first use.
    [[nodiscard]] HeldCatalogLock openCatalogLock(int baseFD) const;
    [[nodiscard]] CatalogFileIdentity validatePrivateRegularFile(int fd,
                                                                 const std::string& name) const;
    [[nodiscard]] static CatalogFileIdentity identityOf(const struct stat& status);
    [[nodiscard]] static std::optional<CatalogFileIdentity> identityOf(int fd);

    // Reading and validation.
    [[nodiscard]] std::optional<LoadedCatalog> readCatalog(int baseFD) const;
    [[nodiscard]] static int validateJSONShape(const nlohmann::json& json);
    void validateProfiles(const std::vector<AppProfile>& profiles) const;
    [[nodiscard]] static std::vector<AppProfile> sorted(std::vector<AppProfile> profiles);
    [[nodiscard]] static std::string encode(const ProfileCatalogDocument& document);

    // The crash-safe commit.
    void persist(const std::string& data, int baseFD,
                 const std::optional<CatalogFileIdentity>& previousIdentity,
                 const Uuid& draftID) const;
    void requiredSync(int fd, const std::string& point) const;
    void validateCurrentCatalogIdentity(int baseFD,
                                        const std::optional<CatalogFileIdentity>& expected) const;
    void removeTemporaryIfUnchanged(int baseFD, int ownFD, const std::string& name) const;

    // What killed commits and creations left; called with the catalog lock held.
    void removeLeftovers(int baseFD) const;
    // The two changes that write a change record.
    static constexpr char kProfileCreationChange[] = "profile creation";
    static constexpr char kProfileDeletionChange[] = "profile deletion with data";
    // Change records: written and synced through the fault hook (sync points "change-record"
    // and "change-record.folder"); decided on at the first load with the catalog lock held
    // exclusively and `loaded` the catalog just read whole. Returns why each kept record was
    // kept.
    [[nodiscard]] std::string recordChange(int baseFD, const std::string& change, const Uuid& subject,
                                           const CatalogFileIdentity& catalog,
                                           const nlohmann::json& details) const;
    [[nodiscard]] std::vector<std::string> resolveChangeRecords(int baseFD, const LoadedCatalog& loaded) const;
    // The rest of a deletion with data once its commit is there: the tree moved aside (when it
    // is still under its name) and removed. Whether nothing of it is left.
    [[nodiscard]] bool finishDeletion(int baseFD, const Uuid& profileID, const std::string& quarantineName) const;

    [[nodiscard]] std::string pathInBase(std::string_view name) const;
    [[nodiscard]] bool injected(const ProfileCatalogFaultPoint& point) const;
    // maximumBytes, never above maximumCatalogBytes.
    [[nodiscard]] std::int64_t byteLimit() const;
    // Throws std::logic_error when a replaceable part an operation uses is empty.
    void requireReplaceableParts(bool needsClock, bool needsSidecarRecords) const;

    std::filesystem::path baseDirectory_;
    std::filesystem::path defaultBaseDirectory_;
    // Whether a load has removed the leftovers; copies share it.
    std::shared_ptr<std::atomic<bool>> leftoversRemoved_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace morvanta
