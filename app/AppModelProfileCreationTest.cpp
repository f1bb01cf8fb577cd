/*
 * Tests the profile wizard through ProfileWorkflowWorld, which provides the model, a repository
 * over a catalog file the test can read and rewrite, a scripted inspector, and main and background
 * queues that the test runs step by step. A test typically starts submitProfile, runs the
 * background job, then damages or restores the catalog or changes the failing sync set before
 * settle runs the re-read. This lets each outcome of a commit and of its reload be reached in a
 * fixed order. AppModelAccess reads the creation token and publishes model state directly. Table
 * cases build their own world under SCOPED_TRACE, so no state leaks from one case to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "testing/ThrownMessage.h"
#include "testing/app/ProfileWorkflowWorld.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::ProfileWorkflowWorld;
using testing::SequentialUuidSource;

// Fixed ids from the sequential source, so the draft, the replacement draft and the connection
// never collide.
const Uuid kDraftID = SequentialUuidSource::nth(7001);
const Uuid kOtherDraftID = SequentialUuidSource::nth(7002);
const Uuid kConnectionID = SequentialUuidSource::nth(7100);

// Ids in list order, so assertions check both membership and order.
std::vector<Uuid> idsOf(const std::vector<AppProfile>& profiles) {
    std::vector<Uuid> ids;
    for (const AppProfile& profile : profiles) {
        ids.push_back(profile.id);
    }
    return ids;
}

class ProfileCreationTest : public ::testing::Test {
protected:
    AppModel& model() { return *world.model; }
    // Opens the wizard and names the draft; its route and fields as the test sets them.
    void openWizard(const std::function<void(ProfileDraft&)>& edit = {}) {
        model().beginProfileCreation(kDraftID);
        model().updateDraft([&edit](ProfileDraft& draft) {
            // Padded on purpose: the record that comes back from the store is named "Research", so
            // the name is trimmed on the way.
            draft.name = "  Research  ";
            if (edit) {
                edit(draft);
            }
        });
    }
    // Submits and runs the creation job; the re-read has not started yet.
    void submitAndCreate(CancellationToken cancellation = {}) {
        world.start(model().submitProfile(std::move(cancellation)));
        world.runNextJob();
    }

    // Shared by non-table tests; table cases make a fresh world for each case.
    ProfileWorkflowWorld world;
};

// Every outcome of a creation and of the catalog read after it, each with its own text:
// only a record the re-read holds in a durable catalog closes the wizard.
TEST_F(ProfileCreationTest, EachCommitAndReReadOutcomeEndsWithItsOwnState) {
    // How the catalog file changes between the job and the re-read: damaged makes the reload
    // throw, restored makes it miss the new record.
    enum class Between { nothing, damageCatalog, restoreCatalog };
    struct Case {
        const char* name;
        bool commitUncertain;
        Between between;
        bool rereadUnconfirmed;
        ProfileCreationState::Case state;
        std::string message;  // a trailing ": " is followed by the re-read's error
        // Closed means the draft was cleared; selected means the new id, not the earlier one, is
        // selected.
        bool closed;
        bool selected;
        ProfileCatalogDurability durability;
    };
    using S = ProfileCreationState::Case;
    const auto unconfirmed = ProfileCatalogDurability::unconfirmed;
    const auto confirmed = ProfileCatalogDurability::confirmed;
    const std::vector<Case> cases = {
        {"stored and found", false, Between::nothing, false, S::editing, "", true, true, confirmed},
        {"stored, re-read fails", false, Between::damageCatalog, false, S::uncertain,
         "Profile creation completed, but catalog refresh failed: ", false, true, unconfirmed},
        {"stored, re-read lacks it", false, Between::restoreCatalog, false, S::uncertain,
         "Profile creation completed, but the new record could not be confirmed on reload.", false, false,
         unconfirmed},
        {"uncertain, found durable", true, Between::nothing, false, S::editing, "", true, true, confirmed},
        {"uncertain, found not durable", true, Between::nothing, true, S::uncertain,
         "Profile is visible, but catalog durability is unconfirmed.", false, true, unconfirmed},
        {"uncertain, re-read fails", true, Between::damageCatalog, false, S::uncertain,
         "Creation outcome is uncertain and the catalog could not be reloaded: ", false, false, unconfirmed},
        {"uncertain, missing", true, Between::restoreCatalog, false, S::uncertain,
         "Creation outcome is uncertain. Close this wizard and start a new draft.", false, false, confirmed},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ProfileWorkflowWorld w;
        // An earlier profile that is already stored, listed and selected, so a case that selects
        // nothing can be seen to keep it.
        const AppProfile earlier = w.store(SequentialUuidSource::nth(7500), "Earlier", 0s);
        AppModelAccess::publish(w.model->profiles, std::vector<AppProfile>{earlier});
        w.model->selectedProfileID.set(earlier.id);
        // Catalog bytes from before the creation; writing them back makes the re-read lack the new
        // record.
        const std::string before = w.catalogBytes();

        w.model->beginProfileCreation(kDraftID);
        if (each.commitUncertain) {
            // A failing sync at this step is what makes the store's commit end uncertain.
            w.failingSyncs->insert("catalog.commit-base");
        }
        w.start(w.model->submitProfile());
        w.runNextJob();
        ASSERT_EQ(w.model->creationState(), ProfileCreationState::creating());
        ASSERT_TRUE(AppModelAccess::creationToken(*w.model).has_value());
        // Cleared before the re-read, so only the re-read failure chosen for this case applies.
        w.failingSyncs->clear();
        if (each.rereadUnconfirmed) {
            // A failing sync at this step makes the re-read report the catalog as not durable.
            w.failingSyncs->insert("recovery.base");
        }
        std::string expected = each.message;
        if (each.between == Between::damageCatalog) {
            w.writeCatalog("{");
            // The expected text ends with whatever load throws on the same damaged file, read
            // straight from the repository.
            expected += testing::thrownMessage<MorvantaCoreError>([&w] { (void)w.repository->load(); });
        } else if (each.between == Between::restoreCatalog) {
            w.writeCatalog(before);
        }
        // The wizard shows the creation running until the re-read is applied.
        w.harness.main->drain();
        EXPECT_EQ(w.model->creationState(), ProfileCreationState::creating());
        // The token is already cleared while the state still says creating.
        EXPECT_EQ(AppModelAccess::creationToken(*w.model), std::nullopt);
        w.settle();

        EXPECT_EQ(w.model->creationState().kind(), each.state);
        EXPECT_EQ(w.model->creationState().message(), expected);
        EXPECT_EQ(w.model->draft().has_value(), !each.closed);
        EXPECT_EQ(w.model->selectedProfileID(), each.selected ? kDraftID : earlier.id);
        EXPECT_EQ(w.model->catalogDurability(), each.durability);
        EXPECT_EQ(w.model->catalogState(), CatalogViewState::loaded());
        EXPECT_EQ(w.model->actionError(), std::nullopt);
        // The new id is listed when the wizard closed, or when it stayed uncertain but selected;
        // for example, "stored, re-read fails" lists it from the store's answer alone.
        const bool listed = each.closed || (each.state == S::uncertain && each.selected);
        EXPECT_EQ(idsOf(w.model->profiles()),
                  (listed ? std::vector<Uuid>{earlier.id, kDraftID} : std::vector<Uuid>{earlier.id}));
    }
}

// A record the store confirmed stays in view when the re-read fails: in the one order,
// selected, with the catalog loaded but not durable.
TEST_F(ProfileCreationTest, AKnownCommitWhoseReReadFailsIsListedInOrder) {
    const AppProfile older = world.store(SequentialUuidSource::nth(7500), "Older", 0s);
    // Stored with 0s and 2h offsets; the expected order places the new profile between them.
    const AppProfile newer = world.store(SequentialUuidSource::nth(7501), "Newer", 2h);
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{older, newer});
    // Published as failed, so the loaded state afterwards can only come from the fallback in
    // refreshAfterKnownCommit.
    AppModelAccess::publish(model().catalogState, CatalogViewState::failed("Unreadable."));

    openWizard();
    submitAndCreate();
    // Damaged after the job has stored the record, so only the re-read fails.
    world.writeCatalog("[");
    world.settle();
    EXPECT_EQ(idsOf(model().profiles()), (std::vector<Uuid>{older.id, kDraftID, newer.id}));
    EXPECT_EQ(model().profiles()[1].name, "Research");
    EXPECT_EQ(model().selectedProfileID(), kDraftID);
    EXPECT_EQ(model().catalogState(), CatalogViewState::loaded());
    EXPECT_EQ(model().catalogDurability(), ProfileCatalogDurability::unconfirmed);
    EXPECT_EQ(model().creationState().kind(), ProfileCreationState::Case::uncertain);
}

// Only the selected route reaches the store: a manual proxy carries no connection and no
// fallback, the system route none of the three, a saved connection its fallback.
TEST_F(ProfileCreationTest, OnlyTheSelectedRouteIsStored) {
    struct Case {
        ProfileDraft::NetworkRoute route;
        std::optional<ProfileProxyConfiguration> proxy;
        std::optional<Uuid> connection;
        bool fallback;
    };
    const std::vector<Case> cases = {
        {ProfileDraft::NetworkRoute::proxy, ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080),
         std::nullopt, false},
        {ProfileDraft::NetworkRoute::system, std::nullopt, std::nullopt, false},
        {ProfileDraft::NetworkRoute::vless, std::nullopt, kConnectionID, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(kProfileDraftNetworkRouteTable.toRaw(each.route)));
        ProfileWorkflowWorld w;
        w.model->beginProfileCreation(kDraftID);
        // Every route field is filled in each case, so any field beyond the selected route that
        // reached the store would show up.
        w.model->updateDraft([&each](ProfileDraft& draft) {
            draft.networkRoute = each.route;
            draft.proxyScheme = ProfileProxyScheme::socks5;
            draft.proxyHost = "127.0.0.1";
            draft.proxyPort = "1080";
            draft.proxyConnectionID = kConnectionID;
            draft.allowSystemRouteFallback = true;
        });
        w.start(w.model->submitProfile());
        w.settle();
        ASSERT_EQ(w.model->creationState(), ProfileCreationState::editing());
        const std::vector<AppProfile> stored = w.stored();
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(stored[0].proxy, each.proxy);
        EXPECT_EQ(stored[0].proxyConnectionID, each.connection);
        EXPECT_EQ(stored[0].allowSystemRouteFallback, each.fallback);
    }
}

// A submission without an approved installation of the draft's application does nothing
// at all; the application step shows why.
TEST_F(ProfileCreationTest, WithoutAVerifiedInstallationNothingHappens) {
    // The same installation, but with a status that is not approved for launch.
    CodexInstallation unverified = world.installation;
    unverified.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    struct Case {
        const char* name;
        InstallationViewState codex;
        ProfileDraft::Application application;
    };
    const std::vector<Case> cases = {
        {"loading", InstallationViewState::loading(), ProfileDraft::Application::codex},
        {"unavailable", InstallationViewState::unavailable("Codex bundle not found."),
         ProfileDraft::Application::codex},
        {"unverified build", InstallationViewState::available(unverified), ProfileDraft::Application::codex},
        {"another application still loading", InstallationViewState::available(world.installation),
         ProfileDraft::Application::claude},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Only the codex installation state is published; the claude case relies on its own state,
        // which the case name gives as still loading.
        AppModelAccess::publish(model().installationState, each.codex);
        openWizard();
        model().selectDraftApplication(each.application);
        const std::optional<ProfileDraft> before = model().draft();
        world.start(model().submitProfile());
        world.harness.main->drain();
        // No job is queued, because submitProfile returned before taking a token.
        EXPECT_EQ(world.harness.background->due(), 0U);
        EXPECT_EQ(model().creationState(), ProfileCreationState::editing());
        EXPECT_EQ(model().draft(), before);
        EXPECT_EQ(AppModelAccess::creationToken(model()), std::nullopt);
    }
    // No case reached an inspection.
    EXPECT_TRUE(world.inspector->requests().empty());
}

// What fails before or in place of the store leaves the draft as it was submitted, with
// the failure's text; the next change returns to editing.
TEST_F(ProfileCreationTest, FailuresKeepTheDraftWithTheirText) {
    struct Case {
        const char* name;
        std::function<void(ProfileDraft&)> edit;
        std::function<void(ProfileWorkflowWorld&)> arrange;
        std::string message;
        bool reachesBackground;
    };
    // Differs only in its build version, so the fresh inspection no longer equals the verified
    // one.
    CodexInstallation rebuilt = world.installation;
    rebuilt.buildVersion = "101";
    CodexInstallation withdrawn = world.installation;
    withdrawn.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    const std::string changed = "The Codex installation changed after the launch plan was created.";
    const std::vector<Case> cases = {
        {"port 0",
         [](ProfileDraft& draft) {
             draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
             draft.proxyHost = "proxy.example";
             draft.proxyPort = "0";
         },
         {}, "Proxy port must be between 1 and 65535.", false},
        {"variable name",
         [](ProfileDraft& draft) { draft.environmentVariables.push_back({kConnectionID, "1BAD", "x", {}}); },
         {}, "Environment variable names must match [A-Za-z_][A-Za-z0-9_]*.", false},
        {"managed argument", [](ProfileDraft& draft) { draft.launchArguments.push_back({kConnectionID, "--"}); },
         {}, "The -- separator is not supported.", false},
        {"bundle rebuilt", {}, [rebuilt](ProfileWorkflowWorld& w) { w.inspector->answer(rebuilt); }, changed, true},
        {"approval withdrawn", {}, [withdrawn](ProfileWorkflowWorld& w) { w.inspector->answer(withdrawn); },
         changed, true},
        {"inspection failed", {},
         [](ProfileWorkflowWorld& w) { w.inspector->fail(MorvantaCoreError::bundleNotFound("/Applications/Codex.app")); },
         "Codex bundle not found at /Applications/Codex.app.", true},
        {"name refused by the store", [](ProfileDraft& draft) { draft.name = "   "; }, {},
         "Profile name must contain between 1 and 60 characters.", true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ProfileWorkflowWorld w;
        w.model->beginProfileCreation(kDraftID);
        if (each.edit) {
            w.model->updateDraft(each.edit);
        }
        if (each.arrange) {
            each.arrange(w);
        }
        const std::optional<ProfileDraft> submitted = w.model->draft();
        w.start(w.model->submitProfile());
        w.harness.main->drain();
        // A job is queued only when validation passed.
        EXPECT_EQ(w.harness.background->due(), each.reachesBackground ? 1U : 0U);
        w.settle();
        EXPECT_EQ(w.model->creationState(), ProfileCreationState::failed(each.message));
        // In every case the draft is exactly as it was submitted.
        EXPECT_EQ(w.model->draft(), submitted);
        EXPECT_EQ(AppModelAccess::creationToken(*w.model), std::nullopt);
        EXPECT_TRUE(w.stored().empty());

        // Any change turns the failed state back into editing.
        w.model->updateDraft([](ProfileDraft& draft) { draft.step = 2; });
        EXPECT_EQ(w.model->creationState(), ProfileCreationState::editing());
    }
}

// A submission is cancellable until the store is called, then it runs to its end and is
// applied like any other.
TEST_F(ProfileCreationTest, CancellingStopsTheCreationOnlyBeforeTheStoreIsCalled) {
    struct Case {
        const char* name;
        bool cancelDuringInspection;  // else: before the job starts
    };
    for (const Case& each : {Case{"before the job", false}, Case{"during the inspection", true}}) {
        SCOPED_TRACE(each.name);
        ProfileWorkflowWorld w;
        w.model->beginProfileCreation(kDraftID);
        CancellationSource cancel;
        w.start(w.model->submitProfile(cancel.token()));
        // The job is queued but has not run yet.
        w.harness.main->drain();
        if (each.cancelDuringInspection) {
            // Cancels from inside inspect, so the check after the inspection stops the job before
            // the store is called.
            w.inspector->duringInspection([&cancel] { cancel.cancel(); });
        } else {
            cancel.cancel();
        }
        w.settle();
        EXPECT_EQ(w.model->creationState(), ProfileCreationState::editing());
        EXPECT_TRUE(w.model->draft().has_value());
        EXPECT_EQ(w.inspector->requests().size(), each.cancelDuringInspection ? 1U : 0U);
        EXPECT_TRUE(w.stored().empty());
        EXPECT_EQ(AppModelAccess::creationToken(*w.model), std::nullopt);
    }

    // Cancelled once the store has run: the profile is created and shown.
    openWizard();
    CancellationSource cancel;
    submitAndCreate(cancel.token());
    cancel.cancel();
    world.settle();
    EXPECT_EQ(model().creationState(), ProfileCreationState::editing());
    EXPECT_EQ(model().draft(), std::nullopt);
    EXPECT_EQ(model().selectedProfileID(), kDraftID);
    EXPECT_EQ(idsOf(world.stored()), std::vector<Uuid>{kDraftID});
}

// A result that arrives for a draft that is no longer the wizard's is dropped, but it must
// not leave the wizard locked: the token goes, a creating state returns to editing, a
// state the review hook pinned stays.
TEST_F(ProfileCreationTest, AResultForAReplacedDraftFreesTheWizard) {
    struct Case {
        const char* name;
        bool reviewHook;
        ProfileCreationState expected;
    };
    const std::vector<Case> cases = {
        {"draft written by a view", false, ProfileCreationState::editing()},
        {"review hook", true,
         ProfileCreationState::uncertain("Profile is visible, but catalog durability is unconfirmed.")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ProfileWorkflowWorld w;
        w.model->beginProfileCreation(kDraftID);
        w.start(w.model->submitProfile());
        // The job has finished; its result is waiting on the main queue.
        w.runNextJob();
        if (each.reviewHook) {
            // As the expectations show, the hook installs a draft with the other id and an
            // uncertain state; the dropped result must leave that state alone.
            w.model->configureQACommitUncertain(kOtherDraftID);
        } else {
            w.model->draft.set(ProfileDraft::forNewProfile(kOtherDraftID));
        }
        w.settle();
        EXPECT_EQ(w.model->creationState(), each.expected);
        EXPECT_EQ(w.model->draft()->id, kOtherDraftID);
        EXPECT_EQ(AppModelAccess::creationToken(*w.model), std::nullopt);
        // A dropped result starts no re-read job.
        EXPECT_EQ(w.harness.background->due(), 0U);  // no re-read

        // With the token cleared, a new wizard opens normally.
        w.model->beginProfileCreation(kDraftID);
        EXPECT_EQ(w.model->draft()->id, kDraftID);
        EXPECT_EQ(w.model->creationState(), ProfileCreationState::editing());
    }
}

// While a creation runs the wizard refuses every change; a failed state yields to the
// next change, an uncertain one only to an import, a new draft or a closed wizard.
TEST_F(ProfileCreationTest, TheWizardRefusesChangesWhileCreating) {
    AppModelAccess::publish(model().actionError, std::optional<std::string>("Earlier failure."));
    model().beginProfileCreation(kDraftID);
    EXPECT_EQ(model().draft(), ProfileDraft::forNewProfile(kDraftID));
    // The default name that forNewProfile gives a draft.
    EXPECT_EQ(model().draft()->name, "Work");
    EXPECT_EQ(model().actionError(), std::nullopt);

    world.start(model().submitProfile());
    world.harness.main->drain();
    ASSERT_EQ(model().creationState(), ProfileCreationState::creating());
    const std::optional<ProfileDraft> submitted = model().draft();
    // Every entry point is refused while creating, including a second submit, so exactly one job
    // stays queued.
    model().beginProfileCreation(kOtherDraftID);
    model().cancelProfileCreation();
    model().updateDraft([](ProfileDraft& draft) { draft.name = "Changed"; });
    model().selectDraftApplication(ProfileDraft::Application::chrome);
    model().importDraftEnvironment(world.temp.path() / "missing.env");
    world.start(model().submitProfile());
    world.harness.main->drain();
    EXPECT_EQ(model().draft(), submitted);
    EXPECT_EQ(model().creationState(), ProfileCreationState::creating());
    EXPECT_EQ(world.harness.background->due(), 1U);
    world.settle();

    // Uncertain: a change keeps the state, a new draft clears it.
    model().configureQACommitUncertain(kOtherDraftID);
    // An ordinary change keeps the uncertain state.
    model().selectDraftApplication(ProfileDraft::Application::zcode);
    EXPECT_EQ(model().draft()->application, ProfileDraft::Application::zcode);
    EXPECT_EQ(model().creationState().kind(), ProfileCreationState::Case::uncertain);
    const std::filesystem::path file = world.temp.path() / "one.env";
    std::ofstream(file) << "A=1\n";
    // An import clears uncertain because it sets editing itself after updating the draft.
    model().importDraftEnvironment(file);
    EXPECT_EQ(model().creationState(), ProfileCreationState::editing());
    ASSERT_EQ(model().draft()->environmentVariables.size(), 1U);
    model().configureQACommitUncertain(kOtherDraftID);
    // A new draft also clears the uncertain state.
    model().beginProfileCreation(kDraftID);
    EXPECT_EQ(model().creationState(), ProfileCreationState::editing());
    model().cancelProfileCreation();
    EXPECT_EQ(model().draft(), std::nullopt);
    // With no draft, updateDraft does nothing and no draft appears.
    model().updateDraft([](ProfileDraft& draft) { draft.name = "Nobody"; });
    EXPECT_EQ(model().draft(), std::nullopt);
}

}  // namespace
}  // namespace morvanta
