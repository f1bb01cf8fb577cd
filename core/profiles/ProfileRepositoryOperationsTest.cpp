// create, update and delete: argument rules, what they keep, and deletion of a tree that
// a third-party application wrote.

#include "core/profiles/ProfileDeletionOutcome.h"
#include "core/profiles/ProfileRepository.h"
#include "core/proxy/XrayDurableStateStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "core/foundation/SecureFileSystem.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"
#include "core/profiles/ProfileEnvironment.h"
#include "testing/ChildProcess.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace catalogtest;
using testing::thrownMessage;

// Exercises ProfileRepository's create, update, deleteProfile and load against a temporary base
// from the CatalogTest fixtures, checking both the exact error text and what is left on disk:
// catalog bytes, directory presence and modes, quarantine names. Tests copy a repository and
// override its replaceable members (now, temporaryID, sidecarRecords, shouldFail, maximumBytes) to
// steer the clock, the quarantine name, the sidecar record store, fault injection and the size
// cap. Most tests compare thrownMessage's result with a fixed string; kNothing is the value
// compared against where a call is expected to succeed.
constexpr const char* kNothing = "<nothing thrown>";
// Handed out through temporaryID so the quarantine directory ".deleted-<profile id>-<this id>",
// both in lower-case text, has a name the tests can build in advance.
const Uuid kQuarantineID = *Uuid::parse("99999999-8888-4777-8666-555555555555");

// Records each initialisation and whether the catalog lock was held at that moment.
class RecordingSidecarRecords final : public ProfileSidecarRecordInitializing {
public:
    // base is the catalog base directory, where the probe below looks for .profiles.lock.
    explicit RecordingSidecarRecords(fs::path base) : base_(std::move(base)) {}
    void initializeManaged(const ProfilePaths& paths) override {
        initialized.push_back(paths.profileID);
        const platform::UniqueFd lock(
            ::open((base_ / ".profiles.lock").c_str(), O_RDONLY | O_CLOEXEC));
        // A non-blocking shared flock fails with EWOULDBLOCK while another open file description
        // holds an exclusive lock, so true means the repository held the lock exclusively during
        // the call. A lock file that cannot be opened records false. The && order reads errno
        // straight after flock, before anything else can change it.
        catalogLockHeld.push_back(lock && ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 &&
                                  errno == EWOULDBLOCK);
    }
    // Filled in step with catalogLockHeld: one entry in each per call, in call order.
    std::vector<Uuid> initialized;
    std::vector<bool> catalogLockHeld;

private:
    fs::path base_;
};

// One fixed proxy, used wherever a test needs any proxy at all; the update test compares the
// stored value with a fresh call.
ProfileProxyConfiguration httpProxy() {
    return ProfileProxyConfiguration(ProfileProxyScheme::http, "proxy.example", 8080);
}

class CatalogOperations : public CatalogTest {
protected:
    // Narrows create to the arguments these tests vary. Colour, installation and empty environment
    // and arguments are fixed, and the id defaults to kFirstID.
    AppProfile createWith(const ProfileRepository& catalog, std::string_view name,
                          const std::optional<ProfileProxyConfiguration>& proxy,
                          const std::optional<Uuid>& connection, bool fallback,
                          const Uuid& id = kFirstID) {
        return catalog.create(id, name, ProfileColorToken::violet, codexInstallation(), proxy,
                              connection, fallback, {}, {});
    }
};

// --- Arguments ---

TEST_F(CatalogOperations, NameIsTrimmedAndLimitedToSixtyCharacters) {
    // Exactly at the limit. The tabs, spaces and newline around it are trimmed before counting, so
    // the padded name passes and is stored as the bare sixty characters.
    const std::string sixty(60, 'n');
    EXPECT_EQ(
        createWith(repository(), "\t " + sixty + " \n", std::nullopt, std::nullopt, false).name,
        sixty);
    // Over the limit, empty, and whitespace that trims to empty are all refused. kSecondID keeps
    // the duplicate-id error for kFirstID, created just above, from masking the name error.
    for (const std::string& name : {std::string(61, 'n'), std::string(), std::string(" \t\n ")}) {
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                      (void)createWith(repository(), name, std::nullopt, std::nullopt, false,
                                       kSecondID);
                  }),
                  "Profile name must contain between 1 and 60 characters.");
    }
    // A family emoji is one character however many scalars it holds.
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // Sixty clusters are many more than sixty bytes but count as sixty characters, so create must
    // not throw.
    std::string sixtyFamilies;
    for (int i = 0; i < 60; ++i) {
        sixtyFamilies += family;
    }
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)createWith(repository(), sixtyFamilies, std::nullopt, std::nullopt, false,
                                   kSecondID);
              }),
              kNothing);
}

TEST_F(CatalogOperations, BrokenRouteIsRefusedBeforeAnyFileIsTouched) {
    // A missing custom base would be the next error: the route comes first.
    const ProfileRepository catalog(temp_.path() / "missing", defaultBase());
    const std::string refused = "Invalid profile catalog: invalid profile network route.";
    // A proxy together with a connection is refused.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)createWith(catalog, "W", httpProxy(), kConnectionID, false); }),
              refused);
    // A proxy with fallback but no connection is refused.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)createWith(catalog, "W", httpProxy(), std::nullopt, true); }),
              refused);
    // Fallback with neither a proxy nor a connection is refused, and update below applies the same
    // check.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)createWith(catalog, "W", std::nullopt, std::nullopt, true); }),
              refused);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)catalog.update(kFirstID, "W", ProfileColorToken::red, std::nullopt,
                                       std::nullopt, true, {}, {});
              }),
              refused);
    // Refusal happens before the repository creates its base.
    EXPECT_FALSE(isPresent(temp_.path() / "missing"));
}

TEST_F(CatalogOperations, InstallationMustBeApprovedAndKnown) {
    CodexInstallation unverified = codexInstallation();
    // An approved installation differs only in this status, so the refusal comes from the status
    // alone.
    unverified.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)repository().create(kFirstID, "W", ProfileColorToken::red, unverified,
                                            std::nullopt);
              }),
              "Codex version 1.0 (1.0.1) is not verified.");

    CodexInstallation foreignTeam = codexInstallation();
    // Only the signing team differs, so this error comes from the identity check.
    foreignTeam.signingTeamIdentifier = "XXXXXXXXXX";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)repository().create(kFirstID, "W", ProfileColorToken::red, foreignTeam,
                                            std::nullopt);
              }),
              "Invalid profile catalog: unsupported application identity.");
    // Neither refusal writes a catalog file.
    EXPECT_FALSE(isPresent(catalogPath()));
}

TEST_F(CatalogOperations, EnvironmentAndArgumentErrorsPassUnchanged) {
    const std::vector<ProfileEnvironmentVariable> reserved{{"HOME", "/tmp"}};
    // The expected text is taken straight from ProfileEnvironment::validate, so create must pass
    // it on unchanged rather than wrap it.
    const std::string environmentError =
        thrownMessage<MorvantaCoreError>([&] { ProfileEnvironment::validate(reserved); });
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)repository().create(kFirstID, "W", ProfileColorToken::red,
                                            codexInstallation(), std::nullopt, std::nullopt, false,
                                            reserved, {});
              }),
              environmentError);
    // Guards the comparison above: if neither call threw, both sides would equal kNothing and the
    // test would pass for nothing.
    EXPECT_NE(environmentError, kNothing);
    // A bare "--" launch argument is refused with its own message.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)repository().create(kFirstID, "W", ProfileColorToken::red,
                                            codexInstallation(), std::nullopt, std::nullopt, false,
                                            {}, {"--"});
              }),
              "The -- separator is not supported.");
}

TEST_F(CatalogOperations, CatalogThatWouldGrowPastTheLimitIsRefusedBeforeTheTreeIsMade) {
    createProfile(kFirstID);
    const std::string before = readFile(catalogPath());
    ProfileRepository catalog = repository();
    // Ten bytes above the current file is less than a second profile's entry would add, so the
    // next create must overflow the cap. The message keeps its fixed 1 MiB wording even though
    // this cap is smaller.
    catalog.maximumBytes = static_cast<std::int64_t>(before.size()) + 10;
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)createProfileWith(catalog); }),
              "Profile catalog exceeds the 1 MiB limit.");
    // The size is checked before the second profile's tree is made, and the file stays byte for
    // byte the same.
    EXPECT_FALSE(isPresent(pathsOf(kSecondID).root));
    EXPECT_EQ(readFile(catalogPath()), before);
}

TEST_F(CatalogOperations, RaisedLimitNeverLetsACatalogPastOneMebibyte) {
    // Every other reader refuses a catalog over 1 MiB: one written past it would lock the
    // user out of every profile.
    createProfile(kFirstID);
    const std::string before = readFile(catalogPath());
    ProfileRepository catalog = repository();
    // Four times the hard cap; the writes below must still be refused at maximumCatalogBytes.
    catalog.maximumBytes = 4 * ProfileRepository::maximumCatalogBytes;
    const auto limit = static_cast<std::size_t>(ProfileRepository::maximumCatalogBytes);
    // One value as long as the hard cap pushes the whole catalog past it, yet stays well under the
    // raised maximumBytes.
    const std::vector<ProfileEnvironmentVariable> huge{{"BIG", std::string(limit, 'x')}};
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)catalog.create(kSecondID, "Big", ProfileColorToken::red,
                                       codexInstallation(), std::nullopt, std::nullopt, false,
                                       huge, {});
              }),
              "Profile catalog exceeds the 1 MiB limit.");
    EXPECT_FALSE(isPresent(pathsOf(kSecondID).root));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)catalog.update(kFirstID, "Work", ProfileColorToken::red, std::nullopt,
                                       std::nullopt, false, huge, {});
              }),
              "Profile catalog exceeds the 1 MiB limit.");
    // Compared as a boolean: a failure must not print a mebibyte.
    EXPECT_TRUE(readFile(catalogPath()) == before);
    // The existing profile still loads after both refusals.
    EXPECT_EQ(repository().load().profiles.size(), 1u);

    // Appends cap-length spaces so the file on disk is over the hard cap while its entries stay as
    // they were. load refuses it even with the raised maximumBytes.
    writeFile(catalogPath(), before + std::string(limit, ' '));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)catalog.load(); }),
              "Profile catalog exceeds the 1 MiB limit.");
}

TEST_F(CatalogOperations, MissingReplaceablePartsAreRefusedBeforeAnyFileIsTouched) {
    struct Case {
        const char* name;
        std::function<void(ProfileRepository&)> unset;
    };
    // Each case clears one replaceable member. A connection is passed so the create path needs the
    // sidecar records as well as the clock and the id source.
    const std::vector<Case> cases{
        {"clock", [](ProfileRepository& r) { r.now = nullptr; }},
        {"identifier source", [](ProfileRepository& r) { r.temporaryID = nullptr; }},
        {"sidecar records", [](ProfileRepository& r) { r.sidecarRecords = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileRepository catalog = repository();
        c.unset(catalog);
        // A missing member is a programming error (std::logic_error), raised before the tree or
        // the catalog file appears.
        EXPECT_THROW((void)createWith(catalog, "Routed", std::nullopt, kConnectionID, false),
                     std::logic_error);
        EXPECT_FALSE(isPresent(pathsOf(kFirstID).root));
        EXPECT_FALSE(isPresent(catalogPath()));
    }

    // Same check for update and delete on an existing profile. Gaining a connection needs
    // sidecarRecords, and delete with data needs temporaryID for the quarantine name.
    createProfile(kSecondID);
    const std::string before = readFile(catalogPath());
    ProfileRepository catalog = repository();
    catalog.sidecarRecords = nullptr;
    EXPECT_THROW((void)catalog.update(kSecondID, "Routed", ProfileColorToken::red, std::nullopt,
                                      kConnectionID, false, {}, {}),
                 std::logic_error);
    // A fresh copy restores sidecarRecords, so only temporaryID is missing for the delete.
    catalog = repository();
    catalog.temporaryID = nullptr;
    EXPECT_THROW(catalog.deleteProfile(kSecondID, true), std::logic_error);
    // Neither refused call changed the catalog or removed the tree.
    EXPECT_EQ(readFile(catalogPath()), before);
    EXPECT_TRUE(isPresent(pathsOf(kSecondID).logs));
}

// --- Create ---

TEST_F(CatalogOperations, ExistingIdOrLeftoverTreeIsReportedNotReused) {
    createProfile(kFirstID);
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { (void)createProfile(kFirstID, "Again"); }),
        "Profile " + kFirstID.upperString() + " already exists or has an incomplete directory.");

    // A bare directory with no catalog entry is an incomplete leftover. On disk the id is in
    // lower-case text; the message uses upper case.
    ASSERT_EQ(::mkdir((base() / "Profiles" / kSecondID.lowerString()).c_str(), 0700), 0);
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { (void)createProfile(kSecondID); }),
        "Profile " + kSecondID.upperString() + " already exists or has an incomplete directory.");
    // Neither refused create added an entry.
    EXPECT_EQ(repository().load().profiles.size(), 1u);
}

TEST_F(CatalogOperations, CreateBuildsAPrivateTreeAndAppendsToTheFile) {
    createProfile(kFirstID, "B");
    createProfile(kSecondID, "A");
    for (const auto& id : {kFirstID, kSecondID}) {
        const ProfilePaths paths = pathsOf(id);
        // Each directory, the shared Profiles directory included, must be private to the owner
        // (0700).
        for (const auto& directory : {paths.profilesDirectory, paths.root, paths.home, paths.config,
                                      paths.cache, paths.userData, paths.logs}) {
            EXPECT_EQ(modeOf(directory), 0700u) << directory;
        }
    }
    // The file keeps creation order; load orders equal times by id text.
    const std::string text = readFile(catalogPath());
    EXPECT_LT(text.find(kFirstID.upperString()), text.find(kSecondID.upperString()));
    const auto loaded = repository().load().profiles;
    ASSERT_EQ(loaded.size(), 2u);
    // Both profiles share the fixture's creation time, so the id text decides, and by this
    // expectation kSecondID's text sorts first.
    EXPECT_EQ(loaded[0].id, kSecondID);
    EXPECT_EQ(loaded[1].id, kFirstID);
}

TEST_F(CatalogOperations, SidecarRecordIsInitialisedUnderTheCatalogLockOnlyWhenAConnectionArrives) {
    // Shared so the test can still read the recordings after handing the object to the repository.
    auto records = std::make_shared<RecordingSidecarRecords>(base());
    ProfileRepository catalog = repository();
    catalog.sidecarRecords = records;

    (void)createWith(catalog, "Plain", std::nullopt, std::nullopt, false, kFirstID);
    EXPECT_TRUE(records->initialized.empty());

    (void)createWith(catalog, "Routed", std::nullopt, kConnectionID, true, kSecondID);
    ASSERT_EQ(records->initialized, std::vector<Uuid>{kSecondID});
    EXPECT_EQ(records->catalogLockHeld, std::vector<bool>{true});

    // Gaining a connection initialises; switching to another one does not.
    (void)catalog.update(kFirstID, "Plain", ProfileColorToken::red, std::nullopt, kConnectionID,
                         false, {}, {});
    (void)catalog.update(kFirstID, "Plain", ProfileColorToken::red, std::nullopt, kThirdID, false,
                         {}, {});
    (void)catalog.update(kSecondID, "Routed", ProfileColorToken::red, std::nullopt, kThirdID, false,
                         {}, {});
    EXPECT_EQ(records->initialized, (std::vector<Uuid>{kSecondID, kFirstID}));
    EXPECT_EQ(records->catalogLockHeld, (std::vector<bool>{true, true}));
}

TEST_F(CatalogOperations, ARoutedProfileGetsASoundSidecarRecordAndItsFailureIsPassedOn) {
    // Unchanged from the fixture, so the real XrayDurableStateStore writes the record.
    const ProfileRepository catalog = repository();  // the production record store
    (void)createWith(catalog, "Routed", std::nullopt, kConnectionID, true, kFirstID);
    // A new routed profile starts with the empty record for its id.
    EXPECT_EQ(XrayDurableStateStore().readOnly(pathsOf(kFirstID)),
              XrayDurableState::emptyRecord(kFirstID));

    (void)createWith(catalog, "Plain", std::nullopt, std::nullopt, false, kSecondID);
    // A profile without a connection gets no managed marker.
    EXPECT_FALSE(fs::exists(pathsOf(kSecondID).xrayManagedMarkerFile()));
    // A damaged record file stops the update that would give the profile a connection.
    fs::create_directory(pathsOf(kSecondID).xrayStateFile());
    const std::string before = readFile(catalogPath());
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)catalog.update(kSecondID, "Plain", ProfileColorToken::red, std::nullopt,
                                       kConnectionID, false, {}, {});
              }),
              "Profile " + kSecondID.upperString() + " requires recovery before launch.");
    // The failed initialisation leaves the catalog untouched, so the update is not committed.
    EXPECT_EQ(readFile(catalogPath()), before);
}

// --- Update ---

TEST_F(CatalogOperations, UpdateReplacesSettingsAndKeepsIdentityAndPosition) {
    const AppProfile first = createProfile(kFirstID, "First");
    ProfileRepository later = repository();
    // Clock one hour later, so the second profile is strictly newer and load's order does not
    // depend on id text.
    later.now = [] { return fixedNow() + std::chrono::hours(1); };
    (void)createProfileWith(later, kSecondID);
    const std::string before = readFile(catalogPath());

    // The padded name is trimmed to "Renamed". The proxy, environment and arguments replace the
    // earlier values wholesale.
    const AppProfile updated =
        repository().update(kFirstID, "  Renamed ", ProfileColorToken::orange, httpProxy(),
                            std::nullopt, false, {{"FOO", "bar"}}, {"--verbose"});
    // Id, application, adapter and creation time come from the stored profile, not from the
    // update.
    EXPECT_EQ(updated.id, first.id);
    EXPECT_EQ(updated.application, first.application);
    EXPECT_EQ(updated.adapterIdentifier, first.adapterIdentifier);
    EXPECT_EQ(updated.createdAt, first.createdAt);
    EXPECT_EQ(updated.name, "Renamed");
    EXPECT_EQ(updated.color, ProfileColorToken::orange);
    EXPECT_EQ(updated.proxy, httpProxy());
    EXPECT_EQ(updated.environmentVariables,
              (std::vector<ProfileEnvironmentVariable>{{"FOO", "bar"}}));
    EXPECT_EQ(updated.launchArguments, std::vector<std::string>{"--verbose"});

    const std::string after = readFile(catalogPath());
    // The updated entry keeps its place before the second profile in the file, while the text does
    // change.
    EXPECT_LT(after.find(kFirstID.upperString()), after.find(kSecondID.upperString()));
    EXPECT_NE(after, before);
    // The first profile is older, so load puts it at index 0.
    EXPECT_EQ(repository().load().profiles[0], updated);
}

TEST_F(CatalogOperations, UpdateOrDeleteOfAnUnknownProfileIsNotFound) {
    const std::string notFound = "Profile " + kSecondID.upperString() + " was not found.";
    const auto update = [&] {
        (void)repository().update(kSecondID, "W", ProfileColorToken::red, std::nullopt,
                                  std::nullopt, false, {}, {});
    };
    // With no catalog file yet, update and delete report not found rather than a file error.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(update), notFound);  // no catalog file yet
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { repository().deleteProfile(kSecondID, true); }),
        notFound);
    // With a catalog that lacks the id, both calls give the same message.
    createProfile(kFirstID);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(update), notFound);
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { repository().deleteProfile(kSecondID, true); }),
        notFound);
}

// --- Delete ---

TEST_F(CatalogOperations, DeleteWithoutDataKeepsTheTreeWithDataRemovesIt) {
    createProfile(kFirstID);
    createProfile(kSecondID);
    // false drops the catalog entry but leaves the tree in place.
    repository().deleteProfile(kFirstID, false);
    EXPECT_TRUE(isPresent(pathsOf(kFirstID).logs));

    // A non-empty home shows that removal handles contents, not just empty directories.
    writeFile(pathsOf(kSecondID).home / "notes.txt", "x");
    repository().deleteProfile(kSecondID, true);
    EXPECT_FALSE(isPresent(pathsOf(kSecondID).root));
    // No quarantine directory is left after a successful removal.
    EXPECT_TRUE(namesStartingWith(base() / "Profiles", ".deleted-").empty());
    EXPECT_TRUE(repository().load().profiles.empty());
}

TEST_F(CatalogOperations, DeleteWithDataIsRefusedWhileALeaseExistsAndTouchesNothing) {
    createProfile(kFirstID);
    const ProfilePaths paths = pathsOf(kFirstID);
    const std::string before = readFile(catalogPath());
    const std::string blocked =
        "The profile cannot be deleted while its process state is active or uncertain.";

    // The lease file only has to exist; its content is irrelevant.
    writeFile(paths.leaseFile(), "{}\n");
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { repository().deleteProfile(kFirstID, true); }),
              blocked);
    // A blocked delete changes nothing: the catalog, the lease, the tree, and no quarantine is
    // made.
    EXPECT_EQ(readFile(catalogPath()), before);
    EXPECT_EQ(readFile(paths.leaseFile()), "{}\n");
    EXPECT_TRUE(isPresent(paths.logs));
    EXPECT_TRUE(namesStartingWith(paths.profilesDirectory, ".deleted-").empty());

    // A dangling link in the lease's place counts as a lease too.
    ASSERT_EQ(::unlink(paths.leaseFile().c_str()), 0);
    // The delete looks at the link itself, not at its missing target.
    ASSERT_EQ(::symlink("/nonexistent", paths.leaseFile().c_str()), 0);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { repository().deleteProfile(kFirstID, true); }),
              blocked);
    // With the lease gone, the same call succeeds and removes the tree.
    ASSERT_EQ(::unlink(paths.leaseFile().c_str()), 0);
    EXPECT_EQ(readFile(catalogPath()), before);
    repository().deleteProfile(kFirstID, true);
    EXPECT_FALSE(isPresent(paths.root));
}

TEST_F(CatalogOperations, LinksInsideTheDeletedTreeNeverReachOutside) {
    createProfile(kFirstID);
    const ProfilePaths paths = pathsOf(kFirstID);
    const fs::path outside = temp_.path() / "user-files";
    ASSERT_TRUE(fs::create_directories(outside / "nested"));
    writeFile(outside / "nested" / "precious.txt", "keep me");
    writeFile(outside / "single.txt", "keep me too");

    // What an application might leave: links to directories and files outside, a link
    // chain, a hard link, and read-only directories around them.
    fs::create_directory_symlink(outside, paths.home / "linked-dir");
    fs::create_symlink(outside / "single.txt", paths.userData / "linked-file");
    // A link whose target is another link inside the tree.
    fs::create_symlink(paths.home / "linked-dir", paths.cache / "link-to-link");
    // Shares its data with single.txt. Removing this name drops one link, so the content checked
    // below survives.
    ASSERT_EQ(::link((outside / "single.txt").c_str(), (paths.config / "hard-link").c_str()), 0);
    ASSERT_TRUE(fs::create_directories(paths.cache / "pkg" / "mod"));
    fs::create_directory_symlink(outside / "nested", paths.cache / "pkg" / "mod" / "up");
    // Read-only directories around a link. Deletion below still succeeds with them in place.
    ASSERT_EQ(::chmod((paths.cache / "pkg" / "mod").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((paths.cache / "pkg").c_str(), 0555), 0);

    repository().deleteProfile(kFirstID, true);

    EXPECT_FALSE(isPresent(paths.root));
    EXPECT_TRUE(namesStartingWith(paths.profilesDirectory, ".deleted-").empty());
    // Files reached through every link keep their content.
    EXPECT_EQ(readFile(outside / "nested" / "precious.txt"), "keep me");
    EXPECT_EQ(readFile(outside / "single.txt"), "keep me too");
}

TEST_F(CatalogOperations, MountInsideTheDeletedTreeIsNeitherEnteredNorRemoved) {
    createProfile(kFirstID);
    const ProfilePaths paths = pathsOf(kFirstID);
    const fs::path mountPoint = paths.cache / "mounted";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    // Without root the test returns early, after only making the directory.
    if (!morvanta::testing::rootMaySetUp("a mount")) {
        return;
    }
    if (::mount("none", mountPoint.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    // Where the tree goes once moved aside: ".deleted-", the profile id, "-", then kQuarantineID.
    const fs::path quarantine = paths.profilesDirectory / (".deleted-" + kFirstID.lowerString() +
                                                           "-" + kQuarantineID.lowerString());
    // Wherever the mount ends up, it goes when the test does.
    struct Unmount {
        std::vector<fs::path> places;
        ~Unmount() {
            for (const auto& place : places) {
                ::umount2(place.c_str(), MNT_DETACH);
            }
        }
    } unmount{{mountPoint, quarantine / "cache" / "mounted"}};
    writeFile(mountPoint / "on-another-device.txt", "stay");
    ProfileRepository catalog = repository();
    catalog.temporaryID = [] { return kQuarantineID; };

    // The mount belongs to another device, so removal neither enters it nor deletes it. The
    // catalog is already committed, and the error names the quarantine that is kept.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { catalog.deleteProfile(kFirstID, true); }),
              "Could not delete profile: catalog updated, but retained quarantined data at " +
                  quarantine.string() + ".");
    // The mounted file is still reachable under the quarantine, and the profile is gone from the
    // catalog.
    EXPECT_EQ(readFile(quarantine / "cache" / "mounted" / "on-another-device.txt"), "stay");
    EXPECT_TRUE(repository().load().profiles.empty());
}

// The tree is only touched once the catalog no longer lists the profile; a failure
// from there on says so and names where the data is. Data the message says is retained stays
// through the next start, with whatever the user put in it after the message.
TEST_F(CatalogOperations, FailureAfterTheCommitNamesWhereTheDataIs) {
    const ProfilePaths paths = pathsOf(kFirstID);
    const fs::path quarantine = paths.profilesDirectory / (".deleted-" + kFirstID.lowerString() +
                                                           "-" + kQuarantineID.lowerString());
    // One case per failure after the commit. A pre-made quarantine name stops the move aside, so
    // the data stays at the root. A sync fault after the move leaves it in quarantine. A sync
    // fault after removal leaves no data to name.
    const struct {
        const char* what;
        std::optional<ProfileCatalogFaultPoint> failing;
        std::string expected;
        std::optional<fs::path> dataAt;
    } cases[] = {
        {"quarantine name taken", std::nullopt,
         "catalog updated, but retained profile data at " + paths.root.string(), paths.root},
        {"quarantine not durable", ProfileCatalogFaultPoint::sync("delete.quarantine"),
         "catalog updated, but retained quarantined data at " + quarantine.string(), quarantine},
        {"removal not durable", ProfileCatalogFaultPoint::sync("delete.removal"),
         "profile data was removed, but directory durability is unconfirmed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        createProfile(kFirstID);
        writeFile(paths.home / "notes.txt", "mine");
        // Only the first case needs the name taken; the others fail through shouldFail instead.
        if (!c.failing) {
            ASSERT_EQ(::mkdir(quarantine.c_str(), 0700), 0);
        }
        ProfileRepository catalog = repository();
        catalog.temporaryID = [] { return kQuarantineID; };
        // Returns true only for the point this case names, so every other step runs normally.
        catalog.shouldFail = [&](const ProfileCatalogFaultPoint& point) {
            return c.failing && point == *c.failing;
        };

        std::optional<MorvantaCoreError> failure;
        try {
            catalog.deleteProfile(kFirstID, true);
        } catch (const MorvantaCoreError& error) {
            failure = error;
        }
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->errorDescription(), "Could not delete profile: " + c.expected + ".");
        // The model reloads after these, as after a success.
        EXPECT_TRUE(deletionCommittedDespiteFailure(*failure));
        if (!c.failing) {
            // Whatever blocked the move aside is gone by the next start.
            ASSERT_EQ(::rmdir(quarantine.c_str()), 0);
        }
        if (c.dataAt) {
            // Written after the error, to show the next start keeps data the user added to the
            // named place.
            writeFile(*c.dataAt / "home" / "after the message.txt", "mine too");
        }

        // The next start.
        EXPECT_TRUE(repository().load().profiles.empty());
        EXPECT_TRUE(temporaryCatalogs().empty());
        EXPECT_TRUE(namesStartingWith(base(), ".change-").empty());
        if (c.dataAt) {
            EXPECT_EQ(readFile(*c.dataAt / "home" / "notes.txt"), "mine");
            EXPECT_EQ(readFile(*c.dataAt / "home" / "after the message.txt"), "mine too");
        }
        // Data is found only where the message said it was retained; the third case has it
        // nowhere.
        EXPECT_EQ(isPresent(paths.root), c.dataAt == paths.root);
        EXPECT_EQ(isPresent(quarantine), c.dataAt == quarantine);
        // Clears both places so the next case can create kFirstID again.
        fs::remove_all(paths.root);
        fs::remove_all(quarantine);
    }
}

// Failures that leave the catalog as it was, or uncertain, are not mistaken for a
// committed delete.
TEST(DeletionCommittedDespiteFailure, OnlyFailuresAfterTheCommitCount) {
    const struct {
        const char* what;
        MorvantaCoreError error;
    } cases[] = {
        {"blocked", MorvantaCoreError::profileDeletionBlocked(kFirstID)},
        {"not found", MorvantaCoreError::profileNotFound(kFirstID)},
        {"commit uncertain", MorvantaCoreError::profileCatalogCommitUncertain(kFirstID)},
        {"system error before the commit",
         MorvantaCoreError::profileDeletionFailed("openat failed for /base/Profiles: Permission denied")},
        {"same words, another case",
         MorvantaCoreError::profileCatalogWriteFailed("catalog updated, but retained profile data at /x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(deletionCommittedDespiteFailure(c.error));
    }
}

}  // namespace
}  // namespace morvanta
