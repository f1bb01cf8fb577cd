// What a process killed in the middle of a commit or a creation leaves under the base, and the
// next start's clean-up of it.

#include "core/profiles/ProfileRepository.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/proxy/VLESSConnectionRepository.h"
#include "testing/ChildProcess.h"
#include "testing/foundation/PrivateFileKillPoints.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"

namespace morvanta {
namespace {

using namespace catalogtest;
using Clock = std::chrono::system_clock;

const Uuid kTemporaryID = *Uuid::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
Uuid kFourthID() { return *Uuid::parse("44444444-5555-4666-8777-888888888888"); }
const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=grpc&security=tls"
    "&sni=grpc.example.com&serviceName=tunnel";

// Later than any creator of a temporary made now can still be at work.
Clock::time_point aDayLater() {
    return Clock::now() + SecureFileSystem::abandonedCreationAge + std::chrono::hours(1);
}

class CatalogLeftovers : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        createProfile(kFirstID);
        writeFile(pathsOf(kFirstID).home / "notes.txt", "mine");
        catalogBefore_ = readFile(catalogPath());
    }

    // A start of the program at `now`: a new catalog's first load.
    [[nodiscard]] ProfileCatalogSnapshot startAt(Clock::time_point now) const {
        ProfileRepository catalog(base(), defaultBase());
        catalog.now = [now] { return now; };
        return catalog.load();
    }

    // Every entry under the base named like a temporary catalog, a creation's temporary or a
    // change record.
    [[nodiscard]] std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(
                 base(), fs::directory_options::skip_permission_denied, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            const std::string name = it->path().filename().string();
            if (ProfilePaths::isTemporaryCatalogFileName(name) ||
                ProfilePaths::isTemporaryCreationName(name) || ProfilePaths::isChangeRecordFileName(name) ||
                ProfilePaths::isTemporaryChangeRecordFileName(name)) {
                found.push_back(fs::relative(it->path(), base()).string());
            }
        }
        return found;
    }

    // The catalog as it was, its profile's tree whole with the user's file in it.
    void expectCatalogAndTreeKept() const {
        EXPECT_EQ(readFile(catalogPath()), catalogBefore_);
        const auto snapshot = repository().load();
        ASSERT_EQ(snapshot.profiles.size(), 1u);
        EXPECT_EQ(snapshot.profiles[0].id, kFirstID);
        EXPECT_NO_THROW(SecureFileSystem::validateManagedHierarchy(pathsOf(kFirstID)));
        EXPECT_EQ(readFile(pathsOf(kFirstID).home / "notes.txt"), "mine");
    }

    std::string catalogBefore_;
};

// --- A commit killed before its rename ---

struct KilledCommit {
    const char* operation;  // "create", "update", "delete"
    ProfileCatalogFaultPoint point;
};

void PrintTo(const KilledCommit& kill, std::ostream* out) { *out << kill.operation; }

class CommitKilledAt : public CatalogLeftovers, public ::testing::WithParamInterface<KilledCommit> {};

// Only a commit holding the exclusive catalog lock writes a temporary catalog, so the next
// start removes it at once, whatever the time.
TEST_P(CommitKilledAt, TheNextStartRemovesTheTemporaryCatalogAndKeepsTheRest) {
    const KilledCommit& kill = GetParam();
    const ProfileRepository killed = killedAt(repository(), kill.point, kTemporaryID);
    const std::string operation = kill.operation;
    const auto outcome = testing::runInChildUntilSignal(SIGKILL, [&] {
        if (operation == "create") {
            (void)createProfileWith(killed);
        } else if (operation == "update") {
            (void)killed.update(kFirstID, "Renamed", ProfileColorToken::red, std::nullopt,
                                std::nullopt, false, {}, {});
        } else {
            killed.deleteProfile(kFirstID, true);
        }
    });
    ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGKILL);
    // The temporary catalog, and for a creation or a deletion its change record.
    const auto left = leftovers();
    ASSERT_EQ(left.size(), operation == "update" ? 1U : 2U);
    ASSERT_NE(std::find(left.begin(), left.end(), ProfilePaths::temporaryCatalogFileName(kTemporaryID)), left.end());

    // The clock of the fixture stands a year before the file was made.
    (void)repository().load();
    EXPECT_TRUE(leftovers().empty());
    expectCatalogAndTreeKept();
    // A killed create's tree, which no record names, goes with it.
    EXPECT_FALSE(isPresent(pathsOf(kSecondID).root));
}

std::vector<KilledCommit> killedCommits() {
    std::vector<KilledCommit> kills;
    for (const char* operation : {"create", "update", "delete"}) {
        for (const auto& point :
             {ProfileCatalogFaultPoint::writeTemporary(), ProfileCatalogFaultPoint::sync("catalog.temporary"),
              ProfileCatalogFaultPoint::renameCatalog()}) {
            kills.push_back({operation, point});
        }
    }
    return kills;
}

INSTANTIATE_TEST_SUITE_P(
    EveryPointBeforeTheRename, CommitKilledAt, ::testing::ValuesIn(killedCommits()),
    [](const ::testing::TestParamInfo<KilledCommit>& kill) {
        std::string name = std::string(kill.param.operation) + "_";
        switch (kill.param.point.kind) {
            case ProfileCatalogFaultPoint::Kind::writeTemporary:
                return name + "writeTemporary";
            case ProfileCatalogFaultPoint::Kind::renameCatalog:
                return name + "renameCatalog";
            default:
                return name + "syncTemporary";
        }
    });

// --- Creations killed at every step ---

struct Creation {
    std::string label;
    std::function<void()> create;
    // Makes the creation possible again (it refuses, or skips, what already exists).
    std::function<void()> reset;
    // Whether its files are written under temporary names of its own instead, which it
    // looks after itself: only its folders are then killed.
    bool ownFileTemporaries = false;
    // Whether it writes a change record first, so that the next start removes all it left at once.
    bool recorded = false;
};

// Every creation under the base, killed at each of its steps, leaves at most temporaries that
// nothing reads. The next start keeps them while their creator may still be at work and
// removes them once none can be; the catalog, the profile trees and the user's files stay.
TEST_F(CatalogLeftovers, CreationsKilledAtEveryStepAreRemovedOnceNoCreatorCanBeAlive) {
    const ProfilePaths first = pathsOf(kFirstID);
    Uuid newProfile = Uuid::random();
    const std::vector<Creation> creations = {
        {"a new profile and its catalog entry",
         [&] {
             newProfile = Uuid::random();
             (void)createProfileWith(repository(), newProfile);
         },
         [&] {
             // Listed only when the creation was not killed.
             if (repository().load().profiles.size() > 1) {
                 repository().deleteProfile(newProfile, true);
             }
         },
         /*ownFileTemporaries=*/false, /*recorded=*/true},
        {"the catalog's lock file", [&] { (void)repository().load(); },
         [&] { fs::remove(base() / ProfilePaths::catalogLockFileName); }},
        {"a profile's Codex home",
         [&] { ProfilePreparer(defaultBase()).prepareCodexHome(first); },
         [&] { fs::remove(first.codexHome()); }},
        {"the connection library's folders",
         [&] {
             VLESSConnectionRepository library(base());
             library.now = fixedNow;
             (void)library.create(Uuid::random(), "Home", kLink);
         },
         [&] { fs::remove_all(base() / ProfilePaths::proxyConnectionsDirectoryName); },
         /*ownFileTemporaries=*/true},
    };
    testing::giveToUnprivilegedUser(temp_.path());
    testing::runAsNobody([&] {
        ::umask(0777);  // a temporary killed before its mode is set has none
        for (const Creation& creation : creations) {
            SCOPED_TRACE(creation.label);
            creation.reset();
            auto steps = testing::creationStepsOf(creation.create);
            creation.reset();
            if (creation.ownFileTemporaries) {
                steps.filesCreated = steps.filesPublished = 0;
            }
            const auto points = testing::creationKillPoints(steps);
            ASSERT_FALSE(points.empty());
            testing::forEachKillPoint(
                points, [&](const testing::KillPoint&) { creation.create(); },
                [&](const testing::KillPoint&) {
                    const auto left = leftovers();
                    EXPECT_FALSE(left.empty());
                    for (const auto& name : left) {
                        // Only a commit's temporary catalog, a change record's own temporary and
                        // what a change record names (its writer held the catalog's lock) go at once.
                        const std::string file = fs::path(name).filename().string();
                        if (!ProfilePaths::isTemporaryCatalogFileName(file) &&
                            !ProfilePaths::isTemporaryChangeRecordFileName(file) && !creation.recorded) {
                            (void)startAt(Clock::now());
                            EXPECT_EQ(leftovers(), std::vector<std::string>{name});
                        }
                    }
                    (void)startAt(aDayLater());
                    EXPECT_EQ(leftovers(), std::vector<std::string>{});
                    expectCatalogAndTreeKept();
                    creation.reset();
                });
        }
    });
}

// --- Profile creations and deletions cut at every step ---

// Whether the catalog lists `id`.
bool listed(const ProfileCatalogSnapshot& snapshot, const Uuid& id) {
    return std::any_of(snapshot.profiles.begin(), snapshot.profiles.end(),
                       [&](const AppProfile& profile) { return profile.id == id; });
}

// A creation (with a saved connection, so the sidecar record's files are made too) and a
// deletion with data, each cut at every step: the next start leaves a listed profile with its
// whole tree, or no trace of the cut one; the other profile and the user's files stay.
TEST_F(CatalogLeftovers, ProfileChangesCutAtEveryStepLeaveNothingAfterTheNextStart) {
    const Uuid deleted = kThirdID;
    const auto createSecond = [](const ProfileRepository& catalog) {
        (void)catalog.create(kSecondID, "Second", ProfileColorToken::blue, codexInstallation(), std::nullopt,
                             kConnectionID, false, {}, {});
    };
    const auto deleteThird = [deleted](const ProfileRepository& catalog) { catalog.deleteProfile(deleted, true); };
    const auto reset = [&] {
        const auto snapshot = repository().load();
        if (listed(snapshot, kSecondID)) {
            repository().deleteProfile(kSecondID, true);
        }
        if (!listed(snapshot, deleted)) {
            fs::remove_all(pathsOf(deleted).root);
            createProfile(deleted, "Third");
            writeFile(pathsOf(deleted).home / "notes.txt", "mine too");
        }
    };
    struct Change {
        const char* label;
        std::function<void(const ProfileRepository&)> run;
    };
    for (const Change& change : {Change{"create", createSecond}, Change{"delete", deleteThird}}) {
        reset();
        std::vector<ProfileCatalogFaultPoint> points;
        change.run(recordingFaultPoints(repository(), points));
        ASSERT_GT(points.size(), 3U);
        for (const ProfileCatalogFaultPoint& point : points) {
            SCOPED_TRACE(std::string(change.label) + " cut at " + point.name + " (" +
                         std::to_string(static_cast<int>(point.kind)) + ")");
            reset();
            const ProfileRepository cut = killedAt(repository(), point, kTemporaryID);
            const int status = testing::runInChildUntilSignal(SIGKILL, [&] { change.run(cut); }).waitStatus;
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            const auto snapshot = repository().load();
            EXPECT_TRUE(leftovers().empty());
            EXPECT_TRUE(namesStartingWith(pathsOf(kFirstID).profilesDirectory, ".deleted-").empty());
            ASSERT_TRUE(listed(snapshot, kFirstID));
            EXPECT_EQ(readFile(pathsOf(kFirstID).home / "notes.txt"), "mine");
            EXPECT_EQ(isPresent(pathsOf(kSecondID).root), listed(snapshot, kSecondID));
            if (listed(snapshot, deleted)) {
                EXPECT_EQ(readFile(pathsOf(deleted).home / "notes.txt"), "mine too");
            } else if (isPresent(pathsOf(deleted).root)) {
                // Cut between the commit and the move aside: its data is whole, and a tree
                // with data is never taken for a creation's.
                EXPECT_EQ(readFile(pathsOf(deleted).home / "notes.txt"), "mine too");
            }
        }
    }
}

// Only what a record names goes, and only once the catalog reads: whether the change committed
// is read from what the catalog lists, so a catalog moved away and put back (another version
// of the same content) still has the cut creation rolled back.
TEST_F(CatalogLeftovers, ATreeNoRecordNamesStaysAndARecordDecidesByWhatTheCatalogLists) {
    // Data a deletion kept.
    createProfile(kSecondID, "Second");
    writeFile(pathsOf(kSecondID).logs / "launch.jsonl", "{}");
    repository().deleteProfile(kSecondID, false);
    // Trees no record names, where they are not a profile root: a name in upper case,
    // a link to a tree elsewhere.
    const fs::path elsewhere = temp_.path() / "elsewhere";
    const fs::path upper = pathsOf(kFirstID).profilesDirectory / kThirdID.upperString();
    const fs::path linked = pathsOf(kFirstID).profilesDirectory / kThirdID.lowerString();
    for (const fs::path& tree : {elsewhere, upper}) {
        for (const char* child : {"home", "config", "cache", "user-data", "logs"}) {
            fs::create_directories(tree / child);
        }
    }
    fs::create_directory_symlink(elsewhere, linked);
    // A creation cut before its commit, while the catalog cannot be read.
    const ProfileRepository cut =
        killedAt(repository(), ProfileCatalogFaultPoint::renameCatalog(), kTemporaryID);
    (void)testing::runInChildUntilSignal(SIGKILL, [&] { (void)createProfileWith(cut, kFourthID()); });
    ASSERT_TRUE(isPresent(pathsOf(kFourthID()).root));
    const std::string catalog = readFile(catalogPath());
    writeFile(catalogPath(), "{");
    EXPECT_ANY_THROW((void)startAt(aDayLater()));
    EXPECT_TRUE(isPresent(pathsOf(kFourthID()).root));

    // The catalog away at a start, then put back: another version of a file that does not
    // list the cut creation, so the creation is rolled back.
    writeFile(catalogPath(), catalog);
    const fs::path away = temp_.path() / "profiles.json.away";
    fs::rename(catalogPath(), away);
    EXPECT_EQ(startAt(aDayLater()).keptChangeRecords.size(), 1U);
    EXPECT_TRUE(isPresent(pathsOf(kFourthID()).logs));
    ASSERT_EQ(::chmod(away.c_str(), 0600), 0);
    fs::rename(away, catalogPath());
    EXPECT_TRUE(startAt(aDayLater()).keptChangeRecords.empty());
    EXPECT_FALSE(isPresent(pathsOf(kFourthID()).root));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(readFile(pathsOf(kSecondID).logs / "launch.jsonl"), "{}");
    EXPECT_TRUE(isPresent(upper / "home"));
    EXPECT_TRUE(isPresent(linked));
    EXPECT_TRUE(isPresent(elsewhere / "home"));
    expectCatalogAndTreeKept();
}

// --- What no record names stays ---

// profiles.json away at one start (moved, not yet back from a backup): that start lists nothing
// and removes nothing, and with the catalog back every profile loads.
TEST_F(CatalogLeftovers, AStartWithTheCatalogMissingRemovesNothing) {
    createProfile(kSecondID, "Never launched");
    const fs::path away = temp_.path() / "profiles.json.away";
    fs::rename(catalogPath(), away);

    const auto missing = startAt(aDayLater());
    EXPECT_TRUE(missing.profiles.empty());
    EXPECT_NO_THROW(SecureFileSystem::validateManagedHierarchy(pathsOf(kSecondID)));

    fs::rename(away, catalogPath());
    const auto back = startAt(aDayLater());
    ASSERT_EQ(back.profiles.size(), 2U);
    EXPECT_TRUE(listed(back, kSecondID));
    EXPECT_EQ(readFile(pathsOf(kFirstID).home / "notes.txt"), "mine");
}

// "Delete profile…" keeping the data: the folder stays through every later start, however new.
TEST_F(CatalogLeftovers, ADeletionThatKeepsTheDataKeepsTheFolderThroughEveryStart) {
    createProfile(kSecondID, "Never launched");
    repository().deleteProfile(kSecondID, false);
    for (int start = 0; start < 2; ++start) {
        const auto snapshot = startAt(aDayLater());
        EXPECT_FALSE(listed(snapshot, kSecondID));
        EXPECT_TRUE(isPresent(pathsOf(kSecondID).userData)) << "start " << start;
    }
}

// A user's file named like a creation's temporary keeps a tree: one no record names, and one a
// cut creation's record names.
TEST_F(CatalogLeftovers, AUserFileNamedLikeATemporaryKeepsItsTree) {
    const std::string unique = Uuid::random().lowerString();
    createProfile(kSecondID, "Kept");
    repository().deleteProfile(kSecondID, false);
    const fs::path unlisted = pathsOf(kSecondID).root / (".notes." + unique + ".creating");
    writeFile(unlisted, "mine");

    const ProfileRepository cut = killedAt(repository(), ProfileCatalogFaultPoint::renameCatalog(), kTemporaryID);
    (void)testing::runInChildUntilSignal(SIGKILL, [&] { (void)createProfileWith(cut, kThirdID); });
    ASSERT_TRUE(isPresent(pathsOf(kThirdID).root));
    const fs::path recorded = pathsOf(kThirdID).root / (".home." + unique + ".creating");
    writeFile(recorded, "mine too");

    const auto snapshot = startAt(aDayLater());
    EXPECT_EQ(snapshot.profiles.size(), 1U);
    EXPECT_EQ(readFile(unlisted), "mine");
    EXPECT_EQ(readFile(recorded), "mine too");
    EXPECT_TRUE(isPresent(pathsOf(kSecondID).logs));
    EXPECT_TRUE(isPresent(pathsOf(kThirdID).logs));
}

// --- A cut creation is rolled back by the next start ---

// One way to cut a creation: at a step of the file layer, or at a fault point of the catalog.
struct CreationCut {
    std::string name;
    testing::KillPoint hooks;
    std::optional<ProfileCatalogFaultPoint> point;
};

// One share of the cuts of a creation: the first profile's or one beside another. Every cut
// forks a child, so the sweep is shared out among tests that each end well within their time
// on a busy machine.
struct CreationCutShare {
    bool first;
    std::size_t share;
};
constexpr std::size_t kCreationCutShares = 4;

void PrintTo(const CreationCutShare& share, std::ostream* out) {
    *out << (share.first ? "first profile" : "beside another") << ", share " << share.share;
}

class CreationCutAt : public CatalogLeftovers, public ::testing::WithParamInterface<CreationCutShare> {};

// The creation of a first profile, and of one beside another, cut at every step (each file and
// folder it makes, each fault point of its record, tree and commit): the next start leaves no
// trace of it (no tree, no temporary, no record) or the whole profile, and the other profile as
// it was.
TEST_P(CreationCutAt, EveryStepIsRolledBackByTheNextStart) {
    const bool first = GetParam().first;
    SCOPED_TRACE(first ? "the first profile" : "beside another profile");
    const auto reset = [&] {
        if (first) {
            fs::remove_all(base());
            ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
            (void)repository().load();  // the lock file, which the creation does not make
        } else if (listed(repository().load(), kSecondID)) {
            repository().deleteProfile(kSecondID, true);
        }
    };
    const auto create = [](const ProfileRepository& catalog) {
        (void)catalog.create(kSecondID, "Second", ProfileColorToken::blue, codexInstallation(), std::nullopt,
                             kConnectionID, false, {}, {});
    };

    reset();
    std::vector<ProfileCatalogFaultPoint> points;
    const ProfileRepository recording = recordingFaultPoints(repository(), points);
    const auto steps = testing::creationStepsOf([&] { create(recording); });
    std::vector<CreationCut> cuts;
    for (const auto& hooks : testing::creationKillPoints(steps)) {
        cuts.push_back({hooks.name, hooks, std::nullopt});
    }
    for (const auto& point : points) {
        cuts.push_back({"fault point " + point.name + " (" + std::to_string(static_cast<int>(point.kind)) + ")",
                        {}, point});
    }
    ASSERT_GT(cuts.size(), 20U);

    for (std::size_t index = GetParam().share; index < cuts.size(); index += kCreationCutShares) {
        const CreationCut& cut = cuts[index];
        SCOPED_TRACE(cut.name);
        reset();
        const ProfileRepository cutting =
            cut.point ? killedAt(repository(), *cut.point, kTemporaryID) : repository();
        testing::forEachKillPoint(
            {cut.hooks}, [&](const testing::KillPoint&) { create(cutting); },
            [&](const testing::KillPoint&) {
                const auto snapshot = startAt(Clock::now());
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
                EXPECT_TRUE(snapshot.keptChangeRecords.empty());
                if (listed(snapshot, kSecondID)) {
                    EXPECT_NO_THROW(SecureFileSystem::validateManagedHierarchy(pathsOf(kSecondID)));
                } else {
                    EXPECT_FALSE(isPresent(pathsOf(kSecondID).root));
                    EXPECT_TRUE(namesStartingWith(base() / ProfilePaths::profilesDirectoryName, ".").empty());
                }
                EXPECT_EQ(listed(snapshot, kFirstID), !first);
                if (!first) {
                    EXPECT_EQ(readFile(pathsOf(kFirstID).home / "notes.txt"), "mine");
                }
            });
    }
}

std::vector<CreationCutShare> creationCutShares() {
    std::vector<CreationCutShare> shares;
    for (const bool first : {false, true}) {
        for (std::size_t share = 0; share < kCreationCutShares; ++share) {
            shares.push_back({first, share});
        }
    }
    return shares;
}

INSTANTIATE_TEST_SUITE_P(ACreation, CreationCutAt, ::testing::ValuesIn(creationCutShares()),
                         [](const ::testing::TestParamInfo<CreationCutShare>& share) {
                             return std::string(share.param.first ? "First" : "BesideAnother") + "_share" +
                                    std::to_string(share.param.share);
                         });

// A record that does not read clears nothing: the tree of the cut creation and the record stay,
// and the load names the record.
TEST_F(CatalogLeftovers, AnUnreadableRecordClearsNothing) {
    const ProfileRepository cut = killedAt(repository(), ProfileCatalogFaultPoint::renameCatalog(), kTemporaryID);
    (void)testing::runInChildUntilSignal(SIGKILL, [&] { (void)createProfileWith(cut); });
    const auto records = namesStartingWith(base(), ".change-");
    ASSERT_EQ(records.size(), 1U);
    const fs::path record = base() / records[0];
    const std::string whole = readFile(record);
    for (const std::string& broken :
         {whole.substr(0, whole.size() / 2), std::string(R"({"schemaVersion": 1, "change": "profile creation"})")}) {
        writeFile(record, broken);
        const auto snapshot = startAt(aDayLater());
        EXPECT_EQ(snapshot.profiles.size(), 1U);
        EXPECT_TRUE(isPresent(pathsOf(kSecondID).logs));
        EXPECT_EQ(readFile(record), broken);
        ASSERT_EQ(snapshot.keptChangeRecords.size(), 1U);
        EXPECT_TRUE(snapshot.keptChangeRecords[0].starts_with(records[0]));
    }
    // Whole again: the creation is rolled back.
    writeFile(record, whole);
    EXPECT_TRUE(startAt(aDayLater()).keptChangeRecords.empty());
    EXPECT_FALSE(isPresent(pathsOf(kSecondID).root));
    EXPECT_FALSE(isPresent(record));
}

// --- Nothing else ever goes ---

TEST_F(CatalogLeftovers, OnlyTheProgramsOwnTemporariesGoNeverThroughALink) {
    const std::string id = kTemporaryID.lowerString();
    const ProfilePaths first = pathsOf(kFirstID);
    const fs::path elsewhere = temp_.path() / "elsewhere";
    fs::create_directories(elsewhere / (".x." + id + ".creating"));
    writeFile(elsewhere / "kept", "outside");

    // Names the program never makes, or made by someone else, or in a folder it creates
    // nothing in, or reached through a link.
    const std::vector<fs::path> kept = {
        base() / (".profiles." + kTemporaryID.upperString() + ".tmp"),
        base() / (".profiles." + id + ".tmp.old"),
        base() / ".profiles.json.tmp",
        base() / (".x." + kTemporaryID.upperString() + ".creating"),
        base() / ("x." + id + ".creating"),
        base() / (".." + id + ".creating"),
        base() / (".x." + id + ".creating.bak"),
        first.userData / (".x." + id + ".creating"),
        first.config / (".x." + id + ".creating"),
        // Named like ours, but holding something: no creator leaves that.
        base() / ProfilePaths::temporaryCreationName("notes", kTemporaryID),
        first.root / ProfilePaths::temporaryCreationName("home", kSecondID),
        first.logs / ProfilePaths::temporaryCreationName("activity.jsonl", kSecondID),
        // In home, which the application writes too, only the Codex home's temporaries go.
        first.home / ProfilePaths::temporaryCreationName("x", kTemporaryID),
    };
    for (const auto& path : kept) {
        writeFile(path, "not ours to remove");
    }
    const fs::path directoryNamedAsCatalog = base() / ProfilePaths::temporaryCatalogFileName(kSecondID);
    fs::create_directory(directoryNamedAsCatalog);
    const fs::path linkNamedAsCatalog = base() / ProfilePaths::temporaryCatalogFileName(kThirdID);
    fs::create_symlink(elsewhere / "kept", linkNamedAsCatalog);
    const fs::path linkNamedAsCreation = first.logs / (".x." + id + ".creating");
    fs::create_directory_symlink(elsewhere, linkNamedAsCreation);
    fs::create_directory_symlink(elsewhere, base() / ProfilePaths::xrayChecksDirectoryName);
    const fs::path foreign = base() / (".y." + id + ".creating");
    fs::create_directory(foreign);

    // What does go: a temporary catalog, and empty temporaries (a file, or a folder whatever its
    // mode) in each place the program creates in.
    const std::vector<fs::path> removed = {
        base() / ProfilePaths::temporaryCatalogFileName(kTemporaryID),
        base() / ProfilePaths::temporaryCreationName(ProfilePaths::catalogLockFileName, kTemporaryID),
        first.profilesDirectory / ProfilePaths::temporaryCreationName(kSecondID.lowerString(), kTemporaryID),
        first.root / ProfilePaths::temporaryCreationName("cache", kTemporaryID),
        first.logs / ProfilePaths::temporaryCreationName("activity.jsonl", kTemporaryID),
        first.home / ProfilePaths::temporaryCreationName(".codex", kTemporaryID),
    };
    for (const auto& path : removed) {
        if (path.filename().string().ends_with(".creating") && path.parent_path() != first.logs) {
            ASSERT_EQ(::mkdir(path.c_str(), 0), 0) << path;
        } else {
            writeFile(path, ProfilePaths::isTemporaryCatalogFileName(path.filename().string()) ? "left by a kill" : "");
        }
    }
    // A launch fills its lease's temporary before publishing it: one a kill left goes whole.
    const fs::path leaseTemporary =
        first.root / ProfilePaths::temporaryCreationName(ProfilePaths::leaseFileName, kTemporaryID);
    writeFile(leaseTemporary, R"({"runID":"x","startedAt":1,"state":"starting"})" "\n");
    testing::giveToUnprivilegedUser(temp_.path());
    // Another user's: root's, while the start runs as nobody.
    const bool foreignOwner = testing::rootMaySetUp("a leftover of another user");
    if (foreignOwner) {
        ASSERT_EQ(::lchown(foreign.c_str(), 0, 0), 0);
    }

    testing::runAsNobody([&] {
        (void)startAt(aDayLater());
        for (const auto& path : removed) {
            EXPECT_FALSE(isPresent(path)) << path;
        }
        EXPECT_FALSE(isPresent(leaseTemporary));
        for (const auto& path : kept) {
            EXPECT_EQ(readFile(path), "not ours to remove") << path;
        }
        EXPECT_TRUE(isPresent(directoryNamedAsCatalog));
        EXPECT_TRUE(isPresent(linkNamedAsCatalog));
        EXPECT_TRUE(isPresent(linkNamedAsCreation));
        EXPECT_EQ(isPresent(foreign), foreignOwner);
        EXPECT_TRUE(isPresent(elsewhere / (".x." + id + ".creating")));
        EXPECT_EQ(readFile(elsewhere / "kept"), "outside");
        expectCatalogAndTreeKept();
    });
}

}  // namespace
}  // namespace morvanta
