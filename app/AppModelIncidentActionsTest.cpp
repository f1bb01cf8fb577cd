/*
 * Drives the proxy incident, direct-launch and card accessors of an AppModel built by a test
 * harness, with a recording route probe and an observing lifecycle service. The fixture lists four
 * profiles: one linked to an existing connection, one linked to a connection that is not saved,
 * one with a manual HTTP proxy and one with no proxy. Workflows are started through AppModelAccess
 * and finished by draining the harness's main and background queues until neither runs anything. A
 * subscription on lifecycle states records whether a launch reached launching.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/LaunchableProfile.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/app/RouteProbeDoubles.h"

namespace morvanta {
namespace {

using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::SequentialUuidSource;

// Ids come from SequentialUuidSource::nth(2000 + n): Berlin is 2001 and Paris 2002. The link to
// nth(2099) in SetUp therefore points at no saved connection.
VLESSConnection connection(const std::string& name, std::uint64_t n, VLESSConnectionTransport transport) {
    return VLESSConnection(SequentialUuidSource::nth(2000 + n), name, testing::FakeClock::defaultStart,
                           testing::FakeClock::defaultStart, transport);
}

class IncidentActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles are installed before makeModel, so the model is built with them.
        harness_.services.lifecycle = lifecycle_;
        harness_.services.networkRouteTester = probe_;
        model_ = harness_.makeModel();
        dev_.proxyConnectionID = paris_.id;
        gone_.proxyConnectionID = SequentialUuidSource::nth(2099);
        manual_.proxy = ProfileProxyConfiguration(ProfileProxyScheme::http, "proxy.example", 8080);
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev_, gone_, manual_, plain_});
        AppModelAccess::publish(model_->proxyConnections, std::vector<VLESSConnection>{berlin_, paris_});
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
    }

    // The banner of a launch that failed for `owner`'s proxy.
    void raiseIncident(const AppProfile& owner) {
        AppModelAccess::raiseProxyIncident(*model_, owner.id, owner.name, ProxyIncident::Context::launchFailed,
                                           SequentialUuidSource::nth(8000));
    }
    // Everything a launch of `owner` needs: a verified installation, passed diagnostics,
    // the stopped state; and a record of whether a launch of it began.
    void makeLaunchable(const AppProfile& owner) {
        testing::makeLaunchable(*model_, owner);
        ASSERT_EQ(model_->lifecycleAction(owner), ProfileLifecycleAction::launch);
        // Only a change of profileLifecycleStates that leaves this profile in launching sets the
        // flag. Later states such as running or failed leave it as it was.
        launchWatch_ = model_->subscribe({}, [this, id = owner.id](AppModelField field) {
            const auto found = model_->profileLifecycleStates().find(id);
            if (field == AppModelField::profileLifecycleStates && found != model_->profileLifecycleStates().end() &&
                found->second == State::launching()) {
                launched_ = true;
            }
        });
    }
    void run(Task<> workflow) {
        AppModelAccess::startWorkflow(*model_, std::move(workflow));
        // Loops until a pass over both queues ran nothing, so offloaded jobs and the main-thread
        // steps that follow them all finish.
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ObservingLifecycleService> lifecycle_ = std::make_shared<ObservingLifecycleService>();
    std::shared_ptr<testing::RecordingRouteProbe> probe_ = std::make_shared<testing::RecordingRouteProbe>();
    std::unique_ptr<AppModel> model_;
    const VLESSConnection berlin_ = connection("Berlin", 1, VLESSConnectionTransport::realityTCP);
    const VLESSConnection paris_ = connection("Paris", 2, VLESSConnectionTransport::grpc);
    AppProfile dev_ = testing::namedProfile("Dev", 1);
    AppProfile gone_ = testing::namedProfile("Orphan", 2);
    AppProfile manual_ = testing::namedProfile("Office", 3);
    AppProfile plain_ = testing::namedProfile("Plain", 4);
    Subscription launchWatch_;
    bool launched_ = false;
};

TEST_F(IncidentActionsTest, ACardReadsItsProxysHealthNameAndTransport) {
    const ProfileProxyHealth checked = ProfileProxyHealth::available("203.0.113.4", testing::FakeClock::defaultStart);
    AppModelAccess::publish(model_->profileProxyHealth, AppModel::Map<ProfileProxyHealth>{{dev_.id, checked}});

    struct Case {
        const AppProfile* owner;
        std::optional<ProfileProxyHealth> health;
        std::optional<std::string> name;
        std::optional<VLESSConnectionTransport> transport;
    };
    // Dev reads its recorded health, its connection's name and its transport. Orphan's link is
    // unresolved, so it reads as unverified with a placeholder name and no transport. Office has
    // only a manual proxy, so it reads as unverified with no connection name. Plain has no proxy,
    // so nothing is shown.
    const std::vector<Case> cases{
        {&dev_, checked, "Paris", VLESSConnectionTransport::grpc},
        {&gone_, ProfileProxyHealth::unverified(), "Missing connection", std::nullopt},
        {&manual_, ProfileProxyHealth::unverified(), std::nullopt, std::nullopt},
        {&plain_, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.owner->name);
        EXPECT_EQ(model_->proxyHealth(*each.owner), each.health);
        EXPECT_EQ(model_->proxyConnectionName(*each.owner), each.name);
        EXPECT_EQ(model_->proxyConnectionTransport(*each.owner), each.transport);
    }
}

TEST_F(IncidentActionsTest, TheBannerIsDismissedOrOpensItsProfile) {
    // With nothing to act on, nothing changes.
    model_->selectedProfileID.set(plain_.id);
    model_->section.set(AppSection::settings);
    // No incident is raised yet, so neither call moves the selection or the section.
    model_->openProxyIncidentDiagnostics();
    model_->dismissProxyIncident();
    EXPECT_EQ(model_->selectedProfileID(), plain_.id);
    EXPECT_EQ(model_->section(), AppSection::settings);

    raiseIncident(dev_);
    model_->openProxyIncidentDiagnostics();
    EXPECT_EQ(model_->selectedProfileID(), dev_.id);
    EXPECT_EQ(model_->section(), AppSection::profiles);
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);

    raiseIncident(dev_);
    model_->dismissProxyIncident();
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);

    AppModelAccess::publish(model_->proxyConnectionError, std::optional<std::string>("The library failed."));
    model_->dismissProxyConnectionError();
    EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);

    AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(dev_.id));
    model_->cancelDirectLaunchOffer();
    EXPECT_EQ(model_->pendingDirectLaunchProfileID(), std::nullopt);
}

TEST_F(IncidentActionsTest, ARetryOfARunningProfileOnlyClearsTheBannerAndRefreshes) {
    ProfileRunMetadata current;
    current.profileID = dev_.id;
    current.runID = SequentialUuidSource::nth(3001);
    current.vlessHealth = VLESSRuntimeHealth::available("203.0.113.8", testing::FakeClock::defaultStart);
    AppModelAccess::publish(model_->profileLifecycleStates, AppModel::Map<State>{{dev_.id, State::running(current)}});
    lifecycle_->answer(dev_.id, State::running(current));
    raiseIncident(dev_);

    // One drain of the main queue runs the retry up to its first wait.
    AppModelAccess::startWorkflow(*model_, model_->retryProxyIncident());
    harness_.main->drain();
    // Gone before the check's first wait, so a second tap finds nothing to retry.
    EXPECT_EQ(model_->proxyIncident(), std::nullopt);
    // The second retry finds no incident and ends at once; the loop below then finishes the first
    // one.
    run(model_->retryProxyIncident());
    while (harness_.main->drain() + harness_.background->drain() > 0) {
    }

    // One refresh of every listed profile; the running profile's health comes from it.
    EXPECT_EQ(lifecycle_->observations().size(), model_->profiles().size());
    EXPECT_EQ(model_->profileProxyHealth().at(dev_.id),
              ProfileProxyHealth::available("203.0.113.8", testing::FakeClock::defaultStart));
    EXPECT_EQ(model_->profileLifecycleStates().at(dev_.id), State::running(current));
}

TEST_F(IncidentActionsTest, ARetryRelaunchesAStoppedProfileOnlyWhenItsRouteIsAvailable) {
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        launched_ = false;
        makeLaunchable(manual_);
        // With no failure the probe reports the route as available; with proxyPreflightFailed it
        // reports it as unavailable.
        probe_->failure = available ? std::nullopt : std::optional(MorvantaCoreError::proxyPreflightFailed());
        raiseIncident(manual_);

        // The retry clears the banner in both rounds, but it launches only in the round where the
        // route was recorded as available.
        run(model_->retryProxyIncident());
        EXPECT_EQ(model_->proxyIncident(), std::nullopt);
        EXPECT_EQ(model_->profileProxyHealth().at(manual_.id).as<ProfileProxyHealth::Available>() != nullptr, available);
        EXPECT_EQ(launched_, available);
    }
}

TEST_F(IncidentActionsTest, AConfirmedDirectLaunchWithdrawsTheOfferAndLaunches) {
    makeLaunchable(manual_);
    AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(manual_.id));
    AppModelAccess::startWorkflow(*model_, model_->confirmDirectLaunch());
    // One main-queue step is enough: confirmDirectLaunch clears the offer, and launchProfile
    // publishes launching before its first yield.
    harness_.main->runOne();
    EXPECT_EQ(model_->pendingDirectLaunchProfileID(), std::nullopt);
    EXPECT_TRUE(launched_);
    // The second confirmation finds no offer. Draining here also finishes the first launch.
    run(model_->confirmDirectLaunch());
}

TEST_F(IncidentActionsTest, ADirectLaunchOfADeletedProfileKeepsTheOffer) {
    // nth(1099) names no listed profile.
    AppModelAccess::publish(model_->pendingDirectLaunchProfileID, std::optional(SequentialUuidSource::nth(1099)));
    run(model_->confirmDirectLaunch());
    EXPECT_EQ(model_->pendingDirectLaunchProfileID(), SequentialUuidSource::nth(1099));
    // No launch began, so no lifecycle state was published.
    EXPECT_TRUE(model_->profileLifecycleStates().empty());
    // Without an offer there is nothing to confirm.
    model_->cancelDirectLaunchOffer();
    run(model_->confirmDirectLaunch());
    EXPECT_TRUE(model_->profileLifecycleStates().empty());
}

}  // namespace
}  // namespace morvanta
