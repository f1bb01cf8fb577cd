#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppModel.h"
#include "app/DesktopServices.h"
#include "app/Executors.h"
#include "app/ProfileUIActions.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/ProfilePaths.h"
#include "core/profiles/ProfileCatalogFaultPoint.h"
#include "core/profiles/ProfileRepository.h"
#include "testing/FileInspection.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::RecordingInspector;
using testing::SequentialUuidSource;

const std::string kBlocked = "The profile cannot be deleted while its process state is active or uncertain.";

const Uuid kWorkID = SequentialUuidSource::nth(101);
const Uuid kOtherID = SequentialUuidSource::nth(102);

// An installation the catalog accepts for a managed application of this kind.
CodexInstallation installationOf(const ManagedApplicationSupport::ManagedApplicationKind& kind) {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/" + std::string(kind.bundleIdentifier) + ".app";
    installation.displayName = std::string(kind.bundleIdentifier);
    installation.bundleIdentifier = std::string(kind.bundleIdentifier);
    installation.marketingVersion = "1.0";
    installation.buildVersion = "100";
    installation.executableURL = installation.bundleURL / "Contents" / "MacOS" / "App";
    installation.backendURL = installation.executableURL;
    installation.signingTeamIdentifier = std::string(kind.signingTeamIdentifier);
    return installation;
}

const ManagedApplicationSupport::ManagedApplicationKind& codexKind() { return ManagedApplicationSupport::kinds[0]; }

// A model over a real catalog in a temporary base: profiles are created through the
// repository, loaded through the model, and deleted from their real trees. Bundles and
// run states come from recording doubles (every profile stopped unless told otherwise);
// the file-manager and pasteboard actions are the desktop's own over recording seams.
class ProfileDeletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        repository_ = std::make_shared<ProfileRepository>(base(), temp_.path() / "home" / "Morvanta");
        repository_->now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        repository_->temporaryID = [n = std::uint64_t{0}]() mutable { return SequentialUuidSource::nth(9000 + ++n); };
        harness_.services.repository = repository_;
        for (auto* inspector : {&harness_.services.inspector, &harness_.services.claudeInspector,
                                &harness_.services.zcodeInspector, &harness_.services.chromeInspector}) {
            *inspector = inspector_;
        }
        harness_.services.lifecycle = lifecycle_;
        harness_.services.actions = std::make_shared<SystemProfileUIActions>(harness_.revealer, harness_.pasteboard);
        model_ = harness_.makeModel();
    }

    [[nodiscard]] fs::path base() const { return temp_.path() / "b"; }
    [[nodiscard]] ProfilePaths pathsOf(const Uuid& id) const { return ProfilePaths(id, base()); }
    AppModel& model() { return *model_; }

    AppProfile create(const Uuid& id, const std::string& name,
                      const ManagedApplicationSupport::ManagedApplicationKind& kind = codexKind()) {
        return repository_->create(id, name, ProfileColorToken::violet, installationOf(kind), std::nullopt);
    }
    void drain() {
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }
    void load() {
        AppModelAccess::startWorkflow(model(), model().load());
        drain();
    }
    [[nodiscard]] bool listed(const Uuid& id) {
        return std::ranges::any_of(model().profiles(), [&](const AppProfile& p) { return p.id == id; });
    }
    [[nodiscard]] AppProfile listedProfile(const Uuid& id) {
        for (const AppProfile& profile : model().profiles()) {
            if (profile.id == id) {
                return profile;
            }
        }
        ADD_FAILURE() << "not listed";
        return {};
    }
    // Opens the sheet for a listed profile and types `typed`.
    void openSheet(const Uuid& id, const std::string& typed, bool deleteData = false) {
        model().beginProfileDeletion(listedProfile(id));
        model().updateProfileDeletionConfirmation(typed);
        model().updateProfileDeletionDataChoice(deleteData);
    }
    void startConfirm() { AppModelAccess::startWorkflow(model(), model().confirmProfileDeletion()); }
    [[nodiscard]] bool launchBlocked(const Uuid& id) {
        return AppModelAccess::isLaunchBlockedByDeletion(model(), id);
    }

    testing::TempDirectory temp_;
    AppModelHarness harness_{temp_.path() / "b"};
    std::shared_ptr<ProfileRepository> repository_;
    std::shared_ptr<RecordingInspector> inspector_ = std::make_shared<RecordingInspector>();
    std::shared_ptr<ObservingLifecycleService> lifecycle_ = std::make_shared<ObservingLifecycleService>();
    std::unique_ptr<AppModel> model_;
};

// Exact text, except that canonically equivalent forms are equal: case and spaces count.
TEST_F(ProfileDeletionTest, ConfirmationNeedsTheNameAsStoredUpToCanonicalEquivalence) {
    const std::string composed = "\u00C5ngstr\u00F6m";       // Å and ö as single scalars
    const std::string decomposed = "A\u030Angstro\u0308m";  // A + ring above, o + diaeresis
    create(kWorkID, "Work");
    create(kOtherID, composed);
    load();
    const struct {
        const char* what;
        Uuid profile;
        std::string typed;
        bool confirms;
    } cases[] = {
        {"exact", kWorkID, "Work", true},
        {"lower case", kWorkID, "work", false},
        {"trailing space", kWorkID, "Work ", false},
        {"leading space", kWorkID, " Work", false},
        {"nothing typed", kWorkID, "", false},
        {"composed as stored", kOtherID, composed, true},
        {"typed decomposed", kOtherID, decomposed, true},
        {"decomposed, another letter", kOtherID, "A\u030Angstro\u0301m", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        openSheet(c.profile, c.typed);
        EXPECT_EQ(model().canConfirmProfileDeletion(), c.confirms);
    }

    // Confirming a name that does not match does nothing at all.
    openSheet(kWorkID, "work");
    startConfirm();
    drain();
    EXPECT_TRUE(listed(kWorkID));
    EXPECT_EQ(repository_->load().profiles.size(), 2U);

    // The decomposed name deletes the profile stored composed.
    openSheet(kOtherID, decomposed);
    startConfirm();
    drain();
    EXPECT_FALSE(listed(kOtherID));
    EXPECT_EQ(repository_->load().profiles.size(), 1U);
    EXPECT_FALSE(model().actionError().has_value());
}

// Only a stopped profile with nothing in flight opens the sheet; any other gives the
// blocked text and no request, and an open sheet stays untouched by a refusal.
TEST_F(ProfileDeletionTest, OnlyAStoppedIdleProfileOpensTheSheet) {
    create(kWorkID, "Work");
    // Listed but not yet inspected: its state reads as checking.
    AppModelAccess::publish(model().profiles, repository_->load().profiles);
    const AppProfile work = listedProfile(kWorkID);
    EXPECT_FALSE(model().canDelete(work));
    model().beginProfileDeletion(work);
    EXPECT_EQ(model().actionError(), kBlocked);
    EXPECT_FALSE(model().profileDeletionRequest().has_value());

    load();
    model().dismissActionError();
    ASSERT_TRUE(model().canDelete(work));
    model().beginProfileDeletion(work);
    const ProfileDeletionRequest expected{.profileID = kWorkID,
                                          .profileName = "Work",
                                          .dataPath = pathsOf(kWorkID).root.string(),
                                          .confirmation = "",
                                          .deleteData = false};
    EXPECT_EQ(model().profileDeletionRequest(), expected);
    EXPECT_FALSE(model().actionError().has_value());

    const struct {
        const char* what;
        std::optional<ProfileLifecycleViewState> state;
        bool operationInFlight;
    } refused[] = {
        {"checking", ProfileLifecycleViewState::checking(), false},
        {"launching", ProfileLifecycleViewState::launching(), false},
        {"stopped, operation in flight", ProfileLifecycleViewState::stopped(), true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        AppModelAccess::publish(model().profileLifecycleStates, AppModel::Map<ProfileLifecycleViewState>{
                                                                    {kWorkID, *c.state}});
        if (c.operationInFlight) {
            AppModelAccess::lifecycleTokens(model()).insert_or_assign(kWorkID, SequentialUuidSource::nth(700));
        }
        model().dismissActionError();
        EXPECT_FALSE(model().canDelete(work));
        model().beginProfileDeletion(work);
        EXPECT_EQ(model().actionError(), kBlocked);
        EXPECT_EQ(model().profileDeletionRequest(), expected);
        AppModelAccess::lifecycleTokens(model()).clear();
    }
}

// A deleted profile leaves the list, its tree (when asked) and the selection when it was
// the selected one; another selection stays.
TEST_F(ProfileDeletionTest, SuccessClosesTheSheetAndReloadsAndClearsOnlyItsOwnSelection) {
    for (const bool selectDeleted : {true, false}) {
        SCOPED_TRACE(selectDeleted ? "deleting the selected profile" : "deleting another profile");
        create(kWorkID, "Work");
        create(kOtherID, "Other");
        load();
        model().selectedProfileID.set(selectDeleted ? kWorkID : kOtherID);
        openSheet(kWorkID, "Work", /*deleteData=*/true);
        ASSERT_TRUE(model().canConfirmProfileDeletion());
        std::vector<std::optional<Uuid>> selections;
        const Subscription watch = model().subscribe({}, [&](AppModelField field) {
            if (field == AppModelField::selectedProfileID) {
                selections.push_back(model().selectedProfileID());
            }
        });
        startConfirm();
        drain();

        EXPECT_FALSE(model().profileDeletionRequest().has_value());
        EXPECT_FALSE(model().deletingProfileID().has_value());
        EXPECT_FALSE(listed(kWorkID));
        EXPECT_FALSE(model().profileLifecycleStates().contains(kWorkID));
        EXPECT_FALSE(fs::exists(pathsOf(kWorkID).root));
        // The deleted selection is cleared; the reload then selects the first profile left.
        using Selections = std::vector<std::optional<Uuid>>;
        EXPECT_EQ(selections, (selectDeleted ? Selections{std::nullopt, kOtherID} : Selections()));
        EXPECT_EQ(model().selectedProfileID(), kOtherID);
        EXPECT_FALSE(model().actionError().has_value());

        repository_->deleteProfile(kOtherID, true);
        load();
    }
}

// Without "delete data" only the record goes; the tree stays on disk.
TEST_F(ProfileDeletionTest, KeepingTheDataLeavesTheTree) {
    create(kWorkID, "Work");
    load();
    openSheet(kWorkID, "Work");
    startConfirm();
    drain();
    EXPECT_FALSE(listed(kWorkID));
    EXPECT_TRUE(fs::is_directory(pathsOf(kWorkID).home));
}

// A second confirmation while the first runs returns at once: one delete, no alert.
TEST_F(ProfileDeletionTest, TwoConfirmationsInARowDeleteOnce) {
    create(kWorkID, "Work");
    load();
    openSheet(kWorkID, "Work", true);
    startConfirm();
    harness_.main->drain();
    ASSERT_EQ(model().deletingProfileID(), kWorkID);
    EXPECT_FALSE(model().canConfirmProfileDeletion());
    startConfirm();
    drain();
    // A second delete would have found no profile and said so.
    EXPECT_FALSE(model().actionError().has_value());
    EXPECT_FALSE(listed(kWorkID));
}

// A refused delete keeps the sheet as typed and the profile listed; confirming again
// retries, and succeeds once the cause is gone.
TEST_F(ProfileDeletionTest, AFailedDeleteKeepsTheSheetForARetry) {
    create(kWorkID, "Work");
    load();
    model().selectedProfileID.set(kWorkID);
    // A run lease in the tree: the store refuses to remove it.
    std::ofstream(pathsOf(kWorkID).leaseFile()) << "{}\n";
    openSheet(kWorkID, "Work", true);
    const ProfileDeletionRequest typed = *model().profileDeletionRequest();
    const std::size_t inspectionsBefore = inspector_->requests().size();
    startConfirm();
    drain();

    EXPECT_EQ(model().actionError(), kBlocked);
    EXPECT_EQ(model().profileDeletionRequest(), typed);
    EXPECT_FALSE(model().deletingProfileID().has_value());
    EXPECT_TRUE(listed(kWorkID));
    EXPECT_EQ(model().selectedProfileID(), kWorkID);
    EXPECT_EQ(inspector_->requests().size(), inspectionsBefore) << "no reload after a refusal";
    EXPECT_FALSE(AppModelAccess::isLaunchBlockedByDeletion(model(), kWorkID));

    fs::remove(pathsOf(kWorkID).leaseFile());
    ASSERT_TRUE(model().canConfirmProfileDeletion());
    startConfirm();
    drain();
    EXPECT_FALSE(listed(kWorkID));
    EXPECT_FALSE(model().profileDeletionRequest().has_value());
}

// A delete that fails after the catalog dropped the profile is shown, and reloads like a
// success, so the list no longer offers the deleted profile.
TEST_F(ProfileDeletionTest, AFailureAfterTheCatalogCommitReloadsToo) {
    const struct {
        const char* what;
        ProfileCatalogFaultPoint failing;
        std::string message;
    } cases[] = {
        {"removal not durable", ProfileCatalogFaultPoint::sync("delete.removal"),
         "Could not delete profile: profile data was removed, but directory durability is unconfirmed."},
        {"quarantine not durable", ProfileCatalogFaultPoint::sync("delete.quarantine"),
         "Could not delete profile: catalog updated, but retained quarantined data at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        create(kWorkID, "Work");
        load();
        model().selectedProfileID.set(kWorkID);
        repository_->shouldFail = [&](const ProfileCatalogFaultPoint& point) { return point == c.failing; };
        openSheet(kWorkID, "Work", true);
        startConfirm();
        drain();
        repository_->shouldFail = {};

        ASSERT_TRUE(model().actionError().has_value());
        EXPECT_TRUE(model().actionError()->starts_with(c.message)) << *model().actionError();
        EXPECT_FALSE(listed(kWorkID));
        EXPECT_FALSE(model().profileDeletionRequest().has_value());
        EXPECT_FALSE(model().selectedProfileID().has_value());
        EXPECT_FALSE(AppModelAccess::isLaunchBlockedByDeletion(model(), kWorkID));
        for (const auto& entry : fs::directory_iterator(pathsOf(kWorkID).profilesDirectory)) {
            fs::remove_all(entry.path());
        }
        model().dismissActionError();
    }
}

// Launches stay refused while the delete runs and after it succeeded, until a catalog
// publication no longer lists the profile; other profiles are never refused.
TEST_F(ProfileDeletionTest, LaunchGuardHoldsFromTheDeleteUntilTheListDropsTheProfile) {
    create(kWorkID, "Work");
    create(kOtherID, "Other");
    load();
    EXPECT_FALSE(launchBlocked(kWorkID));
    openSheet(kWorkID, "Work", true);
    startConfirm();
    harness_.main->drain();
    ASSERT_EQ(model().deletingProfileID(), kWorkID);
    EXPECT_TRUE(launchBlocked(kWorkID));
    EXPECT_FALSE(launchBlocked(kOtherID));

    // The store's delete, then its result: the reload's read is still pending.
    harness_.background->drain();
    harness_.main->drain();
    ASSERT_FALSE(model().deletingProfileID().has_value());
    ASSERT_TRUE(listed(kWorkID));
    EXPECT_TRUE(launchBlocked(kWorkID));

    drain();
    EXPECT_FALSE(listed(kWorkID));
    EXPECT_FALSE(launchBlocked(kWorkID));
    EXPECT_FALSE(launchBlocked(kOtherID));
}

// A launch asked for while the delete runs, or after it succeeded while the reload is still
// reading, does not start: no operation, no launching state, no bundle check.
TEST_F(ProfileDeletionTest, ALaunchDuringTheDeleteOrBeforeTheReloadIsRefused) {
    create(kWorkID, "Work");
    load();
    const AppProfile work = listedProfile(kWorkID);
    ASSERT_EQ(model().lifecycleAction(work), ProfileLifecycleAction::launch) << "launchable before the delete";
    const auto launchIsRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::size_t inspections = inspector_->requests().size();
        AppModelAccess::startWorkflow(model(), AppModelAccess::launchProfile(model(), work, false));
        harness_.main->drain();
        EXPECT_TRUE(AppModelAccess::lifecycleTokens(model()).empty());
        EXPECT_EQ(model().lifecycleState(work), ProfileLifecycleViewState::stopped());
        EXPECT_EQ(inspector_->requests().size(), inspections);
    };

    openSheet(kWorkID, "Work", true);
    startConfirm();
    harness_.main->drain();
    ASSERT_EQ(model().deletingProfileID(), kWorkID);
    launchIsRefused("while the store deletes");

    harness_.background->drain();
    harness_.main->drain();
    ASSERT_FALSE(model().deletingProfileID().has_value());
    ASSERT_TRUE(listed(kWorkID));
    launchIsRefused("deleted, the reload still reading");

    drain();
    EXPECT_FALSE(listed(kWorkID));
    EXPECT_TRUE(AppModelAccess::lifecycleTokens(model()).empty());
}

// Closing the sheet while the delete runs: a success ends with nothing open, a failure
// with only the alert.
TEST_F(ProfileDeletionTest, CancellingDuringTheDeleteLetsItFinish) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        create(kWorkID, "Work");
        load();
        if (fails) {
            std::ofstream(pathsOf(kWorkID).leaseFile()) << "{}\n";
        }
        openSheet(kWorkID, "Work", true);
        startConfirm();
        harness_.main->drain();
        model().cancelProfileDeletion();
        EXPECT_FALSE(model().profileDeletionRequest().has_value());
        drain();

        EXPECT_FALSE(model().profileDeletionRequest().has_value());
        EXPECT_EQ(listed(kWorkID), fails);
        EXPECT_EQ(model().actionError(), fails ? std::optional(kBlocked) : std::nullopt);
        if (fails) {
            fs::remove(pathsOf(kWorkID).leaseFile());
            repository_->deleteProfile(kWorkID, true);
            load();
            model().dismissActionError();
        }
    }
}

// The sheet's fields change only while it is open; a profile that left the catalog after
// the sheet opened is left alone.
TEST_F(ProfileDeletionTest, EditsWithoutASheetAndAVanishedProfileDoNothing) {
    create(kWorkID, "Work");
    load();
    model().updateProfileDeletionConfirmation("Work");
    model().updateProfileDeletionDataChoice(true);
    EXPECT_FALSE(model().profileDeletionRequest().has_value());
    EXPECT_FALSE(model().canConfirmProfileDeletion());

    openSheet(kWorkID, "Work", true);
    // Gone from the list behind the sheet's back.
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{});
    startConfirm();
    drain();
    EXPECT_TRUE(model().profileDeletionRequest().has_value());
    EXPECT_FALSE(model().actionError().has_value());
    EXPECT_EQ(repository_->load().profiles.size(), 1U);
}

// ---- File-manager and pasteboard actions ----

// With nothing selected the three actions leave everything, the alert included, alone.
TEST_F(ProfileDeletionTest, ActionsWithoutASelectionDoNothing) {
    create(kWorkID, "Work");
    load();
    model().selectedProfileID.set(std::nullopt);
    AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier"));
    model().revealSelectedProfile();
    model().revealSelectedProfileConfiguration();
    model().copySelectedProfilePath();
    drain();
    EXPECT_EQ(model().actionError(), "earlier");
    EXPECT_TRUE(harness_.revealer->revealedItems().empty());
    EXPECT_EQ(harness_.pasteboard->clears, 0);
}

// Revealing the directory and copying its path succeed on a prepared tree and clear an
// earlier alert; an unsafe tree is refused with the file-safety text and shows nothing.
TEST_F(ProfileDeletionTest, RevealAndCopyActOnTheSelectedProfilesDirectory) {
    create(kWorkID, "Work");
    load();
    model().selectedProfileID.set(kWorkID);
    const std::string root = pathsOf(kWorkID).root.string();

    AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier"));
    model().revealSelectedProfile();
    drain();
    EXPECT_FALSE(model().actionError().has_value());
    EXPECT_EQ(harness_.revealer->revealedItems(), std::vector<fs::path>{pathsOf(kWorkID).root});

    AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier"));
    harness_.pasteboard->contents = "something else";
    model().copySelectedProfilePath();
    EXPECT_FALSE(model().actionError().has_value());
    EXPECT_EQ(harness_.pasteboard->clears, 1);
    EXPECT_EQ(harness_.pasteboard->contents, root);

    ASSERT_EQ(::chmod(pathsOf(kWorkID).cache.c_str(), 0777), 0);
    model().revealSelectedProfile();
    drain();
    ASSERT_TRUE(model().actionError().has_value());
    EXPECT_TRUE(model().actionError()->starts_with("Unsafe profile path: ")) << *model().actionError();
    EXPECT_EQ(harness_.revealer->revealedItems().size(), 1U);
    ASSERT_EQ(::chmod(pathsOf(kWorkID).cache.c_str(), 0700), 0);
}

// Both reveals do their work (the tree's validation, the file manager) off the main thread:
// the call and each main-thread step return with the revealer not yet asked. The alert
// shown before goes at once; a failure becomes the alert whenever it arrives, and a success
// leaves an alert raised meanwhile by another workflow alone.
TEST_F(ProfileDeletionTest, RevealsRunOffTheMainThreadAndReportLateFailures) {
    create(kWorkID, "Work");
    load();
    model().selectedProfileID.set(kWorkID);
    const ProfilePaths paths = pathsOf(kWorkID);
    ASSERT_EQ(::mkdir(paths.codexHome().c_str(), 0700), 0);
    std::ofstream(paths.codexConfigurationFile()) << "model = \"o3\"\n";
    ASSERT_EQ(::chmod(paths.codexConfigurationFile().c_str(), 0600), 0);
    const std::string failure = "No file manager could show " + paths.root.string() + ".";
    const struct {
        const char* what;
        void (AppModel::*action)();
        fs::path shown;
    } actions[] = {
        {"data folder", &AppModel::revealSelectedProfile, paths.root},
        {"configuration file", &AppModel::revealSelectedProfileConfiguration, paths.codexConfigurationFile()},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.what);
        const auto revealed = [&] { return harness_.revealer->revealedItems().size(); };
        const std::size_t before = revealed();

        // Shown: nothing of it on the main thread.
        AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier"));
        (model().*a.action)();
        EXPECT_FALSE(model().actionError().has_value());
        harness_.main->drain();
        EXPECT_EQ(revealed(), before) << "the main thread asked the file manager";
        ASSERT_EQ(harness_.background->due(), 1U);
        harness_.background->drain();
        ASSERT_EQ(revealed(), before + 1);
        EXPECT_EQ(harness_.revealer->revealedItems().back(), a.shown);
        drain();
        EXPECT_FALSE(model().actionError().has_value());

        // Shown while another workflow raised its alert: that alert stays.
        (model().*a.action)();
        harness_.main->drain();
        AppModelAccess::publish(model().actionError, std::optional<std::string>("newer"));
        drain();
        EXPECT_EQ(revealed(), before + 2);
        EXPECT_EQ(model().actionError(), "newer");

        // Failing: the alert comes with the failure, back on the main thread.
        harness_.revealer->failure = failure;
        (model().*a.action)();
        EXPECT_FALSE(model().actionError().has_value());
        harness_.main->drain();
        harness_.background->drain();
        EXPECT_FALSE(model().actionError().has_value());
        harness_.main->drain();
        EXPECT_EQ(model().actionError(), failure);

        // Failing late, after another workflow raised its alert: that alert stays, and the
        // failure is dropped, not held back until the newer alert is dismissed. With the
        // newer alert already dismissed, nothing is replaced and the failure shows.
        for (const bool dismissedFirst : {false, true}) {
            SCOPED_TRACE(dismissedFirst ? "newer alert dismissed first" : "newer alert up");
            (model().*a.action)();
            harness_.main->drain();
            AppModelAccess::publish(model().actionError, std::optional<std::string>("newer"));
            if (dismissedFirst) {
                model().dismissActionError();
            }
            harness_.background->drain();
            harness_.main->drain();
            if (dismissedFirst) {
                EXPECT_EQ(model().actionError(), failure);
            } else {
                EXPECT_EQ(model().actionError(), "newer");
                model().dismissActionError();
                drain();
                EXPECT_FALSE(model().actionError().has_value());
            }
        }
        harness_.revealer->failure.clear();
    }
}

// The program's own revealers over a real opener, on real background threads: xdg-open on a
// bare window manager runs the file manager in the foreground for as long as it is open.
// Each opener here stays until the test opens its gate, which the test does only once its
// clicks have returned (an opener that waits in vain gives up after 30 s and says so), so a
// click that waited for its opener shows. The opener that then fails becomes the alert;
// the one that ends well shows nothing.
TEST_F(ProfileDeletionTest, ClicksNeverWaitForTheFileManagersOpener) {
    create(kWorkID, "Work");
    const fs::path root = pathsOf(kWorkID).root;
    const struct {
        const char* what;
        int exitStatus;
        int clicks;
        std::optional<std::string> alert;
    } cases[] = {
        {"stays in the foreground, then ends well", 0, 3, std::nullopt},
        {"stays in the foreground, then fails", 3, 1, "No file manager could show " + root.string() + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDirectory work;
        const fs::path log = work.path() / "log";
        const fs::path gate = work.path() / "gate";
        const fs::path opener = work.path() / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n"
                              << "echo \"started $1\" >> '" << log.string() << "'\n"
                              << "i=0\n"
                              << "until [ -e '" << gate.string() << "' ]; do\n"
                              << "  i=$((i + 1))\n"
                              << "  if [ $i -ge 600 ]; then echo 'waited in vain' >> '" << log.string()
                              << "'; break; fi\n"
                              << "  sleep 0.05\n"
                              << "done\n"
                              << "exit " << c.exitStatus << "\n";
        fs::permissions(opener, fs::perms::owner_all);

        const auto background = std::make_shared<ThreadBackgroundExecutor>();
        AppModelEnvironment environment = harness_.environment();
        environment.background = background;
        AppModelServices services = harness_.services;
        // As the program composes them; the bus cannot be reached, so the opener is asked.
        // Its verdict is awaited longer than any opener here lives, so a click that waited
        // for the verdict would wait for the opener itself.
        services.actions = std::make_shared<SystemProfileUIActions>(
            std::make_shared<SessionBusFileRevealer>(
                "unix:path=" + (work.path() / "no-bus").string(),
                std::make_shared<XdgFileRevealer>(opener, std::chrono::hours(1))),
            harness_.pasteboard);
        AppModel window(environment, base(), false, services);
        AppModelAccess::publish(window.profiles, repository_->load().profiles);
        window.selectedProfileID.set(kWorkID);

        for (int click = 0; click < c.clicks; ++click) {
            window.revealSelectedProfile();
            harness_.main->drain();
        }
        // Every opener runs at once, each still waiting for the gate.
        const std::string started = [&] {
            std::string lines;
            for (int click = 0; click < c.clicks; ++click) {
                lines += "started " + root.string() + "\n";
            }
            return lines;
        }();
        const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
        while (testing::readFileIfPresent(log).value_or("").size() < started.size() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        std::ofstream(gate) << "";
        ASSERT_TRUE(background->waitUntilIdle(testing::kEventWaitLimit));
        harness_.main->drain();

        EXPECT_EQ(testing::readFileIfPresent(log), started);
        EXPECT_EQ(window.actionError(), c.alert);
    }
}

// The configuration file of each kind: Codex and Claude desktop files are revealed once
// they exist; ZCode and Chrome have none the model may show.
TEST_F(ProfileDeletionTest, RevealConfigurationByApplicationKind) {
    const auto& kinds = ManagedApplicationSupport::kinds;
    const std::string unsupported =
        "The profile configuration is unavailable: unsupported adapter or bundle identity.";
    const struct {
        const char* what;
        const ManagedApplicationSupport::ManagedApplicationKind& kind;
        // The file to write; none: write nothing.
        std::optional<fs::path> file;
        std::optional<std::string> expectedError;
    } cases[] = {
        {"Codex", kinds[0], pathsOf(kWorkID).codexConfigurationFile(), std::nullopt},
        {"Claude desktop", kinds[1], pathsOf(kWorkID).claudeConfigurationFile(), std::nullopt},
        {"ZCode", kinds[2], std::nullopt, unsupported},
        {"Chrome", kinds[3], std::nullopt, unsupported},
        {"Codex without its file", kinds[0], std::nullopt,
         "The profile configuration file does not exist at " + pathsOf(kWorkID).codexConfigurationFile().string() +
             "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        create(kWorkID, "Work", c.kind);
        load();
        model().selectedProfileID.set(kWorkID);
        const ProfilePaths paths = pathsOf(kWorkID);
        if (c.kind.adapterIdentifier == codexKind().adapterIdentifier) {
            ASSERT_EQ(::mkdir(paths.codexHome().c_str(), 0700), 0);
        }
        if (c.file) {
            std::ofstream(*c.file) << "{}\n";
            ASSERT_EQ(::chmod(c.file->c_str(), 0600), 0);
        }
        AppModelAccess::publish(model().actionError, std::optional<std::string>("earlier"));
        const std::size_t revealedBefore = harness_.revealer->revealedItems().size();

        model().revealSelectedProfileConfiguration();
        drain();

        EXPECT_EQ(model().actionError(), c.expectedError);
        const std::vector<fs::path> revealed = harness_.revealer->revealedItems();
        if (c.expectedError) {
            EXPECT_EQ(revealed.size(), revealedBefore);
        } else {
            ASSERT_EQ(revealed.size(), revealedBefore + 1);
            EXPECT_EQ(revealed.back(), *c.file);
        }
        repository_->deleteProfile(kWorkID, true);
        load();
    }
}

}  // namespace
}  // namespace morvanta
