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

namespace morvanta {
namespace {

using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::SequentialUuidSource;

AppProfile profile(const std::string& name, std::uint64_t n) {
    AppProfile value;
    value.id = SequentialUuidSource::nth(1000 + n);
    value.name = name;
    return value;
}

VLESSConnection connection(const std::string& name, std::uint64_t n, VLESSConnectionTransport transport) {
    return VLESSConnection(SequentialUuidSource::nth(2000 + n), name, testing::FakeClock::defaultStart,
                           testing::FakeClock::defaultStart, transport);
}

class IncidentActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness_.services.lifecycle = lifecycle_;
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
        ProxyIncident incident;
        incident.context = ProxyIncident::Context::launchFailed;
        incident.id = SequentialUuidSource::nth(8000);
        incident.profileID = owner.id;
        incident.profileName = owner.name;
        AppModelAccess::publish(model_->proxyIncident, std::optional(incident));
    }
    void run(Task<> workflow) {
        AppModelAccess::startWorkflow(*model_, std::move(workflow));
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<ObservingLifecycleService> lifecycle_ = std::make_shared<ObservingLifecycleService>();
    std::unique_ptr<AppModel> model_;
    const VLESSConnection berlin_ = connection("Berlin", 1, VLESSConnectionTransport::realityTCP);
    const VLESSConnection paris_ = connection("Paris", 2, VLESSConnectionTransport::grpc);
    AppProfile dev_ = profile("Dev", 1);
    AppProfile gone_ = profile("Orphan", 2);
    AppProfile manual_ = profile("Office", 3);
    AppProfile plain_ = profile("Plain", 4);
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

}  // namespace
}  // namespace morvanta
