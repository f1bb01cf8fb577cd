#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::SequentialUuidSource;

const std::string kLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                          "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                          "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";
const std::string kOtherLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.net:443"
                               "?type=grpc&security=tls&sni=grpc.example.net&serviceName=tunnel";
constexpr char kDraftUnavailable[] = "This profile draft is no longer available for VLESS selection.";
constexpr char kInUse[] = "This proxy connection is used by an application profile.";

// Awaits an action and keeps its result for the test.
Task<> keepResult(Task<bool> action, std::optional<bool>* result) {
    *result = co_await std::move(action);
}

std::vector<std::string> namesOf(const std::vector<VLESSConnection>& connections) {
    std::vector<std::string> names;
    for (const VLESSConnection& each : connections) {
        names.push_back(each.name);
    }
    return names;
}

class ConnectionLibraryTest : public ::testing::Test {
protected:
    ConnectionLibraryTest() {
        model_ = harness.makeModel();
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
    }

    AppModel& model() { return *model_; }
    VLESSConnectionRepository& library() { return *AppModelAccess::proxyRepository(model()); }

    // Starts an action; nothing of it runs until the executors are drained.
    std::shared_ptr<std::optional<bool>> start(Task<bool> action) {
        auto result = std::make_shared<std::optional<bool>>();
        AppModelAccess::startWorkflow(model(), keepResult(std::move(action), result.get()));
        return result;
    }
    void settle() {
        while (harness.main->drain() + harness.background->drain() > 0) {
        }
    }
    bool run(Task<bool> action) {
        auto result = start(std::move(action));
        settle();
        EXPECT_TRUE(result->has_value());
        return result->value_or(false);
    }
    // A connection saved behind the model's back, then shown as a catalog load would.
    Uuid saved(const std::string& name, int number) {
        const Uuid id = SequentialUuidSource::nth(5000 + number);
        library().create(id, name, kLink);
        AppModelAccess::publish(model().proxyConnections, library().load().connections);
        return id;
    }
    // Makes every later read of the library fail.
    void damageLibrary() {
        std::ofstream(harness.baseDirectory / "ProxyConnections" / "connections.json", std::ios::trunc) << "{";
    }
    void openWizard(ProfileDraft::NetworkRoute route, ProfileCreationState state) {
        ProfileDraft draft = ProfileDraft::forNewProfile(kDraftID);
        draft.networkRoute = route;
        model().draft.set(draft);
        AppModelAccess::publish(model().creationState, std::move(state));
    }

    const Uuid kDraftID = SequentialUuidSource::nth(4000);
    testing::TempDirectory temp;
    AppModelHarness harness{temp.path()};
    std::unique_ptr<AppModel> model_;
};

// One add or edit at a time: a second one resolves to false before touching anything,
// while copies and deletes still run; the guard is free again on every way out.
TEST_F(ConnectionLibraryTest, AddsAndEditsRunOneAtATime) {
    const Uuid kept = saved("Kept", 1);
    auto first = start(model().addProxyConnection("Alpha", kLink, std::nullopt));
    harness.main->drain();
    ASSERT_EQ(harness.background->due(), 1U);
    ASSERT_TRUE(AppModelAccess::proxyMutationInProgress(model()));

    int changes = 0;
    const Subscription subscription = model().subscribe({}, [&changes](AppModelField field) {
        changes += field == AppModelField::proxyConnections || field == AppModelField::proxyConnectionError;
    });
    auto secondAdd = start(model().addProxyConnection("Beta", kLink, std::nullopt));
    auto edit = start(model().updateProxyConnection(kept, "Renamed", std::nullopt));
    harness.main->drain();
    EXPECT_EQ(*secondAdd, false);
    EXPECT_EQ(*edit, false);
    EXPECT_EQ(changes, 0);

    auto copy = start(model().copyProxyConnection(kept));
    settle();
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*copy, true);
    EXPECT_FALSE(AppModelAccess::proxyMutationInProgress(model()));
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha", "Kept"}));

    // A refused library call frees the guard too, and the next success clears its text.
    EXPECT_FALSE(run(model().addProxyConnection("Gamma", "vless://broken", std::nullopt)));
    EXPECT_TRUE(model().proxyConnectionError().has_value());
    EXPECT_FALSE(AppModelAccess::proxyMutationInProgress(model()));
    EXPECT_TRUE(run(model().updateProxyConnection(kept, "Zulu", std::nullopt)));
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha", "Zulu"}));
    EXPECT_EQ(library().savedURI(kept), kLink);
}

// A draft that cannot take a connection refuses the add before the library is called.
TEST_F(ConnectionLibraryTest, AddForADraftThatCannotTakeAConnectionSavesNothing) {
    struct Case {
        const char* name;
        std::optional<ProfileDraft::NetworkRoute> route;  // none: no wizard open
        ProfileCreationState state;
        Uuid draftID;
    };
    const Uuid otherDraft = SequentialUuidSource::nth(4001);
    const std::vector<Case> cases = {
        {"no draft", std::nullopt, ProfileCreationState::editing(), kDraftID},
        {"another draft", ProfileDraft::NetworkRoute::vless, ProfileCreationState::editing(), otherDraft},
        {"proxy route", ProfileDraft::NetworkRoute::proxy, ProfileCreationState::editing(), kDraftID},
        {"system route", ProfileDraft::NetworkRoute::system, ProfileCreationState::editing(), kDraftID},
        {"creating", ProfileDraft::NetworkRoute::vless, ProfileCreationState::creating(), kDraftID},
        {"uncertain", ProfileDraft::NetworkRoute::vless, ProfileCreationState::uncertain("?"), kDraftID},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.route) {
            openWizard(*each.route, each.state);
        } else {
            model().draft.set(std::nullopt);
        }
        auto result = start(model().addProxyConnection("Alpha", kLink, each.draftID));
        harness.main->drain();
        EXPECT_EQ(*result, false);
        EXPECT_EQ(harness.background->due(), 0U);
        EXPECT_EQ(model().proxyConnectionError(), kDraftUnavailable);
        EXPECT_FALSE(AppModelAccess::proxyMutationInProgress(model()));
        EXPECT_TRUE(library().load().connections.empty());
    }
}

// The draft takes the new connection only while it still can when the save ends.
TEST_F(ConnectionLibraryTest, AddSelectsTheConnectionInADraftThatCanStillTakeIt) {
    openWizard(ProfileDraft::NetworkRoute::vless, ProfileCreationState::failed("Creation failed."));
    ASSERT_TRUE(run(model().addProxyConnection("Alpha", kLink, kDraftID)));
    ASSERT_EQ(model().proxyConnections().size(), 1U);
    EXPECT_EQ(model().draft()->proxyConnectionID, model().proxyConnections()[0].id);
    EXPECT_EQ(model().creationState(), ProfileCreationState::editing());

    // Closed while the library worked: saved, listed, and no draft appears.
    openWizard(ProfileDraft::NetworkRoute::vless, ProfileCreationState::editing());
    auto closed = start(model().addProxyConnection("Beta", kLink, kDraftID));
    harness.main->drain();
    model().draft.set(std::nullopt);
    settle();
    EXPECT_EQ(*closed, true);
    EXPECT_EQ(model().draft(), std::nullopt);
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha", "Beta"}));

    // Without a draft id neither the draft nor the wizard's state is touched.
    openWizard(ProfileDraft::NetworkRoute::vless, ProfileCreationState::failed("Creation failed."));
    ASSERT_TRUE(run(model().addProxyConnection("Gamma", kLink, std::nullopt)));
    EXPECT_EQ(model().draft()->proxyConnectionID, std::nullopt);
    EXPECT_EQ(model().creationState(), ProfileCreationState::failed("Creation failed."));
}

// A change that was saved still succeeds when the re-read fails: an add shows its
// connection last, unsorted; an edit or a delete keeps the list as it was.
TEST_F(ConnectionLibraryTest, AFailedReReadPatchesAnAddAndKeepsTheListOtherwise) {
    saved("Mike", 1);
    const Uuid zulu = saved("Zulu", 2);

    auto add = start(model().addProxyConnection("Alpha", kLink, std::nullopt));
    harness.main->drain();
    ASSERT_TRUE(harness.background->runOne());  // the save
    damageLibrary();
    settle();
    EXPECT_EQ(*add, true);
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Mike", "Zulu", "Alpha"}));
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);

    // Edit and delete: a fresh library, damaged between the change and its re-read.
    struct Case {
        const char* name;
        bool isEdit;
    };
    for (const Case& each : {Case{"edit", true}, Case{"delete", false}}) {
        SCOPED_TRACE(each.name);
        std::filesystem::remove_all(harness.baseDirectory / "ProxyConnections");
        saved("Mike", 1);
        saved("Zulu", 2);
        const std::vector<VLESSConnection> before = model().proxyConnections();
        auto change = start(each.isEdit ? model().updateProxyConnection(zulu, "Able", kOtherLink)
                                        : model().deleteProxyConnection(zulu));
        harness.main->drain();
        ASSERT_TRUE(harness.background->runOne());
        damageLibrary();
        settle();
        EXPECT_EQ(*change, true);
        EXPECT_EQ(model().proxyConnections(), before);
    }
}

// Re-reads that finish in reverse order: the newer list stands.
TEST_F(ConnectionLibraryTest, AnOlderReReadNeverPublishesOverANewerOne) {
    const Uuid doomed = saved("Doomed", 1);
    auto add = start(model().addProxyConnection("Alpha", kLink, std::nullopt));
    harness.main->drain();
    ASSERT_TRUE(harness.background->runOne());  // the save
    harness.main->drain();
    ASSERT_TRUE(harness.background->runOne());  // the add's re-read sees Doomed; not applied yet

    auto remove = start(model().deleteProxyConnection(doomed));
    ASSERT_TRUE(harness.main->runNewest());
    ASSERT_TRUE(harness.background->runOne());  // the delete
    ASSERT_TRUE(harness.main->runNewest());
    ASSERT_TRUE(harness.background->runOne());  // the delete's re-read

    ASSERT_TRUE(harness.main->runNewest());  // the newer list first
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha"}));
    settle();
    EXPECT_EQ(*add, true);
    EXPECT_EQ(*remove, true);
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha"}));
}

// A catalog load that read the library before an action changed it must not publish its
// older list over the action's re-read.
TEST_F(ConnectionLibraryTest, ACatalogLoadNeverPublishesAnOlderListOverAnActionsReRead) {
    saved("Kept", 1);
    AppModelAccess::startWorkflow(model(), model().load());
    harness.main->drain();
    ASSERT_TRUE(harness.background->runOne());  // the load's read: only Kept

    auto add = start(model().addProxyConnection("Alpha", kLink, std::nullopt));
    ASSERT_TRUE(harness.main->runNewest());
    ASSERT_TRUE(harness.background->runOne());  // the save
    ASSERT_TRUE(harness.main->runNewest());
    ASSERT_TRUE(harness.background->runOne());  // the add's re-read
    ASSERT_TRUE(harness.main->runNewest());
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha", "Kept"}));

    settle();  // the load's older read arrives last
    EXPECT_EQ(*add, true);
    EXPECT_EQ(namesOf(model().proxyConnections()), (std::vector<std::string>{"Alpha", "Kept"}));
}

// The link reaches the pasteboard only whole: an unreadable link leaves it alone, a refused
// write leaves it empty rather than holding an older text.
TEST_F(ConnectionLibraryTest, CopyPutsTheStoredLinkOnThePasteboard) {
    const Uuid id = saved("Alpha", 1);
    harness.pasteboard->contents = "older text";

    EXPECT_FALSE(run(model().copyProxyConnection(SequentialUuidSource::nth(6000))));
    EXPECT_EQ(model().proxyConnectionError(), "The saved VLESS link could not be read.");
    EXPECT_EQ(harness.pasteboard->clears, 0);
    EXPECT_EQ(harness.pasteboard->contents, "older text");

    harness.pasteboard->refuses = true;
    EXPECT_FALSE(run(model().copyProxyConnection(id)));
    EXPECT_EQ(model().proxyConnectionError(), "The VLESS link could not be copied to the clipboard.");
    EXPECT_EQ(harness.pasteboard->contents, std::nullopt);

    harness.pasteboard->refuses = false;
    EXPECT_TRUE(run(model().copyProxyConnection(id)));
    EXPECT_EQ(harness.pasteboard->contents, kLink);
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
}

// A delete goes ahead only while the catalog is loaded, and never for a connection that a
// record on disk may name: a listed profile's, a draft being created, a settings save.
TEST_F(ConnectionLibraryTest, DeleteRefusesConnectionsThatMayBeInUse) {
    const Uuid id = saved("Alpha", 1);
    for (const CatalogViewState& state :
         {CatalogViewState::idle(), CatalogViewState::loading(), CatalogViewState::failed("Unreadable.")}) {
        AppModelAccess::publish(model().catalogState, state);
        EXPECT_FALSE(run(model().deleteProxyConnection(id)));
        EXPECT_EQ(model().proxyConnectionError(), kInUse);
    }
    AppModelAccess::publish(model().catalogState, CatalogViewState::loaded());

    AppProfile listed;
    listed.id = SequentialUuidSource::nth(7000);
    listed.name = "Work";
    listed.proxyConnectionID = id;
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{listed});
    EXPECT_FALSE(run(model().deleteProxyConnection(id)));
    EXPECT_EQ(model().proxyConnectionError(), kInUse);
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{});

    for (const ProfileCreationState& state :
         {ProfileCreationState::creating(), ProfileCreationState::uncertain("Unknown.")}) {
        openWizard(ProfileDraft::NetworkRoute::vless, state);
        ProfileDraft draft = *model().draft();
        draft.proxyConnectionID = id;
        model().draft.set(draft);
        EXPECT_FALSE(run(model().deleteProxyConnection(id)));
        EXPECT_EQ(model().proxyConnectionError(), kInUse);
    }
    EXPECT_EQ(namesOf(library().load().connections), (std::vector<std::string>{"Alpha"}));

    // An editing draft writes nothing to disk yet.
    AppModelAccess::publish(model().creationState, ProfileCreationState::editing());
    EXPECT_TRUE(run(model().deleteProxyConnection(id)));
    EXPECT_TRUE(model().proxyConnections().empty());
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
}

}  // namespace
}  // namespace morvanta
