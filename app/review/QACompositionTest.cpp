/*
 * Exercises the QA review composition, which lets the app show fixed states without real
 * processes, accounts or networks. The first tests check that raw state names round-trip, that the
 * fake lifecycle service throws a fixed error from each operation, which states pin a lifecycle
 * state, and that the usage client yields one snapshot per stream. The last two build a full
 * AppModel through AppModel::qa on an AppModelHarness and start its load workflow. They then drain
 * the harness's main and background queues until both are idle and read the composed catalog,
 * installation, draft and update state.
 */
#include "app/review/QAComposition.h"

#include <gtest/gtest.h>

#include <set>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/PreferencesStore.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"

namespace morvanta {
namespace {

using review::kQAProfileID;
using testing::AppModelAccess;
using testing::AppModelHarness;

// A vless link with reality security, used to construct the configuration for the VLESS launch
// below; it must parse for that launch to be reached and report its own error.
const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
    "&encryption=none&sni=www.example.org&flow=xtls-rprx-vision"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Raw values are kebab-case, so the camel-case and capitalised spellings fail to parse. The loop
// checks that each case round-trips through its raw value, and the set then holding 20 shows that
// no two cases share one.
TEST(MorvantaQAStateTest, OnlyTheTwentyRawValuesParse) {
    EXPECT_EQ(morvantaQAStateFromRaw("proxy-wizard"), MorvantaQAState::proxyWizard);
    EXPECT_EQ(morvantaQAStateFromRaw("proxyWizard"), std::nullopt);
    EXPECT_EQ(morvantaQAStateFromRaw("Empty"), std::nullopt);
    EXPECT_EQ(morvantaQAStateFromRaw(""), std::nullopt);
    std::set<std::string_view> raws;
    for (const MorvantaQAState state : kMorvantaQAStateAllCases) {
        raws.insert(kMorvantaQAStateTable.toRaw(state));
        EXPECT_EQ(morvantaQAStateFromRaw(kMorvantaQAStateTable.toRaw(state)), state);
    }
    EXPECT_EQ(raws.size(), 20U);
}

TEST(QACompositionTest, TheFakeLifecycleServiceFailsEveryOperation) {
    review::QALifecycleService service;
    const ProfilePaths paths(kQAProfileID, "/base");
    const CodexInstallation installation = review::qaInstallation(CodexCompatibilityStatus::verified);
    // Returns the MorvantaCoreError the operation throws, or nullopt when it returns normally, so
    // an operation that doesn't throw fails the comparison; any other exception type escapes and
    // fails the test.
    const auto failure = [](auto&& operation) -> std::optional<MorvantaCoreError> {
        try {
            operation();
        } catch (const MorvantaCoreError& error) {
            return error;
        }
        return std::nullopt;
    };
    // The two queries answer without throwing: the profile shows as stopped and has no status.
    EXPECT_EQ(service.observe(review::qaProfile(), paths), ProfileLifecycleViewState::stopped());
    EXPECT_EQ(service.status(kQAProfileID, paths), std::nullopt);
    EXPECT_EQ(failure([&] { (void)service.launchWithManagedEnvironment(kQAProfileID, installation, paths, {}, {}, {}, {}); }),
              MorvantaCoreError::processLaunchFailed("QA state"));
    // The VLESS launch fails with xrayUnavailable rather than the plain launch's QA-state error.
    EXPECT_EQ(failure([&] {
                  (void)service.launchVLESSWithManagedEnvironment(kQAProfileID, installation, paths, Uuid::random(),
                                                                  VLESSRealityConfiguration(kLink), {}, {}, {});
              }),
              MorvantaCoreError::xrayUnavailable());
    EXPECT_EQ(failure([&] { (void)service.stop(kQAProfileID, paths, 5); }),
              MorvantaCoreError::processLaunchFailed("QA state"));
    EXPECT_EQ(failure([&] { (void)service.confirmCompletion(kQAProfileID, review::kQARunID, paths); }),
              MorvantaCoreError::processLaunchFailed("QA state"));
    // recoverStaleLease returns nothing, so it needs no void cast; it reports that the QA profile
    // needs recovery.
    EXPECT_EQ(failure([&] { service.recoverStaleLease(kQAProfileID, paths); }),
              MorvantaCoreError::profileRecoveryRequired(kQAProfileID));
}

TEST(QACompositionTest, TheFirstSixStatesPinNoLifecycleState) {
    for (const MorvantaQAState state : kMorvantaQAStateAllCases) {
        // A state pins a lifecycle state exactly when its enumerator isn't declared before
        // checking, so this check depends on the enum's declaration order.
        const bool pins = static_cast<int>(state) >= static_cast<int>(MorvantaQAState::checking);
        EXPECT_EQ(review::qaLifecycleState(state, kQAProfileID, "/base").has_value(), pins)
            << kMorvantaQAStateTable.toRaw(state);
    }
    // The stop-error state carries a failure that offers a stop retry and a run record with a
    // fixed root pid and a log file under the profile's logs directory, resolved against the base
    // passed in.
    const auto stopError = review::qaLifecycleState(MorvantaQAState::stopError, kQAProfileID, "/base");
    const ProfileLifecycleFailure* failed = stopError->failure();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "QA stop failed");
    EXPECT_EQ(failed->retry, ProfileLifecycleRetry::stop);
    ASSERT_TRUE(failed->run);
    EXPECT_EQ(failed->run->rootPID, 42017);
    EXPECT_EQ(failed->run->logURL, ProfilePaths(kQAProfileID, "/base").logs / "launch-22222222.jsonl");
}

TEST(QACompositionTest, TheUsageStreamYieldsExactlyOneSnapshot) {
    auto clock = std::make_shared<testing::FakeClock>();
    // The client takes a shared fake clock; the loop runs twice to show that each call to events
    // opens a new stream with the same single snapshot.
    const review::QAUsageClient client(clock);
    for (int call = 0; call < 2; ++call) {
        const auto stream = client.events(CodexUsageSource{"/codex", ProfilePaths(kQAProfileID, "/base"), {}, {}});
        // Even with a deadline of now, the first call returns the snapshot, so it is ready as soon
        // as the stream opens.
        const auto first = stream->next(std::chrono::steady_clock::now());
        ASSERT_TRUE(first);
        ASSERT_EQ(first->kind(), CodexUsageMonitorEvent::Kind::snapshot);
        const CodexUsageSnapshot& snapshot = *first->snapshot();
        EXPECT_EQ(snapshot.accountIdentifier(), "qa-shared-account");
        ASSERT_EQ(snapshot.buckets().size(), 1U);
        // The one bucket reports 28 percent used, its secondary window is 10080 minutes (seven
        // days), and the thread context window is 128000 tokens.
        EXPECT_EQ(snapshot.buckets()[0].primary->usedPercent(), 28);
        EXPECT_EQ(snapshot.buckets()[0].secondary->windowDurationMinutes(), 10080);
        EXPECT_EQ(snapshot.threadContext()->modelContextWindow(), 128000);
        // Nothing more, and the stream stays open until its reader stops it.
        EXPECT_FALSE(stream->next(std::chrono::steady_clock::now()));
        EXPECT_FALSE(stream->ended());
        // Only stop ends the stream: after it, next without a deadline returns nothing and ended
        // turns true.
        stream->stop();
        EXPECT_FALSE(stream->next());
        EXPECT_TRUE(stream->ended());
    }
}

// What the first load of each composition shows (the states whose profile runs start a
// usage monitor that reads a stream on a thread of its own: the screenshot tests show them).
TEST(QACompositionTest, EachStateComposesItsCatalogAndInstallation) {
    struct Case {
        MorvantaQAState state;
        CatalogViewState::Case catalog;
        std::size_t profiles;
        InstallationViewState::Case installation;
    };
    const Case cases[] = {
        {MorvantaQAState::empty, CatalogViewState::Case::loaded, 0, InstallationViewState::Case::available},
        {MorvantaQAState::proxyWizard, CatalogViewState::Case::loaded, 0, InstallationViewState::Case::available},
        {MorvantaQAState::missingApp, CatalogViewState::Case::loaded, 0, InstallationViewState::Case::unavailable},
        {MorvantaQAState::unverifiedVersion, CatalogViewState::Case::loaded, 0, InstallationViewState::Case::available},
        {MorvantaQAState::loadError, CatalogViewState::Case::failed, 0, InstallationViewState::Case::available},
        {MorvantaQAState::commitUncertain, CatalogViewState::Case::loaded, 1, InstallationViewState::Case::available},
        {MorvantaQAState::stopped, CatalogViewState::Case::loaded, 1, InstallationViewState::Case::available},
        {MorvantaQAState::recoveryRequired, CatalogViewState::Case::loaded, 1, InstallationViewState::Case::available},
        {MorvantaQAState::confirmError, CatalogViewState::Case::loaded, 1, InstallationViewState::Case::available},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(kMorvantaQAStateTable.toRaw(each.state)));
        // Each case gets its own temporary base and harness, so no state's files or queued work
        // reach the next case.
        testing::TempDirectory base;
        AppModelHarness harness(base.path());
        const auto model = AppModel::qa(each.state, base.path(), harness.environment());
        AppModelAccess::startWorkflow(*model, model->load());
        // Draining one queue can post work to the other, so the loop repeats until a pass over
        // both drains nothing.
        while (harness.main->drain() + harness.background->drain() > 0) {
        }
        EXPECT_EQ(model->catalogState().kind(), each.catalog);
        EXPECT_EQ(model->profiles().size(), each.profiles);
        EXPECT_EQ(model->installationState().kind(), each.installation);
        // For states that pin a lifecycle state, the first profile shows exactly that state, and
        // its diagnostics begin with the QA preparation check.
        const auto pinned = review::qaLifecycleState(each.state, kQAProfileID, base.path());
        if (pinned) {
            EXPECT_EQ(model->lifecycleState(model->profiles().at(0)), *pinned);
            EXPECT_EQ(model->diagnostics(model->profiles().at(0))->checks.at(0).detail,
                      "QA private directories prepared");
        }
        if (each.state == MorvantaQAState::unverifiedVersion) {
            EXPECT_EQ(model->installationState().installation()->marketingVersion, "99.0-preview");
        }
        // The proxy wizard opens its draft at step 3 with a SOCKS5 scheme and port 1080 filled in.
        if (each.state == MorvantaQAState::proxyWizard) {
            ASSERT_TRUE(model->draft());
            EXPECT_EQ(model->draft()->id, review::kQADraftID);
            EXPECT_EQ(model->draft()->step, 3);
            EXPECT_EQ(model->draft()->proxyScheme, ProfileProxyScheme::socks5);
            EXPECT_EQ(model->draft()->proxyPort, "1080");
        }
        if (each.state == MorvantaQAState::commitUncertain) {
            ASSERT_TRUE(model->draft());
            EXPECT_EQ(model->creationState().kind(), ProfileCreationState::Case::uncertain);
        }
    }
}

// The review's update controller runs on the build's own version and build. Only the
// update-offer state has a feed: its offer passes the program's verification, shows at once
// with its banner, and a check finds it again without reaching any network.
TEST(QACompositionTest, OnlyTheUpdateOfferStateOffersTheNextBuild) {
    // The QA bundle info has a short version string but no update feed key, so the controller gets
    // no feed from the bundle itself.
    const AppBundleInfo info = review::qaBundleInfo();
    ASSERT_TRUE(info.contains("CFBundleShortVersionString"));
    EXPECT_FALSE(info.contains(kAppUpdateFeedURLKey));
    for (const MorvantaQAState state : {MorvantaQAState::stopped, MorvantaQAState::updateOffer}) {
        SCOPED_TRACE(std::string(kMorvantaQAStateTable.toRaw(state)));
        testing::TempDirectory base;
        AppModelHarness harness(base.path());
        // Preferences live in the temporary base, so nothing a state stores outlasts its
        // iteration.
        harness.preferences = std::make_shared<PreferencesStore>(base.path() / "preferences.json");
        // A fixed wall clock lets qaRelease, built from the clock's now, equal the release the
        // controller composed.
        harness.clock->setWallClock(std::chrono::system_clock::time_point(std::chrono::seconds(1'780'306'860)));
        AppModelEnvironment environment = harness.environment();
        // The factory receives the state, so it decides whether the controller has a feed; it
        // shares the harness's queues, clock and spawner.
        environment.updateControllers = std::make_shared<review::QAUpdateControllerFactory>(
            state, AppUpdateControllerEnvironment{harness.main, harness.background, harness.clock, harness.spawner, {}});
        const auto model = AppModel::qa(state, base.path(), std::move(environment));
        AppUpdateControlling& updates = *model->updates();
        EXPECT_EQ(updates.currentVersion(), std::get<std::string>(info.at("CFBundleShortVersionString")));
        ASSERT_TRUE(updates.currentBuild());
        if (state != MorvantaQAState::updateOffer) {
            EXPECT_FALSE(updates.configuration());
            EXPECT_FALSE(updates.release());
            continue;
        }
        const AppUpdateRelease expected = review::qaRelease(info, harness.clock->now());
        ASSERT_TRUE(updates.release());
        EXPECT_EQ(*updates.release(), expected);
        // The offered build is the running build plus one: a current build of 7 offers build 8.
        EXPECT_EQ(expected.build, *updates.currentBuild() + 1);
        EXPECT_TRUE(updates.bannerVisible());
        EXPECT_EQ(updates.status(), AppUpdateStatus::available);
        // A check, after both queues drain, keeps the offer available, records the fake clock's
        // now as the check time and finds the same release.
        updates.check();
        while (harness.main->drain() + harness.background->drain() > 0) {
        }
        EXPECT_EQ(updates.status(), AppUpdateStatus::available);
        EXPECT_EQ(updates.lastChecked(), harness.clock->now());
        EXPECT_EQ(*updates.release(), expected);
    }
}

}  // namespace
}  // namespace morvanta
