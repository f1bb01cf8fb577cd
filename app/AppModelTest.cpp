/*
 * Tests AppModel through AppModelHarness, with AppModelAccess used to read and set the model's
 * private state. Work queued on harness.main and harness.background runs only when a test drains
 * or runs it, so each test chooses how main-thread continuations interleave with offloaded jobs.
 * guardedCatalogRead follows the guarded workflow shape: it takes a load generation, offloads a
 * read, and publishes only if that generation is still current. The tests cover the starting
 * state, production wiring, how preferences are read, change announcements, overlapping loads, a
 * model released mid-workflow, the main-thread check, refusal of missing services, and the QA
 * hooks.
 */
#include "app/AppModel.h"
#include "app/AppUpdateController.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ManagedProfileLifecycleService.h"
#include "app/PreferenceKeys.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ScriptedProfileStore;

// Ids come from SequentialUuidSource::nth(1000 + id), so these profiles stay apart from the
// nth(900..902) ids used in the hook test below.
AppProfile profileNamed(const std::string& name, std::uint64_t id) {
    AppProfile profile;
    profile.id = testing::SequentialUuidSource::nth(1000 + id);
    profile.name = name;
    return profile;
}

// Reads the catalog in the background and publishes it only while no newer load began: the
// shape every guarded workflow of the model has. The job holds the store, never the model.
Task<void> guardedCatalogRead(AppModel& model, std::shared_ptr<const ProfileStoring> store,
                              std::vector<std::string>& applied) {
    // The generation is taken before the read is offloaded. A second call of this workflow
    // replaces it, so the check after the await fails for the older job whichever job finishes
    // first.
    const Uuid generation = AppModelAccess::beginLoadGeneration(model);
    // The lambda captures the shared store by value, so the background job keeps the store alive
    // without holding any reference to the model.
    auto read = [store] { return store->load(); };
    // The awaiting code continues only after the background job has run and the main executor has
    // then been drained. The overlapping-load test relies on this split.
    ProfileCatalogSnapshot snapshot = co_await offload(std::move(read));
    if (!AppModelAccess::isCurrentLoadGeneration(model, generation)) {
        co_return;
    }
    // Every snapshot the tests queue holds exactly one profile, so front() names the snapshot that
    // won.
    applied.push_back(snapshot.profiles.front().name);
    AppModelAccess::publish(model.profiles, std::move(snapshot.profiles));
}

// base is declared before harness because the harness is built from base.path(), and members are
// initialised in declaration order.
class AppModelTest : public ::testing::Test {
protected:
    testing::TempDirectory base;
    AppModelHarness harness{base.path() / "Morvanta"};
};

TEST_F(AppModelTest, AFreshModelStartsIdleAndEmptyAndDoesNoWork) {
    // The true argument shows up below as isDevelopmentStorage() returning true.
    const auto model = harness.makeModel(true);

    EXPECT_EQ(model->section(), AppSection::profiles);
    EXPECT_EQ(model->catalogState(), CatalogViewState::idle());
    // Each of the four installation states starts as loading.
    for (const auto* installation : {&model->installationState, &model->claudeInstallationState,
                                     &model->zcodeInstallationState, &model->chromeInstallationState}) {
        EXPECT_EQ((*installation)(), InstallationViewState::loading());
    }
    EXPECT_TRUE(model->profiles().empty());
    EXPECT_EQ(model->catalogDurability(), ProfileCatalogDurability::confirmed);
    EXPECT_TRUE(model->profileInstallationStates().empty());
    EXPECT_TRUE(model->profileDiagnostics().empty());
    EXPECT_TRUE(model->profileLifecycleStates().empty());
    EXPECT_TRUE(model->profileLifecycleMessages().empty());
    EXPECT_TRUE(model->profileUsageStates().empty());
    EXPECT_TRUE(model->profileTrafficStates().empty());
    EXPECT_TRUE(model->usageResetNotificationsEnabled());
    EXPECT_FALSE(model->doNotDisturbEnabled());
    EXPECT_FALSE(model->usageResetNotice().has_value());
    EXPECT_FALSE(model->selectedProfileID().has_value());
    EXPECT_FALSE(model->draft().has_value());
    EXPECT_EQ(model->creationState(), ProfileCreationState::editing());
    EXPECT_FALSE(model->profileSettingsDraft().has_value());
    EXPECT_FALSE(model->isSavingProfileSettings());
    EXPECT_FALSE(model->actionError().has_value());
    EXPECT_EQ(model->compatibilityCheckState(), CompatibilityCheckViewState::idle());
    EXPECT_TRUE(model->proxyConnections().empty());
    EXPECT_FALSE(model->proxyConnectionError().has_value());
    EXPECT_FALSE(model->testingProxyConnectionID().has_value());
    EXPECT_FALSE(model->testingProfileProxyID().has_value());
    EXPECT_TRUE(model->proxyConnectionTestResults().empty());
    EXPECT_TRUE(model->profileProxyHealth().empty());
    EXPECT_FALSE(model->proxyIncident().has_value());
    EXPECT_FALSE(model->pendingDirectLaunchProfileID().has_value());
    EXPECT_FALSE(model->profileDeletionRequest().has_value());
    EXPECT_FALSE(model->deletingProfileID().has_value());
    EXPECT_TRUE(model->activityEvents().empty());
    EXPECT_EQ(model->ignoredActivityEntryCount(), 0);
    EXPECT_FALSE(model->isLoadingActivity());
    EXPECT_FALSE(model->activityProfileFilter().has_value());
    EXPECT_FALSE(model->activityKindFilter().has_value());
    EXPECT_EQ(model->codexUpdateState(), CodexUpdateViewState::idle());
    EXPECT_FALSE(model->showRunningProfilesUpdateWarning());
    EXPECT_EQ(model->youTrackIntegrationState(), YouTrackIntegrationViewState::unknown());
    EXPECT_FALSE(model->youTrackIntegrationError().has_value());

    // These are private fields: no proxy mutation, save, creation or lifecycle token, no QA
    // override and no usage task exists yet.
    EXPECT_FALSE(AppModelAccess::proxyMutationInProgress(*model));
    EXPECT_FALSE(AppModelAccess::savingProfileID(*model).has_value());
    EXPECT_TRUE(AppModelAccess::notifiedProxyFailures(*model).empty());
    EXPECT_FALSE(AppModelAccess::creationToken(*model).has_value());
    EXPECT_TRUE(AppModelAccess::lifecycleTokens(*model).empty());
    EXPECT_TRUE(AppModelAccess::lifecycleRevisions(*model).empty());
    EXPECT_TRUE(AppModelAccess::qaLifecycleOverrides(*model).empty());
    EXPECT_TRUE(AppModelAccess::qaDiagnosticsOverrides(*model).empty());
    EXPECT_EQ(AppModelAccess::usageTaskCount(*model), 0U);
    EXPECT_TRUE(AppModelAccess::usageTokens(*model).empty());
    EXPECT_TRUE(AppModelAccess::trafficContexts(*model).empty());
    // The load generation and the traffic refresh token start as two different identifiers, so
    // neither can pass for the other in a guard.
    EXPECT_NE(AppModelAccess::loadGeneration(*model), AppModelAccess::trafficRefreshToken(*model));

    EXPECT_EQ(model->baseDirectory(), harness.baseDirectory);
    EXPECT_TRUE(model->isDevelopmentStorage());
    ASSERT_NE(model->updates(), nullptr);
    // Building asked the update controller factory for exactly one controller.
    EXPECT_EQ(harness.updateControllers->stores().size(), 1U);
    EXPECT_EQ(AppModelAccess::proxyRepository(*model)->baseDirectory(), harness.baseDirectory);
    // Building queued nothing and created nothing.
    EXPECT_EQ(harness.main->due() + harness.main->scheduled() + harness.background->due(), 0U);
    // The storage directory is not created until some workflow needs it.
    EXPECT_FALSE(std::filesystem::exists(harness.baseDirectory));
}

// Two production models of one process: each load generation and traffic token is its
// own, the YouTrack gate is the process's one, and building reads or creates nothing.
TEST_F(AppModelTest, ProductionModelsShareOnlyTheProcessCredentialGate) {
    // HOME points at the test's temporary directory while this object is alive.
    const testing::ScopedEnvironmentVariable home("HOME", base.path().string());
    // The preferences path lies under the temporary directory, and the last assertion checks that
    // building the model did not create this file.
    harness.preferences = std::make_shared<PreferencesStore>(base.path() / "config" / "preferences.json");
    AppModelProductionFactories factories;
    // The factories hand back the harness's UI actions and update opener, so only the remaining
    // services come from production code.
    factories.profileUIActions = [&] { return harness.services.actions; };
    factories.codexUpdateOpener = [&] { return harness.services.codexUpdateOpener; };

    const auto first = AppModel::production(harness.environment(), harness.baseDirectory, false, factories);
    const auto second = AppModel::production(harness.environment(), harness.baseDirectory, false, factories);

    // Each model draws its own identifiers, so a guard in one model never matches work started by
    // the other.
    EXPECT_NE(AppModelAccess::loadGeneration(*first), AppModelAccess::loadGeneration(*second));
    EXPECT_NE(AppModelAccess::trafficRefreshToken(*first), AppModelAccess::trafficRefreshToken(*second));
    const AppModelServices& a = AppModelAccess::services(*first);
    const AppModelServices& b = AppModelAccess::services(*second);
    // Both models use YouTrackCredentialMutationCoordinator::shared(), the single coordinator for
    // the process. Every other service checked below is a separate instance per model.
    EXPECT_EQ(a.youTrackCredentialCoordinator.get(), &YouTrackCredentialMutationCoordinator::shared());
    EXPECT_EQ(a.youTrackCredentialCoordinator, b.youTrackCredentialCoordinator);
    EXPECT_NE(a.proxyTester, b.proxyTester);
    EXPECT_NE(a.repository, b.repository);
    EXPECT_EQ(a.repository->baseDirectory(), harness.baseDirectory);
    EXPECT_NE(dynamic_cast<ManagedProfileLifecycleService*>(a.lifecycle.get()), nullptr);
    EXPECT_NE(a.lifecycle, b.lifecycle);
    EXPECT_EQ(a.usageResetDefaults, harness.preferences);
    EXPECT_NE(dynamic_cast<SystemProxyIncidentNotifier*>(a.proxyIncidentNotifier.get()), nullptr);
    EXPECT_NE(a.proxyIncidentNotifier, b.proxyIncidentNotifier);
    // The activity reader must equal one built with exactly these three limits.
    EXPECT_EQ(a.activityReader, ProfileActivityReader(200, 500, 1'048'576));
    EXPECT_FALSE(first->isDevelopmentStorage());
    EXPECT_FALSE(std::filesystem::exists(harness.baseDirectory));
    EXPECT_FALSE(std::filesystem::exists(harness.preferences->file()));
}

// Without a factory of its own, the production model checks the signed feed its bundle
// names; a test program has no bundle, so that controller never checks.
TEST_F(AppModelTest, TheProductionModelMakesTheSignedFeedsController) {
    AppModelProductionFactories factories;
    factories.profileUIActions = [&] { return harness.services.actions; };
    factories.codexUpdateOpener = [&] { return harness.services.codexUpdateOpener; };
    AppModelEnvironment environment = harness.environment();
    // With no update controller factory in the environment, production builds its own
    // AppUpdateController.
    environment.updateControllers.reset();

    const auto model = AppModel::production(std::move(environment), harness.baseDirectory, false, factories);

    const auto* updates = dynamic_cast<const AppUpdateController*>(model->updates().get());
    ASSERT_NE(updates, nullptr);
    // A test binary has no bundle feed, so the controller reports unavailable and cannot check.
    EXPECT_FALSE(updates->canCheck());
    EXPECT_EQ(updates->status(), AppUpdateStatus::unavailable);
    // The harness factory was dropped, so it handed out no stores.
    EXPECT_TRUE(harness.updateControllers->stores().empty());
}

// The two switches count only a stored Boolean; anything else, or no store, is the default.
TEST_F(AppModelTest, TheNotificationSwitchesReadOnlyStoredBooleans) {
    // Each case says whether a store exists, what raw values it holds for the two keys, and what
    // the model must then report.
    struct Case {
        const char* name;
        bool withStore;
        std::optional<PreferenceValue> resetAlerts;
        std::optional<PreferenceValue> doNotDisturb;
        bool expectedResetAlerts;
        bool expectedDoNotDisturb;
    };
    // Only a stored bool changes a switch. Text, an integer, a missing value or a missing store
    // leave the defaults of true for reset alerts and false for do-not-disturb.
    const std::vector<Case> cases = {
        {"no store", false, std::nullopt, std::nullopt, true, false},
        {"nothing stored", true, std::nullopt, std::nullopt, true, false},
        {"text false", true, PreferenceValue(std::string("false")), std::nullopt, true, false},
        {"Boolean false", true, PreferenceValue(false), std::nullopt, false, false},
        {"integer 1", true, std::nullopt, PreferenceValue(std::int64_t{1}), true, false},
        {"text true", true, std::nullopt, PreferenceValue(std::string("true")), true, false},
        {"Boolean true", true, PreferenceValue(false), PreferenceValue(true), false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModelHarness local(harness.baseDirectory);
        if (c.withStore) {
            // index gives each case its own file, so a value written in one case never leaks into
            // a later one.
            const auto file = base.path() / ("preferences-" + std::to_string(index++) + ".json");
            {
                // The writer is destroyed at the end of this block, before the model's store is
                // opened on the same file. The model therefore reads what was written to disk.
                PreferencesStore writer(file);
                if (c.resetAlerts) {
                    ASSERT_TRUE(writer.set(PreferenceKeys::usageResetNotificationsEnabled, *c.resetAlerts));
                }
                if (c.doNotDisturb) {
                    ASSERT_TRUE(writer.set(PreferenceKeys::doNotDisturbEnabled, *c.doNotDisturb));
                }
            }
            // A fresh store reads what the file kept, types included.
            local.services.usageResetDefaults = std::make_shared<PreferencesStore>(file);
        }
        const auto model = local.makeModel();
        EXPECT_EQ(model->usageResetNotificationsEnabled(), c.expectedResetAlerts);
        EXPECT_EQ(model->doNotDisturbEnabled(), c.expectedDoNotDisturb);
    }
}

TEST_F(AppModelTest, DismissingTheActionErrorIsAlwaysAnnouncedStore) {
    // The test runs once with no error set and once with one set: dismissal is announced in both
    // cases.
    for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("Boom")}) {
        SCOPED_TRACE(before.value_or("nothing set"));
        const auto model = harness.makeModel();
        AppModelAccess::publish(model->actionError, before);
        std::vector<std::string> heard;
        // The first callback hears a field before it changes and the second after. The
        // subscription lasts for this iteration only.
        const Subscription subscription = model->subscribe(
            [&](AppModelField field) {
                heard.push_back("will " + std::string(kAppModelFieldTable.toRaw(field)));
            },
            [&](AppModelField field) {
                heard.push_back("did " + std::string(kAppModelFieldTable.toRaw(field)));
            });
        model->dismissActionError();
        EXPECT_EQ(heard, (std::vector<std::string>{"will actionError", "did actionError"}));
        EXPECT_FALSE(model->actionError().has_value());
    }
}

// Two reads of the catalog whose background jobs finish in either order: only the newer
// read is published, and nothing happens until the test drains an executor.
TEST_F(AppModelTest, OnlyTheNewestOfTwoOverlappingLoadsPublishes) {
    // Both completion orders are tried. The newer workflow must win each time.
    for (const bool newerFinishesFirst : {false, true}) {
        SCOPED_TRACE(newerFinishesFirst ? "newer job finishes first" : "older job finishes first");
        AppModelHarness local(harness.baseDirectory);
        auto store = std::make_shared<ScriptedProfileStore>(harness.baseDirectory);
        local.services.repository = store;
        const auto model = local.makeModel();
        std::vector<std::string> applied;
        std::vector<std::string> published;
        const Subscription subscription = model->subscribe({}, [&](AppModelField field) {
            if (field == AppModelField::profiles) {
                published.push_back(model->profiles().front().name);
            }
        });

        // Starting a workflow only queues it on the main executor, which is why two jobs are due
        // and the store has not been read yet.
        AppModelAccess::startWorkflow(*model, guardedCatalogRead(*model, store, applied));
        AppModelAccess::startWorkflow(*model, guardedCatalogRead(*model, store, applied));
        EXPECT_EQ(local.main->due(), 2U);
        EXPECT_EQ(local.background->due(), 0U);

        // Draining main runs both workflows up to their offload. The second beginLoadGeneration
        // replaces the first, so the first workflow is already stale.
        ASSERT_EQ(local.main->drain(), 2U);  // both loads begin and hand their reads over
        ASSERT_EQ(local.background->due(), 2U);
        EXPECT_EQ(store->loads(), 0U);
        // The first job to run reads the first queued snapshot.
        store->queue({{profileNamed(newerFinishesFirst ? "newer" : "older", 1)}, ProfileCatalogDurability::confirmed});
        store->queue({{profileNamed(newerFinishesFirst ? "older" : "newer", 2)}, ProfileCatalogDurability::confirmed});
        // runNewest picks the second-started read and runOne the first, which sets the order named
        // in the trace.
        ASSERT_TRUE(newerFinishesFirst ? local.background->runNewest() : local.background->runOne());
        EXPECT_TRUE(published.empty()) << "a finished job publishes only once the main thread runs";
        local.main->drain();
        ASSERT_TRUE(local.background->runOne());
        local.main->drain();

        // Both reads ran, but only the current generation's snapshot reached applied and was
        // announced.
        EXPECT_EQ(store->loads(), 2U);
        EXPECT_EQ(applied, std::vector<std::string>{"newer"});
        EXPECT_EQ(published, std::vector<std::string>{"newer"});
    }
}

// A workflow waiting on a job when the model goes away is never resumed: its continuation
// would touch a model that no longer exists.
TEST_F(AppModelTest, AWorkflowOfAReleasedModelIsNotResumed) {
    auto store = std::make_shared<ScriptedProfileStore>(harness.baseDirectory);
    // One snapshot is queued for the single read this test makes.
    store->queue({{profileNamed("late", 1)}, ProfileCatalogDurability::confirmed});
    harness.services.repository = store;
    auto model = harness.makeModel();
    std::vector<std::string> applied;
    AppModelAccess::startWorkflow(*model, guardedCatalogRead(*model, store, applied));
    harness.main->drain();
    // The model is released while its workflow is suspended at the offload.
    model.reset();

    // The background job still runs to completion, and the main drain that follows must not resume
    // the workflow.
    harness.background->drain();
    harness.main->drain();
    EXPECT_EQ(store->loads(), 1U) << "the job itself still runs to its end";
    EXPECT_TRUE(applied.empty());
}

using AppModelDeathTest = AppModelTest;

// A background job that reads the model stops the program in a debug build.
TEST_F(AppModelDeathTest, TouchingTheModelOffTheMainThreadIsCaught) {
    // Forked at the statement: a re-run of the test in a new process would make the fixture's
    // directory again and, dying, never remove it. (The harness runs no threads of its own.)
    GTEST_FLAG_SET(death_test_style, "fast");
#ifdef NDEBUG
    // In release builds the assertion is compiled out, so there is nothing to observe.
    GTEST_SKIP() << "the main-thread check is a debug-build assertion";
#endif
    const auto model = harness.makeModel();
    // The queued job reads a model field from the background executor.
    harness.background->run([&model] { (void)model->actionError(); });
    // Draining runs the read, whose main-thread assertion must abort with a message containing
    // onRightThread.
    EXPECT_DEATH(harness.background->drain(), "onRightThread");
}

// Each case removes one dependency from a fresh harness. makeModel must throw
// std::invalid_argument, and the message must contain the case's expected text.
TEST_F(AppModelTest, AMissingServiceOrSeamIsRefusedByName) {
    struct Case {
        const char* expected;
        std::function<void(AppModelHarness&)> remove;
    };
    const std::vector<Case> cases = {
        {"a main executor", [](AppModelHarness& h) { h.main.reset(); }},
        {"an update controller factory", [](AppModelHarness& h) { h.updateControllers.reset(); }},
        {"lifecycle", [](AppModelHarness& h) { h.services.lifecycle.reset(); }},
        {"proxyIncidentNotifier", [](AppModelHarness& h) { h.services.proxyIncidentNotifier.reset(); }},
        {"youTrackCredentialCoordinator",
         [](AppModelHarness& h) { h.services.youTrackCredentialCoordinator.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        AppModelHarness local(harness.baseDirectory);
        c.remove(local);
        // A successful build reaches ADD_FAILURE. A refusal is checked by its message.
        try {
            (void)local.makeModel();
            ADD_FAILURE() << "built without " << c.expected;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
}

// The QA hooks set states directly: an open draft is replaced, and a later call for the same
// profile overwrites the earlier one.
TEST_F(AppModelTest, ReviewHooksPinStatesAndReplaceAnOpenWizard) {
    const auto model = harness.makeModel();
    const Uuid otherDraft = testing::SequentialUuidSource::nth(900);
    const Uuid draftID = testing::SequentialUuidSource::nth(901);
    model->draft.set(ProfileDraft(otherDraft, "Other", ProfileColorToken::teal));
    AppModelAccess::publish(model->actionError, std::optional<std::string>("Earlier failure"));

    // The draft for otherDraft is replaced by ProfileDraft::forNewProfile(draftID), whose defaults
    // are "Work" and violet. Creation becomes uncertain, and the earlier action error is left as
    // it was.
    model->configureQACommitUncertain(draftID);
    EXPECT_EQ(model->draft(), ProfileDraft::forNewProfile(draftID));
    EXPECT_EQ(model->draft()->name, "Work");
    EXPECT_EQ(model->draft()->color, ProfileColorToken::violet);
    EXPECT_EQ(model->creationState(),
              ProfileCreationState::uncertain("Profile is visible, but catalog durability is unconfirmed."));
    EXPECT_EQ(model->actionError(), "Earlier failure");

    const Uuid profileID = testing::SequentialUuidSource::nth(902);
    const ProfileDiagnosticsReport first{profileID, {}};
    ProfileDiagnosticsReport second = first;
    second.checks.push_back(DiagnosticCheck{"profileDirectories", DiagnosticStatus::pass, "/p", "ok"});
    // The second call for each profile wins. The public state and the private override map both
    // end up holding the second value.
    model->configureQALifecycleState(profileID, ProfileLifecycleViewState::launching());
    model->configureQALifecycleState(profileID, ProfileLifecycleViewState::stopped());
    model->configureQADiagnostics(profileID, first);
    model->configureQADiagnostics(profileID, second);
    EXPECT_EQ(model->profileLifecycleStates().at(profileID), ProfileLifecycleViewState::stopped());
    EXPECT_EQ(AppModelAccess::qaLifecycleOverrides(*model).at(profileID), ProfileLifecycleViewState::stopped());
    EXPECT_EQ(model->profileDiagnostics().at(profileID), second);
    EXPECT_EQ(AppModelAccess::qaDiagnosticsOverrides(*model).at(profileID), second);
}

}  // namespace
}  // namespace morvanta
