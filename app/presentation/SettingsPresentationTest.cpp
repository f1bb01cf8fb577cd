/*
 * Tests the Settings presentation functions against a real app model whose published fields are
 * set directly through the access helper. It also runs one workflow that edits a stored
 * connection, and checks the deletion sheet's rules. Helpers collect the selected segments' raw
 * values and build numbered connections with fixed times.
 */
#include "app/presentation/SettingsPresentation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/presentation/ProfileDeletionPresentation.h"
#include "app/presentation/ProfilesPresentation.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

// Returns the raw values of the selected segments, in segment order. The result is empty when
// nothing is selected, which is how the tests detect an unknown stored mode.
std::vector<std::string> selected(const std::vector<ProfileNameModeSegment>& segments) {
    std::vector<std::string> raws;
    for (const ProfileNameModeSegment& segment : segments) {
        if (segment.selected) {
            raws.push_back(segment.raw);
        }
    }
    return raws;
}

// Connection n gets sequential UUID 5000 + n and the name "Exit n". Both timestamps are one fixed
// instant, so only n and the transport vary.
VLESSConnection connection(std::uint64_t n, VLESSConnectionTransport transport = VLESSConnectionTransport::realityTCP) {
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    return {testing::SequentialUuidSource::nth(5000 + n), "Exit " + std::to_string(n), time, time, transport};
}

// The real model's published fields, set by hand.
class SettingsPresentationTest : public ::testing::Test {
protected:
    // Declared before the harness and the model, so it is built first and its path exists for
    // them, and it is destroyed last.
    testing::TempDirectory base_;
    testing::AppModelHarness harness_{base_.path()};
    // gtest builds a fresh fixture for each test, so fields published by one test never reach the
    // next.
    std::unique_ptr<AppModel> model_ = harness_.makeModel();
};

TEST(ProfileNameModeSegments, TheStoredRawValueSelectsItsSegmentAndNothingElseDoes) {
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> selected;
    };
    // Absent selects the default. The last three cases show that unknown, empty and
    // differently-cased values select nothing instead of falling back.
    const Case cases[] = {
        {std::nullopt, {"twoCharacters"}},
        {"full", {"full"}},
        {"oneCharacter", {"oneCharacter"}},
        {"twoCharacters", {"twoCharacters"}},
        // Unknown (the label then uses two characters): no segment.
        {"threeCharacters", {}},
        {"", {}},
        {"Full", {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.stored.value_or("<absent>"));
        const auto segments = profileNameModeSegments(each.stored);
        EXPECT_EQ(selected(segments), each.selected);
        // The segment list never depends on the stored value: always three segments, with the same
        // order and titles.
        ASSERT_EQ(segments.size(), 3U);
        EXPECT_EQ(segments[0].raw, "full");
        EXPECT_EQ(segments[0].title, "Full");
        EXPECT_EQ(segments[1].title, "1 character");
        EXPECT_EQ(segments[2].title, "2 characters");
    }
    EXPECT_TRUE(isProfileNameModeRaw("oneCharacter"));
    EXPECT_FALSE(isProfileNameModeRaw("threeCharacters"));
}

TEST_F(SettingsPresentationTest, TestNotificationNeedsAlertsOnAndDoNotDisturbOff) {
    struct Case {
        bool alerts;
        bool quiet;
        bool testEnabled;
    };
    // All four pairs of alerts and Do Not Disturb. Only alerts on with Do Not Disturb off enables
    // the test.
    for (const Case each : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false},
                            Case{false, true, false}}) {
        SCOPED_TRACE(::testing::PrintToString(each.alerts) + " " + ::testing::PrintToString(each.quiet));
        AppModelAccess::publish(model_->usageResetNotificationsEnabled, each.alerts);
        AppModelAccess::publish(model_->doNotDisturbEnabled, each.quiet);
        const UsageSettingsPresentation shown = usageSettings(*model_, std::nullopt);
        EXPECT_EQ(shown.resetAlertsEnabled, each.alerts);
        EXPECT_EQ(shown.doNotDisturbEnabled, each.quiet);
        EXPECT_EQ(shown.testEnabled, each.testEnabled);
    }
}

TEST_F(SettingsPresentationTest, AddIsEnabledBelowFiftyConnections) {
    // 0 and 1 cover the empty and single cases. 49 and 50 are the last count that allows Add and
    // the first that does not.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{49}, std::size_t{50}}) {
        SCOPED_TRACE(count);
        std::vector<VLESSConnection> connections;
        for (std::size_t n = 0; n < count; ++n) {
            connections.push_back(connection(n));
        }
        AppModelAccess::publish(model_->proxyConnections, connections);
        const ProxyConnectionLibraryPresentation library = proxyConnectionLibrary(*model_);
        EXPECT_EQ(library.count, AppLocalizedString("{0} of 50 saved", {std::to_string(count)}));
        EXPECT_EQ(library.addEnabled, count < 50);
        EXPECT_EQ(library.rows.size(), count);
    }
}

TEST_F(SettingsPresentationTest, RowsShowTheModelsResultGreenOnlyForExactlyAvailable) {
    const VLESSConnection tested = connection(1);
    const VLESSConnection failed = connection(2, VLESSConnectionTransport::grpc);
    const VLESSConnection untested = connection(3);
    const VLESSConnection odd = connection(4);
    // Three of the four connections get results. The third has none, so it must read "Not tested".
    AppModelAccess::publish(model_->proxyConnections, std::vector{tested, failed, untested, odd});
    AppModelAccess::publish(model_->proxyConnectionTestResults,
                            AppModel::Map<std::string>{{tested.id, "Available"},
                                                       {failed.id, "Unavailable"},
                                                       {odd.id, "available"}});
    const ProxyConnectionLibraryPresentation library = proxyConnectionLibrary(*model_);
    ASSERT_EQ(library.rows.size(), 4U);
    // Compared whole, so the defaults of the unset fields (not testing, Test enabled) are checked
    // too, as no test runs.
    EXPECT_EQ(library.rows[0],
              (ProxyConnectionRowPresentation{tested.id, "Exit 1", "VLESS (TCP + REALITY)", "Available", true,
                                              "settings.proxy.copy." + tested.id.upperString()}));
    EXPECT_EQ(library.rows[1].transport, "VLESS (gRPC)");
    EXPECT_EQ(library.rows[1].status, "Unavailable");
    EXPECT_FALSE(library.rows[1].statusAvailable);
    EXPECT_EQ(library.rows[2].status, "Not tested");
    EXPECT_FALSE(library.rows[2].statusAvailable);
    EXPECT_FALSE(library.rows[3].statusAvailable);
    // The identifier's UUID is upper case.
    EXPECT_EQ(library.rows[0].copyIdentifier.find_first_of("abcdef", 20), std::string::npos);
}

TEST_F(SettingsPresentationTest, ARunningTestDisablesEveryTestAndTheErrorIsTheModels) {
    AppModelAccess::publish(model_->proxyConnections, std::vector{connection(1), connection(2)});
    EXPECT_TRUE(proxyConnectionLibrary(*model_).testEnabled);
    EXPECT_EQ(proxyConnectionLibrary(*model_).error, std::nullopt);
    // A rebuilt connection(2) carries the second row's id, which the checks on rows[1] below rely
    // on.
    AppModelAccess::publish(model_->testingProxyConnectionID, std::optional(connection(2).id));
    AppModelAccess::publish(model_->proxyConnectionError,
                            std::optional<std::string>("This proxy connection is used by an application profile."));
    const ProxyConnectionLibraryPresentation library = proxyConnectionLibrary(*model_);
    EXPECT_FALSE(library.testEnabled);
    EXPECT_EQ(library.error, "This proxy connection is used by an application profile.");
    // Only the tested row's "Test" runs (and keeps its focus).
    ASSERT_EQ(library.rows.size(), 2U);
    EXPECT_FALSE(library.rows[0].testing);
    // The other row's Test is off while a test runs. Row 1 stays enabled only because its own test
    // is the one running.
    EXPECT_FALSE(library.rows[0].testEnabled);
    EXPECT_TRUE(library.rows[1].testing);
    EXPECT_TRUE(library.rows[1].testEnabled);
    EXPECT_STREQ(proxyConnectionCopyTitle(false), "Copy link");
    EXPECT_STREQ(proxyConnectionCopyTitle(true), "Copied");
}

// A replaced link reads "Not tested" on its row of the library and in the inspector of a
// profile on it, through the model's edit of the stored connection.
TEST_F(SettingsPresentationTest, AReplacedLinkReadsNotTestedOnItsRowAndInTheInspector) {
    // The connection is created in the repository because the workflow's edit goes through the
    // stored connection. The model's list is then published from what the repository loads.
    const Uuid berlin = testing::SequentialUuidSource::nth(5100);
    VLESSConnectionRepository& library = *AppModelAccess::proxyRepository(*model_);
    library.create(berlin, "Berlin",
                   "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
                   "&sni=www.example.org&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome");
    AppModelAccess::publish(model_->proxyConnections, library.load().connections);
    AppProfile dev = testing::namedProfile("Dev", 1);
    dev.proxyConnectionID = berlin;
    AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{dev});
    model_->selectedProfileID.set(dev.id);
    // The library's result and the profile's health both start as unavailable, so the reset to
    // "Not tested" is visible in both places.
    AppModelAccess::publish(model_->proxyConnectionTestResults, AppModel::Map<std::string>{{berlin, "Unavailable"}});
    AppModelAccess::publishEntry(model_->profileProxyHealth, dev.id,
                                 ProfileProxyHealth::unavailable("The proxy connection could not be verified.",
                                                                 harness_.clock->now()));
    // Pairs the library row's status with the first proxy-health line of the selected profile's
    // inspector.
    const auto shown = [this] {
        return std::pair(proxyConnectionLibrary(*model_).rows.at(0).status,
                         profileInspectorPresentation(*model_).value().proxyHealth.at(0).value);
    };
    ASSERT_EQ(shown(), std::pair(std::string("Unavailable"), std::string("Unavailable")));

    // The coroutine lambda captures nothing, so destroying the temporary lambda after this call
    // leaves nothing for the suspended task to dangle on. The model and the id are passed in as
    // its parameters.
    AppModelAccess::startWorkflow(
        *model_, [](AppModel& model, Uuid id) -> Task<> {
            (void)co_await model.updateProxyConnection(id, "Berlin",
                                                       "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.net:443"
                                                       "?type=grpc&security=tls&sni=grpc.example.net&serviceName=tunnel");
        }(*model_, berlin));
    // Drains both queues until a pass over both runs nothing, so work each queue posts to the
    // other is finished before the checks.
    while (harness_.main->drain() + harness_.background->drain() > 0) {
    }
    // No error shows the edit was accepted, so the "Not tested" below comes from a completed edit.
    EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
    EXPECT_EQ(shown(), std::pair(std::string("Not tested"), std::string("Not tested")));
}

TEST_F(SettingsPresentationTest, DeletionSheetShowsOnlyTheTitleWithoutARequest) {
    const ProfileDeletionSheetPresentation sheet = profileDeletionSheet(*model_);
    EXPECT_EQ(sheet.request, std::nullopt);
    EXPECT_FALSE(sheet.canConfirm);
}

TEST_F(SettingsPresentationTest, DeletionSheetFollowsTheRequestAndTheModelsRule) {
    const AppProfile office = testing::namedProfile("Office", 1);
    AppModelAccess::publish(model_->profiles, std::vector{office});
    // With its trailing space, the typed confirmation is not the profile name, so Confirm stays
    // off.
    model_->profileDeletionRequest.set(ProfileDeletionRequest{
        .profileID = office.id, .profileName = "Office", .dataPath = "/base/Profiles/X", .confirmation = "Office ",
        .deleteData = false});
    ProfileDeletionSheetPresentation sheet = profileDeletionSheet(*model_);
    ASSERT_TRUE(sheet.request.has_value());
    EXPECT_EQ(sheet.request->removes, AppLocalizedString("This removes \u201c{0}\u201d from Morvanta.", {"Office"}));
    EXPECT_EQ(sheet.request->dataLine, AppLocalizedString("The data directory will remain on this computer."));
    EXPECT_FALSE(sheet.request->dataLineWarns);
    EXPECT_EQ(sheet.request->prompt, AppLocalizedString("Type the profile name to confirm: {0}", {"Office"}));
    EXPECT_EQ(sheet.request->confirmation, "Office ");
    EXPECT_FALSE(sheet.canConfirm);

    // Choosing to delete data switches the data line to the warning that names the directory.
    // Typing the exact name then enables Confirm.
    model_->updateProfileDeletionDataChoice(true);
    model_->updateProfileDeletionConfirmation("Office");
    sheet = profileDeletionSheet(*model_);
    EXPECT_EQ(sheet.request->dataLine,
              AppLocalizedString("Only this managed directory will be deleted:\n{0}", {"/base/Profiles/X"}));
    EXPECT_TRUE(sheet.request->dataLineWarns);
    EXPECT_TRUE(sheet.request->deleteData);
    EXPECT_TRUE(sheet.canConfirm);

    // A running deletion turns the model's rule, and with it the button, off.
    AppModelAccess::publish(model_->deletingProfileID, std::optional(office.id));
    EXPECT_FALSE(profileDeletionSheet(*model_).canConfirm);
}

}  // namespace
}  // namespace morvanta
