/*
 * Tests the two-step catalog load and applyProfileContext through a harness whose main and
 * background executors the tests run job by job. That control lets a test interleave two loads,
 * finish an older job last, or change the model between the steps. Scripted store results are
 * taken one per catalog read in queue order, recording inspectors answer for the four bundles, and
 * an observing lifecycle service answers lifecycle states per profile. AppModelAccess reaches
 * private fields to plant tokens, revisions and published maps. The expectations cover generation
 * drops, revision and baseline precedence, profiles kept mid-operation, failed reads, the
 * connection library and the selection.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/ProfilePaths.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::RecordingInspector;
using testing::ScriptedProfileStore;
using testing::SequentialUuidSource;

// A bundle path away from the default, so each profile built by codexProfile has its own bundle
// inspected. The context-read test checks that the inspector saw only this path.
constexpr char kOtherCodexBundle[] = "/Applications/Codex Beta.app";

// Deterministic: two calls with the same arguments give equal profiles, which tests rely on when
// they compare IDs. created sets the creation time that the sorting expectations order by.
AppProfile codexProfile(std::uint64_t n, std::chrono::seconds created, std::optional<Uuid> connection = {}) {
    AppProfile profile = testing::namedProfile("Profile " + std::to_string(n), n);
    profile.adapterIdentifier = std::string(CodexLaunchAdapter::adapterIdentifier);
    profile.application.displayName = "Codex";
    profile.application.bundleIdentifier = "com.openai.codex";
    profile.application.bundlePath = kOtherCodexBundle;
    profile.proxyConnectionID = connection;
    profile.createdAt = testing::FakeClock::defaultStart + created;
    return profile;
}

ProfileCatalogSnapshot snapshotOf(std::vector<AppProfile> profiles,
                                  ProfileCatalogDurability durability = ProfileCatalogDurability::confirmed) {
    return ProfileCatalogSnapshot{std::move(profiles), durability};
}

// The run number spreads IDs and PIDs apart: run 1 gets SequentialUuidSource::nth(3001) and PID
// 4001.
ProfileRunMetadata runOf(const AppProfile& profile, std::uint64_t run, std::optional<VLESSRuntimeHealth> health) {
    ProfileRunMetadata metadata;
    metadata.profileID = profile.id;
    metadata.runID = SequentialUuidSource::nth(3000 + run);
    metadata.rootPID = 4000 + static_cast<std::int32_t>(run);
    metadata.vlessHealth = std::move(health);
    return metadata;
}

std::vector<Uuid> idsOf(const std::vector<AppProfile>& profiles) {
    std::vector<Uuid> ids;
    for (const AppProfile& profile : profiles) {
        ids.push_back(profile.id);
    }
    return ids;
}

// A copy of the entry, or nullopt when absent, so one expectation checks both presence and value.
template <typename Value>
std::optional<Value> entry(const std::map<Uuid, Value>& map, const Uuid& id) {
    const auto found = map.find(id);
    return found == map.end() ? std::nullopt : std::optional<Value>(found->second);
}

// "(none)" covers both a missing entry and a state without an installation, such as loading.
std::string buildOf(const std::optional<InstallationViewState>& state) {
    return state && state->installation() ? state->installation()->buildVersion : "(none)";
}

// One model over scripted catalog reads, recording inspectors and an observing lifecycle
// service; the connection library is the real one under a temporary base.
class CatalogLoadTest : public ::testing::Test {
protected:
    // Wires the doubles into the harness before any model exists; model() builds the model on
    // first use with these services.
    CatalogLoadTest() {
        harness.services.repository = store;
        harness.services.inspector = codex;
        harness.services.claudeInspector = claude;
        harness.services.zcodeInspector = zcode;
        harness.services.chromeInspector = chrome;
        harness.services.lifecycle = lifecycle;
    }

    AppModel& model() {
        if (!model_) {
            model_ = harness.makeModel();
        }
        return *model_;
    }
    // Runs both executors until neither has anything due.
    void settle() {
        // Both executors are run in every pass, because a main-thread step can queue background
        // work and the reverse. The loop ends only when one pass finds nothing to do.
        while (harness.main->drain() + harness.background->drain() > 0) {
        }
    }
    void loadFully() {
        model().startLoad();
        settle();
    }
    // Starts a load and applies its first step; its second job waits on the background.
    void loadFirstStep() {
        model().startLoad();
        // Runs the load up to its first offload.
        harness.main->drain();
        // The catalog and library read.
        ASSERT_TRUE(harness.background->runOne());
        // Publishes the first step and offloads the inspections, which are left waiting.
        harness.main->drain();
        ASSERT_EQ(harness.background->due(), 1U);
    }
    // Stands in for a lifecycle operation: it takes a token and moves the revision, as
    // every operation does when it begins and again when it completes.
    void beginOperation(const Uuid& id) {
        AppModelAccess::lifecycleTokens(model()).insert_or_assign(id, SequentialUuidSource::nth(9000));
        ++AppModelAccess::lifecycleRevisions(model())[id];
    }
    // A begin plus a complete moves a revision by two, so a context observed before the operation
    // no longer matches.
    void completeOperation(const Uuid& id) {
        ++AppModelAccess::lifecycleRevisions(model())[id];
        AppModelAccess::lifecycleTokens(model()).erase(id);
    }
    template <typename T>
    void setEntry(ModelOwnedField<AppModel::Map<T>>& field, const Uuid& id, T value) {
        AppModel::Map<T> map = field();
        map.insert_or_assign(id, std::move(value));
        AppModelAccess::publish(field, std::move(map));
    }

    // Declaration order matters: harness takes its base from temp, and store takes it from
    // harness.
    testing::TempDirectory temp;
    AppModelHarness harness{temp.path() / "Morvanta"};
    std::shared_ptr<ScriptedProfileStore> store = std::make_shared<ScriptedProfileStore>(harness.baseDirectory);
    std::shared_ptr<RecordingInspector> codex = std::make_shared<RecordingInspector>("Codex");
    std::shared_ptr<RecordingInspector> claude = std::make_shared<RecordingInspector>("Claude");
    std::shared_ptr<RecordingInspector> zcode = std::make_shared<RecordingInspector>("ZCode");
    std::shared_ptr<RecordingInspector> chrome = std::make_shared<RecordingInspector>("Chrome");
    std::shared_ptr<ObservingLifecycleService> lifecycle = std::make_shared<ObservingLifecycleService>();

private:
    // Declared last, so the model is destroyed before the harness and the doubles it uses.
    std::unique_ptr<AppModel> model_;
};

// Two loads read the same catalog. The older load's inspections run only after the newer load has
// published both steps, and the lifecycle answer changes just before them, so any published part
// of the older results would show.
TEST_F(CatalogLoadTest, AnOlderLoadFinishingLastPublishesNothingOfItsSecondStep) {
    const AppProfile profile = codexProfile(1, 0s);
    store->queue(snapshotOf({profile}));
    store->queue(snapshotOf({profile}));

    loadFirstStep();  // the older load waits with its inspections queued
    model().startLoad();
    harness.main->drain();
    ASSERT_TRUE(harness.background->runNewest());  // the newer catalog read
    harness.main->drain();
    ASSERT_TRUE(harness.background->runNewest());  // the newer inspections
    harness.main->drain();
    lifecycle->answer(profile.id, ProfileLifecycleViewState::recoveryRequired("seen by the older load"));
    ASSERT_TRUE(harness.background->runOne());  // the older inspections, last
    harness.main->drain();
    EXPECT_EQ(harness.background->due() + harness.main->due(), 0U);

    // The older job ran to its end (builds 3 and 4 of the Codex inspector); its results
    // were dropped whole.
    EXPECT_EQ(codex->requests().size(), 4U);
    // Builds 1 and 2 came from the newer job, which ran first: the default bundle and the
    // profile's own bundle.
    EXPECT_EQ(buildOf(model().installationState()), "1");
    EXPECT_EQ(buildOf(model().claudeInstallationState()), "1");
    EXPECT_EQ(buildOf(model().zcodeInstallationState()), "1");
    EXPECT_EQ(buildOf(model().chromeInstallationState()), "1");
    EXPECT_EQ(buildOf(entry(model().profileInstallationStates(), profile.id)), "2");
    EXPECT_EQ(model().lifecycleState(profile), ProfileLifecycleViewState::stopped());
    EXPECT_EQ(model().catalogState(), CatalogViewState::loaded());
}

// Both loads start before either read runs, so the newer load takes the first queued catalog and
// the older one takes the second.
TEST_F(CatalogLoadTest, AnOlderLoadWhoseCatalogReadEndsLastIsDroppedBeforeItsSecondStep) {
    store->queue(snapshotOf({codexProfile(1, 0s)}));
    store->queue(snapshotOf({codexProfile(2, 0s)}));
    model().startLoad();
    model().startLoad();
    harness.main->drain();
    ASSERT_TRUE(harness.background->runNewest());  // the newer load reads the first queued catalog
    harness.main->drain();
    ASSERT_TRUE(harness.background->runNewest());
    harness.main->drain();
    // Its generation is stale, so load returns before publishing profile 2 or offloading any
    // inspection.
    ASSERT_TRUE(harness.background->runOne());  // the older catalog read
    harness.main->drain();

    EXPECT_EQ(harness.background->due(), 0U) << "a stale load must not start its inspections";
    EXPECT_EQ(idsOf(model().profiles()), std::vector<Uuid>{codexProfile(1, 0s).id});
}

// Three profiles whose second step observes the same running state, each changed differently
// between the steps: one by a completed launch, one by a launch still holding its token, and one
// by an installation marked unavailable.
TEST_F(CatalogLoadTest, WorkBetweenTheTwoStepsOutranksTheSecondStep) {
    const Uuid connection = SequentialUuidSource::nth(2001);
    const AppProfile launched = codexProfile(1, 1s, connection);
    const AppProfile inFlight = codexProfile(2, 2s);
    const AppProfile markedUnavailable = codexProfile(3, 3s, connection);
    const auto checkedAt = testing::FakeClock::defaultStart;
    // What the second step observed: a run whose proxy is down, for every profile.
    for (const AppProfile& each : {launched, inFlight, markedUnavailable}) {
        lifecycle->answer(each.id, ProfileLifecycleViewState::running(
                                       runOf(each, 9, VLESSRuntimeHealth::unavailable(checkedAt))));
    }
    store->queue(snapshotOf({launched, inFlight, markedUnavailable}));
    loadFirstStep();

    // A launch begins and completes while the inspections run.
    beginOperation(launched.id);
    setEntry(model().profileLifecycleStates, launched.id, ProfileLifecycleViewState::launching());
    const ProfileLifecycleViewState launchedRun =
        ProfileLifecycleViewState::running(runOf(launched, 1, VLESSRuntimeHealth::available("203.0.113.7", checkedAt)));
    setEntry(model().profileLifecycleStates, launched.id, launchedRun);
    setEntry(model().profileLifecycleMessages, launched.id, std::string("Launched after a retry."));
    // A proxy check under way: a proxy-health update derived from the run would replace it.
    setEntry(model().profileProxyHealth, launched.id, ProfileProxyHealth::checking());
    completeOperation(launched.id);
    // Another is still launching when the second step lands.
    beginOperation(inFlight.id);
    setEntry(model().profileLifecycleStates, inFlight.id, ProfileLifecycleViewState::launching());
    // A failed launch marked a third one's installation unavailable.
    setEntry(model().profileInstallationStates, markedUnavailable.id,
             InstallationViewState::unavailable("The Codex installation changed after the launch plan was created."));

    settle();

    // The completed launch moved the revision by two, so the observation loses for the lifecycle
    // state, message and proxy health. Diagnostics and the unchanged installation still come from
    // the second step.
    EXPECT_EQ(model().lifecycleState(launched), launchedRun);
    EXPECT_EQ(entry(model().profileLifecycleMessages(), launched.id), "Launched after a retry.");
    EXPECT_EQ(entry(model().profileProxyHealth(), launched.id), ProfileProxyHealth::checking());
    ASSERT_TRUE(model().diagnostics(launched).has_value()) << "fresh diagnostics still apply";
    EXPECT_EQ(model().diagnostics(launched)->profileID, launched.id);
    EXPECT_EQ(model().compatibility(launched).kind(), InstallationViewState::Case::available);

    // The token makes the second step skip this profile, so it keeps the first step's loading
    // installation and has no report.
    EXPECT_EQ(model().lifecycleState(inFlight), ProfileLifecycleViewState::launching());
    EXPECT_FALSE(model().diagnostics(inFlight).has_value());
    EXPECT_EQ(model().compatibility(inFlight), InstallationViewState::loading());

    // Its installation differs from the baseline, so that state stays; its revision did not move,
    // so the observed run applies.
    EXPECT_EQ(model().compatibility(markedUnavailable),
              InstallationViewState::unavailable("The Codex installation changed after the launch plan was created."));
    EXPECT_TRUE(model().diagnostics(markedUnavailable).has_value());
    EXPECT_EQ(model().lifecycleState(markedUnavailable).kind(), ProfileLifecycleViewState::Case::running);
    // Where the revision did not move, the proxy health follows the observed run.
    EXPECT_EQ(entry(model().profileProxyHealth(), markedUnavailable.id),
              ProfileProxyHealth::unavailable("No proxy connection. The application remains open; Morvanta will "
                                              "check the connection again automatically.",
                                              checkedAt));
}

// A full load, then only the first step of a second load whose read adds a profile.
TEST_F(CatalogLoadTest, FirstStepShowsNewProfilesAsUnknownAndKeepsWhatIsKnownOfShownOnes) {
    const AppProfile shown = codexProfile(1, 1s);
    const AppProfile added = codexProfile(2, 2s);
    store->queue(snapshotOf({shown}));
    store->queue(snapshotOf({shown, added}));
    loadFully();
    const InstallationViewState shownInstallation = model().compatibility(shown);
    setEntry(model().profileLifecycleMessages, shown.id, std::string("Stop failed."));
    const std::uint64_t revision = AppModelAccess::lifecycleRevisions(std::as_const(model())).at(shown.id);

    loadFirstStep();

    EXPECT_EQ(model().catalogState(), CatalogViewState::loaded()) << "never back to loading while shown";
    EXPECT_EQ(idsOf(model().profiles()), (std::vector<Uuid>{shown.id, added.id}));
    EXPECT_EQ(model().compatibility(shown), shownInstallation);
    EXPECT_TRUE(model().diagnostics(shown).has_value());
    EXPECT_EQ(model().lifecycleState(shown), ProfileLifecycleViewState::stopped());
    EXPECT_FALSE(entry(model().profileLifecycleMessages(), shown.id).has_value());
    // The first step took the shown profile through the revision check, raising its revision by
    // one.
    EXPECT_EQ(AppModelAccess::lifecycleRevisions(std::as_const(model())).at(shown.id), revision + 1);
    EXPECT_EQ(model().compatibility(added), InstallationViewState::loading());
    EXPECT_FALSE(model().diagnostics(added).has_value());
    EXPECT_EQ(model().lifecycleState(added), ProfileLifecycleViewState::checking());
    // The default bundle was reset when the load began and waits for the second step.
    EXPECT_EQ(model().installationState(), InstallationViewState::loading());
}

// Store script: a good read, a failing read, then a good read, one per full load.
TEST_F(CatalogLoadTest, AFailedReReadKeepsTheShownProfilesUntilAGoodRead) {
    const AppProfile profile = codexProfile(1, 0s);
    store->queue(snapshotOf({profile}));
    store->queueFailure(MorvantaCoreError::invalidProfileCatalog("duplicate profile identifier"));
    store->queue(snapshotOf({profile}));
    loadFully();
    const ProfileLifecycleViewState state = model().lifecycleState(profile);

    loadFully();
    EXPECT_EQ(idsOf(model().profiles()), std::vector<Uuid>{profile.id});
    EXPECT_EQ(model().actionError(), "Profiles refresh failed: Invalid profile catalog: duplicate profile identifier.");
    // Durability stays unconfirmed until a later read succeeds, as the third load's confirmed
    // shows.
    EXPECT_EQ(model().catalogDurability(), ProfileCatalogDurability::unconfirmed);
    EXPECT_EQ(model().catalogState(), CatalogViewState::loaded());
    EXPECT_EQ(model().lifecycleState(profile), state);
    EXPECT_EQ(model().installationState().kind(), InstallationViewState::Case::available)
        << "the default bundles are inspected also when the catalog failed";
    EXPECT_EQ(model().selectedProfileID(), profile.id);

    loadFully();
    EXPECT_EQ(model().catalogDurability(), ProfileCatalogDurability::confirmed);
}

// Change records a start could not decide on stay for the next start; the start says so on
// standard error, once, for the catalog and for the connection library alike.
TEST_F(CatalogLoadTest, ChangeRecordsAStartKeepsAreSaidOnce) {
    ProfileCatalogSnapshot kept = snapshotOf({codexProfile(1, 0s)});
    kept.keptChangeRecords = {".change-1.json: could not finish it"};
    store->queue(kept);
    store->queue(snapshotOf({codexProfile(1, 0s)}));
    // A connection record that does not read, beside a list.
    const auto library = harness.baseDirectory / ProfilePaths::proxyConnectionsDirectoryName;
    fs::create_directories(library / ProfilePaths::proxyConnectionSecretsDirectoryName);
    fs::permissions(harness.baseDirectory, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(library, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(library / ProfilePaths::proxyConnectionSecretsDirectoryName, fs::perms::owner_all,
                    fs::perm_options::replace);
    const std::string record = ProfilePaths::changeRecordFileName(SequentialUuidSource::nth(77));
    // The change record holds only a schema version, which the expected output reports as
    // unexpected record fields; the list file holds an empty list.
    for (const auto& [name, text] : {std::pair<std::string, std::string>{record, R"({"schemaVersion": 1})"},
                                     {ProfilePaths::proxyConnectionsFileName, R"({"schemaVersion": 1, "connections": []})"}}) {
        std::ofstream(library / name) << text;
        fs::permissions(library / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }

    ::testing::internal::CaptureStderr();
    loadFully();
    // The library record stays on disk through both loads, yet the expected text holds its line
    // once. The second snapshot keeps no records.
    loadFully();
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(said,
              "Morvanta: a change the profile catalog could not finish or undo is kept for the next start: "
              ".change-1.json: could not finish it\n"
              "Morvanta: a change the connection library could not finish or undo is kept for the next start: " +
                  record + ": unexpected record fields\n")
        << said;
    EXPECT_EQ(model().proxyConnections().size(), 0U);
}

// Stale entries for an ID no catalog holds sit in every map the failure branch clears, and the
// selection points at that ID.
TEST_F(CatalogLoadTest, AFailedReadWithNothingShownClearsEveryProfileMap) {
    const Uuid stale = SequentialUuidSource::nth(1999);
    store->queueFailure(MorvantaCoreError::invalidProfileCatalog("bad"));
    setEntry(model().profileInstallationStates, stale, InstallationViewState::loading());
    setEntry(model().profileDiagnostics, stale, ProfileDiagnosticsReport{stale, {}});
    setEntry(model().profileLifecycleStates, stale, ProfileLifecycleViewState::stopped());
    setEntry(model().profileLifecycleMessages, stale, std::string("old"));
    setEntry(model().profileUsageStates, stale,
             CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::connectionFailed));
    setEntry(model().profileTrafficStates, stale, ProfileTrafficState::notObserved());
    AppModelAccess::trafficContexts(model()).insert_or_assign(
        stale, ProfileTrafficObservationContext{.runID = stale,
                                                .root = {},
                                                .xray = {},
                                                .proxy = ProfileProxyConfiguration(ProfileProxyScheme::socks5,
                                                                                   "127.0.0.1", 1080),
                                                .generation = stale});
    model().selectedProfileID.set(stale);

    model().startLoad();
    harness.main->drain();
    // Only the start has run so far; with no profiles shown, the catalog shows loading.
    EXPECT_EQ(model().catalogState(), CatalogViewState::loading());
    settle();

    EXPECT_EQ(model().catalogState(), CatalogViewState::failed("Invalid profile catalog: bad."));
    EXPECT_TRUE(model().profileInstallationStates().empty());
    EXPECT_TRUE(model().profileDiagnostics().empty());
    EXPECT_TRUE(model().profileLifecycleStates().empty());
    EXPECT_TRUE(model().profileLifecycleMessages().empty());
    EXPECT_TRUE(model().profileUsageStates().empty());
    EXPECT_TRUE(model().profileTrafficStates().empty());
    EXPECT_TRUE(AppModelAccess::trafficContexts(std::as_const(model())).empty());
    EXPECT_FALSE(model().selectedProfileID().has_value());
    // No actionError: that is set only for a failed re-read while profiles are shown.
    EXPECT_FALSE(model().actionError().has_value());
}

TEST_F(CatalogLoadTest, AnUnreadableConnectionLibraryEmptiesTheListButTheCatalogIsPublished) {
    // A library file that is not JSON.
    const auto library = harness.baseDirectory / ProfilePaths::proxyConnectionsDirectoryName;
    std::filesystem::create_directories(library);
    ::chmod(harness.baseDirectory.c_str(), 0700);
    ::chmod(library.c_str(), 0700);
    const auto file = library / ProfilePaths::proxyConnectionsFileName;
    std::ofstream(file) << "not json";
    ::chmod(file.c_str(), 0600);
    const AppProfile profile = codexProfile(1, 0s);
    store->queue(snapshotOf({profile}));
    // A list published beforehand, which the failed library read must empty.
    AppModelAccess::publish(model().proxyConnections,
                            std::vector<VLESSConnection>{VLESSConnection(SequentialUuidSource::nth(2001), "Old",
                                                                         testing::FakeClock::defaultStart,
                                                                         testing::FakeClock::defaultStart,
                                                                         VLESSConnectionTransport::realityTCP)});

    loadFully();

    EXPECT_TRUE(model().proxyConnections().empty());
    // The library error is published while the catalog, read independently, still loads.
    EXPECT_EQ(model().proxyConnectionError(), "Proxy connection storage is unavailable or unsafe.");
    EXPECT_EQ(idsOf(model().profiles()), std::vector<Uuid>{profile.id});
    EXPECT_EQ(model().catalogState(), CatalogViewState::loaded());
}

// Nothing is written to the library. The expectations show that its read gives an empty list
// without an error, which leaves the planted error in place.
TEST_F(CatalogLoadTest, AGoodLibraryReadLeavesAnEarlierLibraryErrorInPlace) {
    store->queue(snapshotOf({}));
    AppModelAccess::publish(model().proxyConnectionError, std::optional<std::string>("The VLESS link is invalid."));

    loadFully();

    EXPECT_TRUE(model().proxyConnections().empty());
    EXPECT_EQ(model().proxyConnectionError(), "The VLESS link is invalid.");
    EXPECT_EQ(model().catalogState(), CatalogViewState::loaded());
    // An empty catalog leaves nothing to select.
    EXPECT_FALSE(model().selectedProfileID().has_value());
}

// Three reads: both profiles, then only staying, twice. The stopping profile leaves the catalog
// while its operation holds a token.
TEST_F(CatalogLoadTest, AProfileLeavingTheCatalogDuringItsStopStaysUntilALaterLoad) {
    const AppProfile staying = codexProfile(1, 1s);
    const AppProfile stopping = codexProfile(2, 2s);
    store->queue(snapshotOf({staying, stopping}));
    store->queue(snapshotOf({staying}));
    store->queue(snapshotOf({staying}));
    loadFully();
    const ProfileLifecycleViewState stoppingState = ProfileLifecycleViewState::stopping(runOf(stopping, 1, {}));
    beginOperation(stopping.id);
    setEntry(model().profileLifecycleStates, stopping.id, stoppingState);

    loadFully();
    // Retained behind its token and sorted into place; durability drops to unconfirmed because the
    // list is more than the read.
    EXPECT_EQ(idsOf(model().profiles()), (std::vector<Uuid>{staying.id, stopping.id}));
    EXPECT_EQ(model().catalogDurability(), ProfileCatalogDurability::unconfirmed);
    EXPECT_EQ(model().lifecycleState(stopping), stoppingState);

    completeOperation(stopping.id);
    // With the token gone, the next load lists only the read and trims every map, revisions
    // included.
    loadFully();
    EXPECT_EQ(idsOf(model().profiles()), std::vector<Uuid>{staying.id});
    EXPECT_EQ(model().catalogDurability(), ProfileCatalogDurability::confirmed);
    EXPECT_FALSE(entry(model().profileLifecycleStates(), stopping.id).has_value());
    EXPECT_FALSE(entry(model().profileDiagnostics(), stopping.id).has_value());
    EXPECT_FALSE(AppModelAccess::lifecycleRevisions(std::as_const(model())).contains(stopping.id));
}

// QA overrides set before the first load win over both the observed lifecycle state and fresh
// diagnostics on every load.
TEST_F(CatalogLoadTest, ReviewPinsOutlastEveryLoad) {
    const AppProfile profile = codexProfile(1, 0s);
    store->queue(snapshotOf({profile}));
    store->queue(snapshotOf({profile}));
    const ProfileLifecycleViewState pinnedState = ProfileLifecycleViewState::recoveryRequired("Pinned for review.");
    const ProfileDiagnosticsReport pinnedReport{
        profile.id, {DiagnosticCheck{"profileDirectories", DiagnosticStatus::fail, "/x", "pinned"}}};
    model().configureQALifecycleState(profile.id, pinnedState);
    model().configureQADiagnostics(profile.id, pinnedReport);

    for (int load = 0; load < 2; ++load) {
        loadFully();
        EXPECT_EQ(model().lifecycleState(profile), pinnedState);
        EXPECT_EQ(model().diagnostics(profile), pinnedReport);
    }
}

// Four reads: profiles created at 2s and 1s, then at 3s and 2s twice, then none.
TEST_F(CatalogLoadTest, TheSelectionFollowsTheSortedListWhenItsProfileLeaves) {
    const AppProfile older = codexProfile(1, 1s);
    const AppProfile newer = codexProfile(2, 2s);
    const AppProfile newest = codexProfile(3, 3s);
    store->queue(snapshotOf({newer, older}));
    store->queue(snapshotOf({newest, newer}));
    store->queue(snapshotOf({newest, newer}));
    store->queue(snapshotOf({}));

    loadFully();
    // Sorted by creation whatever the read order; with no selection yet, the first sorted profile
    // is selected.
    EXPECT_EQ(idsOf(model().profiles()), (std::vector<Uuid>{older.id, newer.id}));
    EXPECT_EQ(model().selectedProfileID(), older.id);

    loadFully();
    EXPECT_EQ(model().selectedProfileID(), newer.id) << "the first of the sorted list, not of the catalog";

    // A selection that is still listed survives a load.
    model().selectedProfileID.set(newest.id);
    loadFully();
    EXPECT_EQ(model().selectedProfileID(), newest.id);
    EXPECT_EQ(model().selectedProfile(), newest);

    // An empty catalog leaves no profile to select.
    loadFully();
    EXPECT_FALSE(model().selectedProfileID().has_value());
    EXPECT_FALSE(model().selectedProfile().has_value());
}

// Awaits a profile context read and keeps its outcome.
Task<void> readContext(AppModel& model, std::optional<ProfileLoadOutcome>& outcome) {
    // The outcome is only stored, never applied, so tests can check what a context read publishes
    // by itself.
    ProfileLoadOutcome read = co_await AppModelAccess::loadProfileContext(model);
    outcome = std::move(read);
}

// The first read holds one profile at the path set below and one at kOtherCodexBundle; the second
// read fails.
TEST_F(CatalogLoadTest, AContextReadGivesDefaultCodexProfilesThePublishedInstallation) {
    AppProfile atDefault = codexProfile(1, 0s);
    // Trailing slash included; the expectations show this path is not inspected and takes the
    // published default state.
    atDefault.application.bundlePath = "/Applications/ChatGPT.app/";
    const AppProfile elsewhere = codexProfile(2, 0s);
    store->queue(snapshotOf({atDefault, elsewhere}));
    store->queueFailure(MorvantaCoreError::invalidProfileCatalog("unreadable"));

    std::optional<ProfileLoadOutcome> outcome;
    AppModelAccess::startWorkflow(model(), readContext(model(), outcome));
    settle();

    ASSERT_TRUE(outcome.has_value());
    const auto* context = std::get_if<ProfileLoadContext>(&*outcome);
    ASSERT_NE(context, nullptr);
    // No load has run, and the expectation shows that the published default state handed to the
    // read is loading.
    EXPECT_EQ(context->installations.at(atDefault.id), InstallationViewState::loading());
    EXPECT_EQ(context->installations.at(elsewhere.id).kind(), InstallationViewState::Case::available);
    EXPECT_EQ(codex->requests(), std::vector<std::string>{kOtherCodexBundle}) << "no default bundle is inspected";
    EXPECT_TRUE(model().profiles().empty()) << "a context read publishes nothing";

    outcome.reset();
    AppModelAccess::startWorkflow(model(), readContext(model(), outcome));
    settle();
    ASSERT_TRUE(outcome.has_value());
    // A failing catalog read returns only the failure description, before any inspection.
    EXPECT_EQ(*outcome, ProfileLoadOutcome(ProfileLoadFailure{"Invalid profile catalog: unreadable."}));
}

// A one-step apply with no baseline, so installation and diagnostics wait on the revision check
// just as the lifecycle state does.
TEST_F(CatalogLoadTest, AOneStepPublicationAppliesOnlyWhereTheRevisionDidNotMove) {
    const AppProfile kept = codexProfile(1, 1s);
    const AppProfile moved = codexProfile(2, 2s);
    lifecycle->answer(kept.id, ProfileLifecycleViewState::stopped());
    lifecycle->answer(moved.id, ProfileLifecycleViewState::stopped());
    store->queue(snapshotOf({kept, moved}));
    std::optional<ProfileLoadOutcome> outcome;
    AppModelAccess::startWorkflow(model(), readContext(model(), outcome));
    settle();
    ASSERT_TRUE(outcome.has_value());
    // A lifecycle change after the observation began.
    ++AppModelAccess::lifecycleRevisions(model())[moved.id];

    AppModelAccess::applyProfileContext(model(), *outcome, /*updateCatalog=*/true, std::nullopt);

    EXPECT_EQ(model().lifecycleState(kept), ProfileLifecycleViewState::stopped());
    EXPECT_TRUE(model().diagnostics(kept).has_value());
    EXPECT_EQ(model().compatibility(kept).kind(), InstallationViewState::Case::available);
    // The moved profile takes nothing from the context, so the expectations read the values of
    // absent entries.
    EXPECT_EQ(model().lifecycleState(moved), ProfileLifecycleViewState::checking());
    EXPECT_FALSE(model().diagnostics(moved).has_value());
    EXPECT_EQ(model().compatibility(moved), InstallationViewState::loading());
}

}  // namespace
}  // namespace morvanta
