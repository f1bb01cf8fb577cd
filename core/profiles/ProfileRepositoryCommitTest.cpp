// The crash-safe commit: every fault point, writers that ignore the lock, and writers in
// two processes at once.

#include "core/profiles/ProfileRepository.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "testing/profiles/ProfileCatalogTestSupport.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace catalogtest;
using testing::thrownMessage;

constexpr const char* kNothing = "<nothing thrown>";
// Fixed ID that killedAt and the tests inject as the temporary ID, so the names of the temporary
// catalog and of the quarantine folder are known in advance.
const Uuid kTemporaryID = *Uuid::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");

// Builds the expected top-level save error; for example, writeFailed("injected catalog rename
// failure") gives "Could not save profile catalog: injected catalog rename failure.".
std::string writeFailed(const std::string& detail) {
    return "Could not save profile catalog: " + detail + ".";
}
// Expected message when only the last fsync fails after the rename: the new catalog may already be
// in place, so the result cannot be reported as either saved or rolled back.
std::string uncertain(const Uuid& id) {
    return "Profile " + id.upperString() +
           " may be visible, but catalog durability is unconfirmed.";
}
std::string alreadyExists(const Uuid& id) {
    return "Profile " + id.upperString() + " already exists or has an incomplete directory.";
}
// For example, syncFailed("catalog.temporary") gives "Could not save profile catalog: fsync failed
// at catalog.temporary: Input/output error.".
std::string syncFailed(const std::string& point) {
    return writeFailed("fsync failed at " + point + ": Input/output error");
}

// The repository is taken by value, so only the returned copy carries the hook. The hook matches
// by ==, so only the single point equal to `at` fails and every other step runs normally.
ProfileRepository failingAt(ProfileRepository repository, const ProfileCatalogFaultPoint& at) {
    repository.shouldFail = [at](const ProfileCatalogFaultPoint& point) { return point == at; };
    return repository;
}

// --- Create: every fault point ---

struct CreateFault {
    ProfileCatalogFaultPoint point;
    std::string expected;
};

// Turns a fault point into a gtest-legal parameter name: a prefix for the kind, then the point's
// name with every non-alphanumeric character replaced by '_'. For example,
// sync("catalog.commit-base") becomes "sync_catalog_commit_base". The prefix keeps
// createHierarchy("hierarchy.root") and sync("hierarchy.root") distinct: "create_hierarchy_root"
// versus "sync_hierarchy_root".
std::string faultName(const ProfileCatalogFaultPoint& point) {
    std::string kind;
    switch (point.kind) {
        case ProfileCatalogFaultPoint::Kind::createHierarchy:
            kind = "create_";
            break;
        case ProfileCatalogFaultPoint::Kind::sync:
            kind = "sync_";
            break;
        case ProfileCatalogFaultPoint::Kind::writeTemporary:
            kind = "writeTemporary";
            break;
        case ProfileCatalogFaultPoint::Kind::renameCatalog:
            kind = "renameCatalog";
            break;
    }
    for (char c : point.name) {
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
        kind += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return kind;
}

// Lets gtest print a failing parameter by its fault name instead of a raw byte dump.
void PrintTo(const CreateFault& fault, std::ostream* out) { *out << faultName(fault.point); }

class CreateFaultPoint : public CatalogTest, public ::testing::WithParamInterface<CreateFault> {};

// A creation that fails before its commit removes what it made and its record, so a retry with
// the same draft works at once; an uncertain commit keeps both for the next start to decide.
TEST_P(CreateFaultPoint, LeavesTheCatalogAsItWasOrReportsTheUncertainCommit) {
    const CreateFault& fault = GetParam();
    // The first profile gives the catalog a prior state, so the test can check that the failed
    // creation of kSecondID leaves it byte for byte as it was.
    createProfile(kFirstID);
    const std::string before = readFile(catalogPath());

    const ProfileRepository failing = failingAt(repository(), fault.point);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)createProfileWith(failing); }),
              fault.expected);
    EXPECT_TRUE(temporaryCatalogs().empty());
    // Only a failed fsync of the base after the rename is uncertain. At every other point the
    // rename has not happened, so the creation must be fully undone.
    const bool uncertainOutcome =
        fault.point == ProfileCatalogFaultPoint::sync("catalog.commit-base");
    EXPECT_EQ(isPresent(pathsOf(kSecondID).root), uncertainOutcome);
    // In the uncertain case exactly one ".change-" record must remain, for the next load to
    // settle.
    EXPECT_EQ(namesStartingWith(base(), ".change-").size(), uncertainOutcome ? 1U : 0U);
    EXPECT_TRUE(namesStartingWith(base() / "Profiles", ".").empty());

    if (uncertainOutcome) {
        // This load plays the next start: it finds kSecondID listed, keeps the profile and drops
        // the record.
        const auto snapshot = repository().load();
        ASSERT_EQ(snapshot.profiles.size(), 2u);
        EXPECT_TRUE(snapshot.profiles[0].id == kSecondID || snapshot.profiles[1].id == kSecondID);
        // The next start found the commit there: the record goes, the profile stays.
        EXPECT_TRUE(namesStartingWith(base(), ".change-").empty());
    } else {
        EXPECT_EQ(readFile(catalogPath()), before);
        EXPECT_EQ(repository().load().profiles.size(), 1u);
    }
    // The retry with an unfailing repository shows the end state. After a rollback the same
    // creation succeeds; after an uncertain commit the profile already exists.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)createProfileWith(repository()); }),
              uncertainOutcome ? alreadyExists(kSecondID) : kNothing);
}

// Builds 20 cases: two change-record syncs, hierarchy creation at the root and at each of five
// children, nine syncs, the temporary write, the rename, and the commit-base sync, which is the
// only uncertain one.
std::vector<CreateFault> createFaults() {
    std::vector<CreateFault> faults{
        {ProfileCatalogFaultPoint::sync("change-record"),
         writeFailed("fsync failed for a change record: Input/output error")},
        {ProfileCatalogFaultPoint::sync("change-record.folder"),
         writeFailed("fsync of the folder of failed for a change record: Input/output error")},
        {ProfileCatalogFaultPoint::createHierarchy("hierarchy.root"),
         writeFailed("injected hierarchy creation failure at hierarchy.root")},
    };
    // Each child of a profile tree gets its own creation fault, so a failure after some siblings
    // exist is also covered.
    for (const char* child : {"home", "config", "cache", "user-data", "logs"}) {
        const std::string stage = std::string("hierarchy.child.") + child;
        faults.push_back({ProfileCatalogFaultPoint::createHierarchy(stage),
                          writeFailed("injected hierarchy creation failure at " + stage)});
    }
    // The sync points cover the tree from its leaves up through the profiles folder and the base,
    // then the temporary catalog before its rename.
    for (const char* point :
         {"hierarchy.child.home", "hierarchy.child.config", "hierarchy.child.cache",
          "hierarchy.child.user-data", "hierarchy.child.logs", "hierarchy.root",
          "hierarchy.profiles", "hierarchy.base", "catalog.temporary"}) {
        faults.push_back({ProfileCatalogFaultPoint::sync(point), syncFailed(point)});
    }
    faults.push_back({ProfileCatalogFaultPoint::writeTemporary(),
                      writeFailed("injected temporary write failure")});
    faults.push_back({ProfileCatalogFaultPoint::renameCatalog(),
                      writeFailed("injected catalog rename failure")});
    faults.push_back({ProfileCatalogFaultPoint::sync("catalog.commit-base"), uncertain(kSecondID)});
    return faults;
}

std::string createFaultName(const ::testing::TestParamInfo<CreateFault>& param) {
    return faultName(param.param.point);
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, CreateFaultPoint, ::testing::ValuesIn(createFaults()),
                         createFaultName);

// --- Update and delete: the commit's fault points ---

struct ChangeFault {
    // Compared by content below, after being copied into a std::string.
    const char* operation;  // "update", "delete", "deleteData"
    ProfileCatalogFaultPoint point;
    std::string expected;
};

void PrintTo(const ChangeFault& fault, std::ostream* out) {
    *out << fault.operation << " " << faultName(fault.point);
}

class ChangeFaultPoint : public CatalogTest, public ::testing::WithParamInterface<ChangeFault> {};

// Runs 12 cases, three operations times four commit points, on a catalog holding only kFirstID.
TEST_P(ChangeFaultPoint, LeavesTheCatalogAndTheTreeAsTheyWere) {
    const ChangeFault& fault = GetParam();
    createProfile(kFirstID);
    const std::string before = readFile(catalogPath());
    // Copying into std::string makes == compare text; comparing two const char* would compare
    // pointers.
    const std::string operation = fault.operation;

    const ProfileRepository failing = failingAt(repository(), fault.point);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  if (operation == "update") {
                      (void)failing.update(kFirstID, "Renamed", ProfileColorToken::red,
                                           std::nullopt, std::nullopt, false, {}, {});
                  } else {
                      // Data is removed only in the "deleteData" case; "delete" keeps the tree.
                      failing.deleteProfile(kFirstID, operation == "deleteData");
                  }
              }),
              fault.expected);
    EXPECT_TRUE(temporaryCatalogs().empty());
    // The tree stays under its own name, and no quarantine is left.
    EXPECT_TRUE(isPresent(pathsOf(kFirstID).logs));
    EXPECT_TRUE(namesStartingWith(base() / "Profiles", ".deleted-").empty());

    // After the rename the committed catalog is in place even though its fsync failed, so a load
    // must show the change: the new name for an update, no profiles for either delete.
    if (fault.point == ProfileCatalogFaultPoint::sync("catalog.commit-base")) {
        const auto snapshot = repository().load();
        if (operation == "update") {
            ASSERT_EQ(snapshot.profiles.size(), 1u);
            EXPECT_EQ(snapshot.profiles[0].name, "Renamed");
        } else {
            EXPECT_TRUE(snapshot.profiles.empty());
        }
    } else {
        EXPECT_EQ(readFile(catalogPath()), before);
    }
}

std::vector<ChangeFault> changeFaults() {
    std::vector<ChangeFault> faults;
    // Each operation is tried at the same four points: temporary write, temporary sync, rename and
    // commit-base sync.
    for (const char* operation : {"update", "delete", "deleteData"}) {
        faults.push_back({operation, ProfileCatalogFaultPoint::writeTemporary(),
                          writeFailed("injected temporary write failure")});
        faults.push_back({operation, ProfileCatalogFaultPoint::sync("catalog.temporary"),
                          syncFailed("catalog.temporary")});
        faults.push_back({operation, ProfileCatalogFaultPoint::renameCatalog(),
                          writeFailed("injected catalog rename failure")});
        faults.push_back({operation, ProfileCatalogFaultPoint::sync("catalog.commit-base"),
                          uncertain(kFirstID)});
    }
    return faults;
}

std::string changeFaultName(const ::testing::TestParamInfo<ChangeFault>& param) {
    // The operation prefix keeps names unique across operations, for example
    // "update_renameCatalog" and "delete_renameCatalog".
    return std::string(param.param.operation) + "_" + faultName(param.param.point);
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, ChangeFaultPoint, ::testing::ValuesIn(changeFaults()),
                         changeFaultName);

// --- Delete with data, killed at every step ---

// Where the deleted profile's files are after the kill.
enum class DataLeft { inTree, inQuarantine, removed };

struct DeleteKill {
    ProfileCatalogFaultPoint point;  // the deleting process is killed on reaching it
    // Whether a load after the kill still lists kFirstID.
    bool stillListed;
    // Where the user's notes.txt must be found: in the tree, in the quarantine, or nowhere.
    DataLeft data;
};

void PrintTo(const DeleteKill& kill, std::ostream* out) { *out << faultName(kill.point); }

class DeleteKilledAt : public CatalogTest, public ::testing::WithParamInterface<DeleteKill> {};

// A kill can never leave the catalog listing a profile whose tree is gone: every later
// load, create, update and delete would refuse the whole catalog.
TEST_P(DeleteKilledAt, LeavesEveryOperationWorkingAndNoListedProfileWithoutItsData) {
    const DeleteKill& kill = GetParam();
    createProfile(kFirstID);
    // A bystander profile that every kill must leave listed.
    createProfile(kSecondID, "Bystander");
    const ProfilePaths paths = pathsOf(kFirstID);
    writeFile(paths.home / "notes.txt", "mine");
    // The quarantine name is built from both lower-case IDs, which works only because killedAt
    // fixes the temporary ID to kTemporaryID.
    const fs::path quarantine = paths.profilesDirectory / (".deleted-" + kFirstID.lowerString() +
                                                           "-" + kTemporaryID.lowerString());

    const ProfileRepository deleting = killedAt(repository(), kill.point, kTemporaryID);
    // The delete runs in a child that killedAt ends with SIGKILL at the chosen point, so no
    // clean-up or destructor of the deleting process runs.
    const auto outcome = testing::runInChildUntilSignal(
        SIGKILL, [&] { deleting.deleteProfile(kFirstID, true); });
    // A normal exit means the delete never reached the point, and the remaining checks would test
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(outcome.waitStatus) && WTERMSIG(outcome.waitStatus) == SIGKILL)
        << "the delete never reached " << faultName(kill.point);

    const auto snapshot = repository().load();
    const auto isListed = [&](const Uuid& id) {
        return std::any_of(snapshot.profiles.begin(), snapshot.profiles.end(),
                           [&](const AppProfile& p) { return p.id == id; });
    };
    // With `data`, this checks the test's claim: a profile is listed only while its files are
    // still in the tree.
    EXPECT_EQ(isListed(kFirstID), kill.stillListed);
    EXPECT_TRUE(isListed(kSecondID));
    const auto mine = std::optional<std::string>("mine");
    EXPECT_EQ(testing::readFileIfPresent(paths.home / "notes.txt"),
              kill.data == DataLeft::inTree ? mine : std::nullopt);
    EXPECT_EQ(testing::readFileIfPresent(quarantine / "home" / "notes.txt"),
              kill.data == DataLeft::inQuarantine ? mine : std::nullopt);

    // Every operation works on what the kill left.
    (void)createProfile(kThirdID, "After");
    (void)repository().update(kThirdID, "Renamed", ProfileColorToken::red, std::nullopt,
                              std::nullopt, false, {}, {});
    repository().deleteProfile(kThirdID, true);
    // Deleting kFirstID again succeeds only if it is still listed; otherwise it must report "not
    // found".
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { repository().deleteProfile(kFirstID, true); }),
              kill.stillListed ? kNothing
                               : "Profile " + kFirstID.upperString() + " was not found.");
    const auto after = repository().load();
    ASSERT_EQ(after.profiles.size(), 1u);
    EXPECT_EQ(after.profiles[0].id, kSecondID);
    EXPECT_EQ(after.profiles[0].name, "Bystander");
}

std::string deleteKillName(const ::testing::TestParamInfo<DeleteKill>& param) {
    return faultName(param.param.point);
}

// The three kills before the rename leave the profile listed with its data in place. From the
// commit onward the profile is unlisted and its data gone after the next load, whichever later
// step was cut.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, DeleteKilledAt,
    ::testing::Values(
        DeleteKill{ProfileCatalogFaultPoint::writeTemporary(), true, DataLeft::inTree},
        DeleteKill{ProfileCatalogFaultPoint::sync("catalog.temporary"), true, DataLeft::inTree},
        DeleteKill{ProfileCatalogFaultPoint::renameCatalog(), true, DataLeft::inTree},
        // The deletion was confirmed and its commit is there: its record has the next start
        // finish it.
        DeleteKill{ProfileCatalogFaultPoint::sync("catalog.commit-base"), false, DataLeft::removed},
        DeleteKill{ProfileCatalogFaultPoint::sync("delete.quarantine"), false, DataLeft::removed},
        DeleteKill{ProfileCatalogFaultPoint::sync("delete.removal"), false, DataLeft::removed}),
    deleteKillName);

// --- The default base's parent ---

TEST_F(CatalogTest, FailedSyncOfTheDefaultBasesParentStopsCreateBeforeTheCatalog) {
    // Uses the default base as the base itself, so creation must also prepare its missing parents.
    ProfileRepository catalog(defaultBase(), defaultBase());
    catalog.now = fixedNow;
    catalog.shouldFail = [](const ProfileCatalogFaultPoint& point) {
        return point == ProfileCatalogFaultPoint::sync("default-parent");
    };
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)catalog.create(kFirstID, "Work", ProfileColorToken::blue,
                                       codexInstallation(), std::nullopt);
              }),
              syncFailed("default-parent"));
    // The base was prepared (mode 0700, with its missing parents); nothing inside it.
    EXPECT_EQ(modeOf(defaultBase()), 0700u);
    // The parent folder made on the way is also created with mode 0700.
    EXPECT_EQ(modeOf(defaultBase().parent_path()), 0700u);
    // Neither the catalog nor its lock file exists yet, so the failure stopped creation before any
    // catalog work.
    EXPECT_FALSE(isPresent(defaultBase() / "profiles.json"));
    EXPECT_FALSE(isPresent(defaultBase() / ".profiles.lock"));

    // With the hook cleared, the same repository succeeds on the base the failed call prepared.
    catalog.shouldFail = nullptr;
    (void)catalog.create(kFirstID, "Work", ProfileColorToken::blue, codexInstallation(),
                         std::nullopt);
    EXPECT_EQ(catalog.load().profiles.size(), 1u);
}

// --- Writers that ignore the lock ---

// Runs `interfere` at the last step before the commit checks the catalog's identity.
ProfileRepository interferingBeforeTheIdentityCheck(ProfileRepository repository,
                                                    std::function<void()> interfere) {
    // The hook never injects a failure; it only uses the catalog.temporary sync as the moment to
    // run `interfere`.
    repository.shouldFail = [interfere](const ProfileCatalogFaultPoint& point) {
        if (point == ProfileCatalogFaultPoint::sync("catalog.temporary")) {
            interfere();
        }
        return false;
    };
    return repository;
}

TEST_F(CatalogTest, CatalogReplacedBehindTheLockDuringACommitIsDetectedAndKept) {
    createProfile(kFirstID);
    // The trailing space makes the foreign catalog differ in both content and size from the
    // original.
    const std::string foreign = readFile(catalogPath()) + " ";
    const ProfileRepository catalog = interferingBeforeTheIdentityCheck(repository(), [&] {
        writeFile(base() / "foreign.json", foreign);
        // The rename puts a new inode under profiles.json. ASSERT_EQ here returns only from the
        // lambda, so the commit continues even if this assertion fails.
        ASSERT_EQ(::rename((base() / "foreign.json").c_str(), catalogPath().c_str()), 0);
    });
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)createProfileWith(catalog); }),
              "Unsafe profile catalog: profiles.json changed during update.");
    // The commit must not overwrite the catalog that replaced it behind the lock.
    EXPECT_EQ(readFile(catalogPath()), foreign);
    EXPECT_TRUE(temporaryCatalogs().empty());
}

TEST_F(CatalogTest, CatalogRewrittenInPlaceWithTheSameSizeIsDetected) {
    createProfile(kFirstID);
    const std::string original = readFile(catalogPath());
    const ProfileRepository catalog = interferingBeforeTheIdentityCheck(repository(), [&] {
        // Same inode, same size; the times tell (set explicitly, so no clock tick is needed).
        writeFile(catalogPath(), original);
        const timespec times[2] = {{946684800, 0}, {946684800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, catalogPath().c_str(), times, 0), 0);
    });
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { catalog.deleteProfile(kFirstID, false); }),
              "Unsafe profile catalog: profiles.json changed during update.");
    EXPECT_EQ(readFile(catalogPath()), original);
}

TEST_F(CatalogTest, CatalogAppearingDuringTheFirstCommitIsDetected) {
    // No catalog exists before this first commit; `interfere` makes one appear before the identity
    // check.
    const std::string foreign = "{\"schemaVersion\":5,\"profiles\":[]}";
    const ProfileRepository catalog =
        interferingBeforeTheIdentityCheck(repository(), [&] { writeFile(catalogPath(), foreign); });
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)createProfileWith(catalog); }),
              "Unsafe profile catalog: profiles.json changed during update.");
    EXPECT_EQ(readFile(catalogPath()), foreign);
}

TEST_F(CatalogTest, TemporaryNameTakenOverByAnotherFileIsLeftAlone) {
    createProfile(kFirstID);
    const std::string before = readFile(catalogPath());
    // The name under which this repository writes its temporary catalog once temporaryID returns
    // kTemporaryID.
    const std::string name = ".profiles." + kTemporaryID.lowerString() + ".tmp";
    ProfileRepository catalog = repository();
    catalog.temporaryID = [] { return kTemporaryID; };
    // At the rename, the repository's own temporary is replaced by another file under the same
    // name, and then the rename is made to fail. Its clean-up must leave that file alone.
    catalog.shouldFail = [&](const ProfileCatalogFaultPoint& point) {
        if (point == ProfileCatalogFaultPoint::renameCatalog()) {
            ::unlink((base() / name).c_str());
            writeFile(base() / name, "someone else's");
            return true;
        }
        return false;
    };
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { catalog.deleteProfile(kFirstID, false); }),
              writeFailed("injected catalog rename failure"));
    EXPECT_EQ(readFile(base() / name), "someone else's");
    EXPECT_EQ(readFile(catalogPath()), before);
}

// --- Writers in two processes ---

TEST_F(CatalogTest, TwoProcessesCreatingAtOnceLoseNoProfile) {
    // Two processes each create 12 profiles, 24 in all, with every commit racing the other process
    // for the lock.
    constexpr int kPerProcess = 12;
    std::vector<Uuid> ids;
    for (int i = 0; i < 2 * kPerProcess; ++i) {
        // The IDs are drawn before forking, so the parent knows all 24 to look for.
        ids.push_back(Uuid::random());
    }
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        // Flushing before fork keeps buffered output from being written by both parent and child.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A failed creation is counted rather than thrown, and the child exits 1 if any
            // failed. _exit skips the copied test framework's teardown in the child.
            int failures = 0;
            for (int i = 0; i < kPerProcess; ++i) {
                try {
                    (void)createProfile(ids[static_cast<std::size_t>(process * kPerProcess + i)],
                                        "P" + std::to_string(process) + "-" + std::to_string(i));
                } catch (const std::exception&) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Each child must exit with status 0; the raw status is printed on failure.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const auto snapshot = repository().load();
    // The final catalog must be confirmed as durable.
    EXPECT_EQ(snapshot.durability, ProfileCatalogDurability::confirmed);
    // All 24 profiles listed shows that no commit overwrote a profile the other process had added.
    ASSERT_EQ(snapshot.profiles.size(), ids.size());
    for (const auto& id : ids) {
        EXPECT_TRUE(std::any_of(snapshot.profiles.begin(), snapshot.profiles.end(),
                                [&](const AppProfile& p) { return p.id == id; }));
    }
    EXPECT_TRUE(temporaryCatalogs().empty());
}

}  // namespace
}  // namespace morvanta
