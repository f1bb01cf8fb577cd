/*
 * Tests the AppModel profile settings sheet: a draft opened from a listed profile, edited, then
 * saved through three steps on the background queue. Those steps are a live status query, a
 * catalog update and a catalog reload, with savingProfileID acting as a launch guard until the
 * reload is applied. The fixture builds a ProfileWorkflowWorld holding two stored profiles and
 * drives its background and main queues by hand, so a test can stop between steps and disturb the
 * model there. Cases cover refusals while a run may be live, saves abandoned when state changes
 * mid-wait, uncertain commits, which route fields are stored, proxy health after route edits,
 * deletion guards and `.env` imports into both the creation wizard and the sheet.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModel.h"
#include "core/profiles/ProfileEnvironment.h"
#include "testing/app/ProfileWorkflowWorld.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::ProfileWorkflowWorld;
using testing::SequentialUuidSource;

// The parse result is dereferenced without a check, so the literal must stay a valid UUID; the
// error messages expected later print this ID in uppercase.
const Uuid kProfileID = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
// Distinct indices into SequentialUuidSource keep Other, the added row and the run ID apart from
// each other.
const Uuid kOtherID = SequentialUuidSource::nth(8001);
// Used as the ID of every row a test adds to a draft, and also as the value put into
// lifecycleTokens to mark an operation in flight.
const Uuid kRowID = SequentialUuidSource::nth(8100);
// The action error the model shows whenever a save is refused because the profile may still be
// running.
constexpr char kStopFirst[] = "Stop the profile before editing its settings.";
// Both connections in the deletion test are created from this one link; only their IDs and names
// differ.
const std::string kLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                          "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                          "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Builds the live status answer for Work in a given run state; the PID and process group only need
// to be present for the snapshot to describe a run.
ProcessSnapshot runIn(ProcessRunState state) {
    ProcessSnapshot run;
    run.profileID = kProfileID;
    run.runID = SequentialUuidSource::nth(8200);
    run.rootPID = 4242;
    run.processGroupID = 4242;
    run.state = state;
    return run;
}

// Two stored profiles, loaded through the model, both published as stopped; "Work" holds
// two variables whose values the sheet never shows.
class ProfileSettingsTest : public ::testing::Test {
public:
    // The order matters: Other is stored first and onlyOther is captured before Work exists, so
    // writing onlyOther back later removes Work from disk, and Work sits at index 1 in both the
    // listed and the stored profiles.
    ProfileSettingsTest() {
        other = world.store(kOtherID, "Other", 0s);
        onlyOther = world.catalogBytes();
        work = world.store(kProfileID, "Work", 1h, std::nullopt, {{"A", "1"}, {"B", "2"}});
        world.start(model().load());
        world.settle();
    }

    AppModel& model() { return *world.model; }
    // Begins the sheet on the fixture's copy in `work`, not on the listed record, so callers must
    // refresh `work` after any save that should count; an empty edit opens the sheet unchanged.
    void openWork(const std::function<void(ProfileDraft&)>& edit = {}) {
        model().beginProfileSettings(work);
        if (edit) {
            model().updateProfileSettingsDraft(edit);
        }
    }
    // Starts a save and applies its start: the live status query waits on the background.
    void startSave(CancellationToken cancellation = {}) {
        world.start(model().saveProfileSettings(std::move(cancellation)));
        world.harness.main->drain();
    }
    // Opens the sheet on the listed record, edits, saves and waits for the reload.
    void save(const std::function<void(ProfileDraft&)>& edit) {
        // Answering the status as "no run" first lets the save pass its live check; `work` is
        // refreshed both before opening and after the reload so the draft starts from, and callers
        // compare against, what the model currently lists.
        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        work = listedWork();
        openWork(edit);
        startSave();
        world.settle();
        work = listedWork();
    }
    // Returns a copy, or a default AppProfile when Work is not listed, so callers must only
    // dereference optional members such as proxy when they know the record is there.
    [[nodiscard]] AppProfile listedWork() {
        const std::vector<AppProfile>& listed = model().profiles();
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [](const AppProfile& each) { return each.id == kProfileID; });
        return found == listed.end() ? AppProfile{} : *found;
    }
    // No entry in profileProxyHealth comes back as nullopt, which the route tests read as "not
    // tested".
    [[nodiscard]] std::optional<ProfileProxyHealth> workHealth() const {
        return AppModelAccess::entry(world.model->profileProxyHealth, kProfileID);
    }
    // Reads the catalog from disk into the member `stored` so the returned reference stays valid
    // until the next call; index 1 is Work because of the constructor's order.
    [[nodiscard]] const AppProfile& storedWork() {
        stored = world.stored();
        return stored[1];
    }

    ProfileWorkflowWorld world;
    AppProfile other;
    AppProfile work;
    // Catalog bytes that hold Other alone; writing them mid-save makes the update find no Work
    // record.
    std::string onlyOther;
    std::vector<AppProfile> stored;
};

// A save writes the record from the form, closes the sheet at once and keeps the profile
// from launching until the catalog read after it has been applied.
TEST_F(ProfileSettingsTest, SavingWritesTheRecordAndHoldsTheProfileUntilTheReload) {
    // The padded name shows trimming: it is listed as "Renamed" after the reload.
    openWork([](ProfileDraft& draft) {
        draft.name = "  Renamed  ";
        draft.color = ProfileColorToken::teal;
        draft.environmentVariables.push_back({kRowID, "C", "3", std::nullopt});
    });
    // The two stored variables open with an empty value and their stored value kept in
    // preservedValue, so the sheet never shows them, yet the save still writes A=1 and B=2.
    const ProfileDraft& opened = *model().profileSettingsDraft();
    ASSERT_EQ(opened.environmentVariables.size(), 3U);
    EXPECT_EQ(opened.environmentVariables[0].value, "");
    EXPECT_EQ(opened.environmentVariables[0].preservedValue, "1");
    EXPECT_TRUE(model().canSaveProfileSettings());

    // A nullopt answer means the live status finds no run, which lets the save write.
    world.lifecycle->answerStatus(kProfileID, std::nullopt);
    startSave();
    EXPECT_TRUE(model().isSavingProfileSettings());
    EXPECT_EQ(AppModelAccess::savingProfileID(model()), kProfileID);
    // Meanwhile the sheet cannot be changed, imported into or closed.
    const std::optional<ProfileDraft> saving = model().profileSettingsDraft();
    model().updateProfileSettingsDraft([](ProfileDraft& draft) { draft.name = "Late"; });
    model().importProfileSettingsEnvironment(world.temp.path() / "missing.env");
    model().cancelProfileSettings();
    EXPECT_EQ(model().profileSettingsDraft(), saving);
    EXPECT_EQ(model().actionError(), std::nullopt);

    // Each runNextJob runs one background job; the drain below applies their results on the main
    // queue.
    world.runNextJob();  // the status query
    world.runNextJob();  // the update
    world.harness.main->drain();
    // The sheet is closed and no longer saving, yet savingProfileID still holds Work and the list
    // still shows the old name until the reload lands.
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_FALSE(model().isSavingProfileSettings());
    EXPECT_EQ(AppModelAccess::savingProfileID(model()), kProfileID);
    EXPECT_EQ(model().profiles()[1].name, "Work");

    // Settling runs the reload, which publishes the new record and only then lifts the guard.
    world.settle();
    EXPECT_EQ(AppModelAccess::savingProfileID(model()), std::nullopt);
    EXPECT_EQ(model().profiles()[1].name, "Renamed");
    EXPECT_EQ(model().profiles()[1].color, ProfileColorToken::teal);
    EXPECT_EQ(model().profiles()[1].environmentVariables,
              (std::vector<ProfileEnvironmentVariable>{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
    EXPECT_EQ(model().actionError(), std::nullopt);
}

// The sheet closes before the reload, so a second profile's save may start while the first
// reloads; the first save's end must not lift the second's launch guard.
TEST_F(ProfileSettingsTest, OneSavesReloadKeepsAnotherSavesGuard) {
    // Both status answers are set up front because the two saves query the status at different
    // times.
    world.lifecycle->answerStatus(kProfileID, std::nullopt);
    world.lifecycle->answerStatus(kOtherID, std::nullopt);
    openWork([](ProfileDraft& draft) { draft.name = "Renamed"; });
    startSave();
    world.runNextJob();  // Work's status query
    world.runNextJob();  // Work's update
    world.harness.main->drain();
    ASSERT_FALSE(model().isSavingProfileSettings());
    // Exactly one job waits at this point: the catalog read that starts Work's reload.
    ASSERT_EQ(world.harness.background->due(), 1U);  // Work's reload reads the catalog

    // Opening Other is allowed because Work's sheet is already closed, even though its reload has
    // not run.
    model().beginProfileSettings(other);
    model().updateProfileSettingsDraft([](ProfileDraft& draft) { draft.name = "Other renamed"; });
    startSave();
    // The guard holds one ID, so Other's save replaces Work's there.
    ASSERT_EQ(AppModelAccess::savingProfileID(model()), kOtherID);

    // Work's reload runs to its end while Other's status query still waits.
    ASSERT_TRUE(world.harness.background->runOne());  // the catalog read
    world.harness.main->drain();
    ASSERT_TRUE(world.harness.background->runNewest());  // the inspections
    world.harness.main->drain();
    // Work's reload has fully applied, but the guard must still name Other, whose status query has
    // not run.
    ASSERT_EQ(model().profiles()[1].name, "Renamed");
    EXPECT_TRUE(model().isSavingProfileSettings());
    EXPECT_EQ(AppModelAccess::savingProfileID(model()), kOtherID);

    world.settle();
    EXPECT_FALSE(model().isSavingProfileSettings());
    EXPECT_EQ(AppModelAccess::savingProfileID(model()), std::nullopt);
    // Other sits at index 0, ahead of Work.
    EXPECT_EQ(model().profiles()[0].name, "Other renamed");
    EXPECT_EQ(model().actionError(), std::nullopt);
}

// Only a live status without a run, or with a confirmed stop, lets the save write; the
// published state may still say stopped while the run awaits confirmation.
TEST_F(ProfileSettingsTest, ALiveRunOrAnUnreadableStatusRefusesTheSave) {
    // statusFails makes the query throw instead of answering; saves marks the one case in which
    // the write must go through.
    struct Case {
        const char* name;
        std::optional<ProcessRunState> run;  // none: no run
        bool statusFails;
        bool saves;
    };
    const std::vector<Case> cases = {
        {"awaiting confirmation", ProcessRunState::managedGroupStoppedAwaitingConfirmation, false, false},
        {"running", ProcessRunState::running, false, false},
        {"descendants running", ProcessRunState::rootExitedDescendantsRunning, false, false},
        {"status unreadable", std::nullopt, true, false},
        {"stop confirmed", ProcessRunState::stoppedConfirmed, false, true},
    };
    // Each case saves under its own name, so the stored name shows which case wrote; the saving
    // case is last, so no earlier comparison of catalog bytes can see its write.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.statusFails) {
            // An unreadable status is treated like a live run: the save is refused with the same
            // message.
            world.lifecycle->failStatus(kProfileID, MorvantaCoreError::processIdentityLost(kProfileID));
        } else {
            world.lifecycle->answerStatus(kProfileID, each.run ? std::optional(runIn(*each.run)) : std::nullopt);
        }
        // Comparing the catalog bytes before and after proves a refused save wrote nothing at all.
        const std::string before = world.catalogBytes();
        openWork([&each](ProfileDraft& draft) { draft.name = each.name; });
        const std::optional<ProfileDraft> opened = model().profileSettingsDraft();
        startSave();
        world.settle();
        EXPECT_FALSE(model().isSavingProfileSettings());
        EXPECT_EQ(AppModelAccess::savingProfileID(model()), std::nullopt);
        if (each.saves) {
            EXPECT_EQ(model().actionError(), std::nullopt);
            EXPECT_EQ(storedWork().name, each.name);
            continue;
        }
        EXPECT_EQ(model().actionError(), kStopFirst);
        // A refused save keeps the sheet open with the draft as it was opened.
        EXPECT_EQ(model().profileSettingsDraft(), opened);
        EXPECT_EQ(world.catalogBytes(), before);
        // The published state still reads stopped even though the live status showed a run; the
        // refusal does not republish it.
        EXPECT_EQ(model().lifecycleState(work), ProfileLifecycleViewState::stopped());
    }
}

// Whatever changes while the status is read ends the save without a word and without a
// write: the sheet keeps what it now shows.
TEST_F(ProfileSettingsTest, AChangeDuringTheStatusWaitEndsTheSaveSilently) {
    struct Case {
        const char* name;
        // Runs after startSave, while the status query still waits on the background; it receives
        // the fixture and the save's own cancellation source.
        std::function<void(ProfileSettingsTest&, CancellationSource&)> disturb;
        bool sheetChanged;
    };
    const std::vector<Case> cases = {
        {"another profile's settings opened",
         [](ProfileSettingsTest& t, CancellationSource&) { t.model().beginProfileSettings(t.other); }, true},
        {"the sheet written by a view",
         [](ProfileSettingsTest& t, CancellationSource&) {
             // Writes the draft property directly with set, because updateProfileSettingsDraft is
             // ignored while a save is in progress.
             ProfileDraft changed = *t.model().profileSettingsDraft();
             changed.name = "Typed meanwhile";
             t.model().profileSettingsDraft.set(changed);
         },
         true},
        {"the record replaced by a load",
         [](ProfileSettingsTest& t, CancellationSource&) {
             // Publishes a listed Work with another name; the sheet itself stays as opened, but
             // the save must still drop.
             std::vector<AppProfile> listed = t.model().profiles();
             listed[1].name = "Renamed elsewhere";
             AppModelAccess::publish(t.model().profiles, listed);
         },
         false},
        {"a lifecycle operation began",
         [](ProfileSettingsTest& t, CancellationSource&) {
             // A lifecycle token for Work marks an operation as started, which the save must
             // notice once the status returns.
             AppModelAccess::lifecycleTokens(t.model()).insert_or_assign(kProfileID, kRowID);
         },
         false},
        {"the save cancelled", [](ProfileSettingsTest&, CancellationSource& cancel) { cancel.cancel(); }, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        const std::string before = world.catalogBytes();
        openWork([](ProfileDraft& draft) { draft.name = "Saved"; });
        const std::optional<ProfileDraft> opened = model().profileSettingsDraft();
        CancellationSource cancel;
        startSave(cancel.token());
        each.disturb(*this, cancel);
        // Taken after the disturbance, since the save's end must leave exactly this draft in
        // place.
        const std::optional<ProfileDraft> shown = model().profileSettingsDraft();
        world.settle();
        EXPECT_FALSE(model().isSavingProfileSettings());
        EXPECT_EQ(AppModelAccess::savingProfileID(model()), std::nullopt);
        EXPECT_EQ(model().actionError(), std::nullopt);
        EXPECT_EQ(model().profileSettingsDraft(), shown);
        // Only the first two disturbances alter the draft itself.
        EXPECT_EQ(shown != opened, each.sheetChanged);
        EXPECT_EQ(world.catalogBytes(), before);
        // Undoes the token and the published rename so each following case starts from the stored
        // records.
        AppModelAccess::lifecycleTokens(model()).clear();
        AppModelAccess::publish(model().profiles, world.stored());
    }
}

// An update whose commit is uncertain reloads first, with the sheet open and saving, then
// closes it only if the reloaded record holds what was sent (the stored name trimmed).
TEST_F(ProfileSettingsTest, AnUncertainCommitIsCheckedAgainstTheReloadedRecord) {
    struct Case {
        const char* name;
        bool recordLost;
    };
    // In the second case the pre-save catalog is put back on disk, so the reload finds the old
    // record and the check must fail.
    for (const Case& each : {Case{"record holds the edit", false}, Case{"record differs", true}}) {
        SCOPED_TRACE(each.name);
        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        const std::string before = world.catalogBytes();
        openWork([&each](ProfileDraft& draft) {
            // Leading and trailing whitespace is sent so the match is made against the trimmed
            // stored name, which equals the case name.
            draft.name = std::string(" ") + each.name + "\n";
            // The sent record also carries an added launch argument, so it differs from the stored
            // one in more than its name.
            draft.launchArguments.push_back({kRowID, "--verbose"});
        });
        // A failing sync named "catalog.commit-base" keeps the update from confirming durability,
        // which makes the commit uncertain; it is cleared right after the update so the reload can
        // proceed.
        world.failingSyncs->insert("catalog.commit-base");
        startSave();
        world.runNextJob();  // the status query
        world.runNextJob();  // the update
        world.failingSyncs->clear();
        if (each.recordLost) {
            // Restores the bytes read before the save, so the reloaded Work lacks the edit.
            world.writeCatalog(before);
        }
        world.harness.main->drain();
        // After an uncertain update the sheet stays open and the save stays in progress while the
        // reload runs, unlike a confirmed update, which closes the sheet at once.
        EXPECT_TRUE(model().isSavingProfileSettings());
        EXPECT_TRUE(model().profileSettingsDraft().has_value());
        EXPECT_EQ(AppModelAccess::savingProfileID(model()), kProfileID);

        world.settle();
        EXPECT_FALSE(model().isSavingProfileSettings());
        EXPECT_EQ(AppModelAccess::savingProfileID(model()), std::nullopt);
        if (each.recordLost) {
            // When the reload does not hold the sent record, the save reports unconfirmed
            // durability and leaves the sheet open with the edits.
            EXPECT_EQ(model().actionError(),
                      "Profile E621E1F8-C36C-495A-93FC-0C247A3E6E5F may be visible, but catalog durability is "
                      "unconfirmed.");
            EXPECT_TRUE(model().profileSettingsDraft().has_value());
        } else {
            EXPECT_EQ(model().actionError(), std::nullopt);
            EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
            EXPECT_EQ(model().profiles()[1].name, each.name);
        }
        // Closes any sheet left open and clears the alert so the next case begins clean.
        model().cancelProfileSettings();
        model().dismissActionError();
    }
}

// Only the selected route reaches the store: a manual proxy carries no connection and no
// fallback, the system route none of the three, a saved connection its fallback.
TEST_F(ProfileSettingsTest, OnlyTheSelectedRouteIsStored) {
    const Uuid connection = SequentialUuidSource::nth(8300);
    struct Case {
        ProfileDraft::NetworkRoute route;
        std::optional<ProfileProxyConfiguration> proxy;
        std::optional<Uuid> connection;
        bool fallback;
    };
    const std::vector<Case> cases = {
        {ProfileDraft::NetworkRoute::proxy, ProfileProxyConfiguration(ProfileProxyScheme::http, "proxy.example", 3128),
         std::nullopt, false},
        {ProfileDraft::NetworkRoute::vless, std::nullopt, connection, true},
        {ProfileDraft::NetworkRoute::system, std::nullopt, std::nullopt, false},
    };
    for (const Case& each : cases) {
        // Traces each case by the route's raw name from kProfileDraftNetworkRouteTable.
        SCOPED_TRACE(std::string(kProfileDraftNetworkRouteTable.toRaw(each.route)));
        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        // Every draft fills the host, port, connection and fallback whatever the route, so the
        // stored record proves the unselected fields are dropped; the mixed-case host is expected
        // back lowercased in the proxy case.
        openWork([&](ProfileDraft& draft) {
            draft.networkRoute = each.route;
            draft.proxyHost = "Proxy.Example";
            draft.proxyPort = "3128";
            draft.proxyConnectionID = connection;
            draft.allowSystemRouteFallback = true;
        });
        startSave();
        world.settle();
        ASSERT_EQ(model().actionError(), std::nullopt);
        const AppProfile& saved = storedWork();
        EXPECT_EQ(saved.proxy, each.proxy);
        EXPECT_EQ(saved.proxyConnectionID, each.connection);
        EXPECT_EQ(saved.allowSystemRouteFallback, each.fallback);
        // The next case opens from the record just stored, so each case changes the route of the
        // previous one.
        work = saved;
    }
}

// A proxy check's result speaks for the route it checked: any change of the route leaves
// the profile not tested; edits beside the route keep the result.
TEST_F(ProfileSettingsTest, ARouteChangeLeavesTheProfileNotTested) {
    const Uuid berlin = SequentialUuidSource::nth(8300);
    const Uuid paris = SequentialUuidSource::nth(8301);
    const auto onProxy = [](ProfileDraft& draft) {
        draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
        draft.proxyScheme = ProfileProxyScheme::http;
        draft.proxyHost = "127.0.0.1";
        draft.proxyPort = "9";
    };
    // Selects a saved connection by ID with fallback off, so the fallback case has something to
    // turn on.
    const auto onBerlin = [berlin](ProfileDraft& draft) {
        draft.networkRoute = ProfileDraft::NetworkRoute::vless;
        draft.proxyConnectionID = berlin;
        draft.allowSystemRouteFallback = false;
    };
    using Edit = std::function<void(ProfileDraft&)>;
    struct Case {
        const char* name;
        Edit from;
        Edit change;
        bool clears;
    };
    // Cases that change the scheme, host, port, connection or the route kind must clear the health
    // entry; the name, colour, variables and fallback must keep it.
    const std::vector<Case> cases = {
        {"port", onProxy, [](ProfileDraft& draft) { draft.proxyPort = "18082"; }, true},
        {"host", onProxy, [](ProfileDraft& draft) { draft.proxyHost = "127.0.0.2"; }, true},
        {"scheme", onProxy, [](ProfileDraft& draft) { draft.proxyScheme = ProfileProxyScheme::socks5; }, true},
        {"proxy to connection", onProxy, onBerlin, true},
        {"proxy to system route", onProxy,
         [](ProfileDraft& draft) { draft.networkRoute = ProfileDraft::NetworkRoute::system; }, true},
        {"connection", onBerlin, [paris](ProfileDraft& draft) { draft.proxyConnectionID = paris; }, true},
        {"connection to proxy", onBerlin, onProxy, true},
        {"name", onProxy, [](ProfileDraft& draft) { draft.name = "Renamed"; }, false},
        {"colour", onProxy, [](ProfileDraft& draft) { draft.color = ProfileColorToken::teal; }, false},
        {"variables", onProxy,
         [](ProfileDraft& draft) { draft.environmentVariables.push_back({kRowID, "C", "3", std::nullopt}); },
         false},
        {"fallback", onBerlin, [](ProfileDraft& draft) { draft.allowSystemRouteFallback = true; }, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Stores the starting route through a full save, so `before` is the record as the model
        // lists it.
        save(each.from);
        const AppProfile before = work;
        // Publishes a failed check result directly, timed by the harness clock, as the health the
        // next save must keep or clear.
        const ProfileProxyHealth shown =
            ProfileProxyHealth::unavailable("The proxy connection could not be verified.", world.harness.clock->now());
        AppModelAccess::publishEntry(model().profileProxyHealth, kProfileID, shown);

        save(each.change);
        ASSERT_EQ(model().actionError(), std::nullopt);
        ASSERT_NE(work, before);  // the save landed
        EXPECT_EQ(workHealth(), each.clears ? std::nullopt : std::optional(shown));
    }
}

// A failed check of 127.0.0.1:9 must not read as the result of 127.0.0.1:18082, whether it
// ended before the save, while the save wrote the record, or only after the reload.
TEST_F(ProfileSettingsTest, ACheckOfTheOldRouteNeverSpeaksForTheNewOne) {
    // Every probe fails, so any check that finishes publishes an Unavailable result.
    world.routeProbe->failure = MorvantaCoreError::proxyPreflightFailed();
    // True only when Work has a health entry and that entry is Unavailable.
    const auto failedShown = [this] {
        const std::optional<ProfileProxyHealth> health = workHealth();
        return health && health->as<ProfileProxyHealth::Unavailable>() != nullptr;
    };
    enum class Ends : std::uint8_t { beforeTheSave, whileTheSaveWrites, afterTheReload };
    const std::vector<std::pair<const char*, Ends>> cases = {
        {"before the save", Ends::beforeTheSave},
        {"while the save writes", Ends::whileTheSaveWrites},
        {"after the reload", Ends::afterTheReload},
    };
    for (const auto& [name, ends] : cases) {
        SCOPED_TRACE(name);
        save([](ProfileDraft& draft) {
            draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
            draft.proxyHost = "127.0.0.1";
            draft.proxyPort = "9";
        });
        // The save above stored a proxy route, so proxy is present here.
        ASSERT_EQ(work.proxy->port(), 9);
        // Lets the after-reload case show the probe has not yet run when the list shows the new
        // port.
        const std::size_t probesBefore = world.routeProbe->probed().size();
        // Starts a check of the listed port-9 route; its probe waits on the background until a
        // case lets it run.
        world.start(model().testProxyConnectionFor(kProfileID));
        world.harness.main->drain();  // the probe waits on the background
        // Here the check finishes first, so its failure is shown before the save begins.
        if (ends == Ends::beforeTheSave) {
            world.settle();
            ASSERT_TRUE(failedShown());
        }

        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        openWork([](ProfileDraft& draft) { draft.proxyPort = "18082"; });
        startSave();
        // The save's own jobs run first: the probe is the oldest job waiting.
        const auto newRoute = [this] { return storedWork().proxy->port() == 18082; };
        const auto newRouteListed = [this] { return listedWork().proxy->port() == 18082; };
        if (ends == Ends::whileTheSaveWrites) {
            // runNewest runs the save's jobs ahead of the older probe, one at a time, until the
            // new port is on disk.
            while (!newRoute()) {
                ASSERT_TRUE(world.harness.background->runNewest());
                world.harness.main->drain();
            }
            // The new record is on disk but not yet listed, which is the window in which this case
            // lets the probe finish.
            ASSERT_FALSE(newRouteListed());
            ASSERT_TRUE(world.harness.background->runOne());  // the probe
            world.harness.main->drain();
            ASSERT_TRUE(failedShown());
        }
        if (ends == Ends::afterTheReload) {
            // Runs the save's jobs until the reload has published the new port, still leaving the
            // probe waiting.
            while (!newRouteListed()) {
                ASSERT_TRUE(world.harness.background->runNewest());
                world.harness.main->drain();
            }
            ASSERT_EQ(world.routeProbe->probed().size(), probesBefore);  // the probe still waits
        }
        world.settle();
        work = listedWork();
        ASSERT_EQ(work.proxy->port(), 18082);
        // In every case the probe checked port 9, never the saved port 18082.
        EXPECT_EQ(world.routeProbe->probed().back().port(), 9);
        // What the card and the inspector read: "Not tested".
        EXPECT_EQ(model().proxyHealth(work), ProfileProxyHealth::unverified());
        // No check remains in progress for any profile once everything has settled.
        EXPECT_EQ(model().testingProfileProxyID(), std::nullopt);
    }
}

// A store that refuses leaves the sheet open with the edits and its reason in the alert.
TEST_F(ProfileSettingsTest, AStoreFailureKeepsTheEdits) {
    world.lifecycle->answerStatus(kProfileID, std::nullopt);
    openWork([](ProfileDraft& draft) { draft.name = "Edited"; });
    const std::optional<ProfileDraft> edited = model().profileSettingsDraft();
    startSave();
    // Between the status query and the update, the catalog on disk loses Work, so the update fails
    // with "not found".
    world.runNextJob();  // the status query
    world.writeCatalog(onlyOther);
    world.settle();
    EXPECT_EQ(model().actionError(), "Profile E621E1F8-C36C-495A-93FC-0C247A3E6E5F was not found.");
    // The failed save keeps the sheet open with the edited draft.
    EXPECT_EQ(model().profileSettingsDraft(), edited);
    EXPECT_FALSE(model().isSavingProfileSettings());
    EXPECT_EQ(AppModelAccess::savingProfileID(model()), std::nullopt);

    // A draft that fails validation starts nothing and says nothing: the sheet shows why.
    model().dismissActionError();
    // Adds a row whose key the draft validation rejects, which makes the draft unsaveable.
    model().updateProfileSettingsDraft([](ProfileDraft& draft) {
        draft.environmentVariables.push_back({kRowID, "1BAD", "x", std::nullopt});
    });
    EXPECT_FALSE(model().canSaveProfileSettings());
    startSave();
    // Nothing was queued on the background, and no alert is raised for an invalid draft.
    EXPECT_EQ(world.harness.background->due(), 0U);
    EXPECT_FALSE(model().isSavingProfileSettings());
    EXPECT_EQ(model().actionError(), std::nullopt);
}

// A profile is editable, and deletable, only while nothing runs and nothing is in flight:
// published as stopped, or as a launch that failed with nothing running (a retry of the
// launch, or neither a retry nor a run), so the route that made it fail can be changed.
// Every other state keeps the sheet and the deletion closed.
TEST_F(ProfileSettingsTest, OnlyAProfileWithNothingRunningAndNothingInFlightIsEditable) {
    ProfileRunMetadata run;
    run.profileID = kProfileID;
    using Retry = ProfileLifecycleRetry;
    // Builds a failed state with a fixed message, an optional retry kind and an optional run the
    // failure belongs to.
    const auto failed = [](std::optional<Retry> retry, std::optional<ProfileRunMetadata> failedRun) {
        return ProfileLifecycleViewState::failed({"The embedded Xray helper is missing or unsafe.", retry, failedRun});
    };
    struct Case {
        const char* name;
        std::optional<ProfileLifecycleViewState> state;  // none: no entry yet
        bool operationInFlight;
        bool editable;
    };
    // Only three cases are editable: stopped, and a failed launch with no run, whether or not a
    // launch retry is offered; any operation in flight removes even those.
    const std::vector<Case> cases = {
        {"stopped", ProfileLifecycleViewState::stopped(), false, true},
        {"a failed launch with a retry", failed(Retry::launch, std::nullopt), false, true},
        {"a failed launch without a retry", failed(std::nullopt, std::nullopt), false, true},
        {"not yet resolved", std::nullopt, false, false},
        {"checking", ProfileLifecycleViewState::checking(), false, false},
        {"launching", ProfileLifecycleViewState::launching(), false, false},
        {"running", ProfileLifecycleViewState::running(run), false, false},
        {"stopping", ProfileLifecycleViewState::stopping(run), false, false},
        {"awaiting confirmation", ProfileLifecycleViewState::awaitingConfirmation(run), false, false},
        {"recovery required", ProfileLifecycleViewState::recoveryRequired("Recover."), false, false},
        {"status unavailable", ProfileLifecycleViewState::statusUnavailable("Unknown."), false, false},
        {"a failed stop", failed(Retry::stop, run), false, false},
        {"a failed confirmation", failed(Retry::confirm, run), false, false},
        {"a failure of a known run", failed(std::nullopt, run), false, false},
        {"stopped with an operation in flight", ProfileLifecycleViewState::stopped(), true, false},
        {"a failed launch with an operation in flight", failed(Retry::launch, std::nullopt), true, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        work = listedWork();
        openWork([](ProfileDraft& draft) { draft.name = "Edited"; });
        // Copies the published states, sets or erases Work's entry and republishes, so the model
        // sees only the state under test.
        AppModel::Map<ProfileLifecycleViewState> states = model().profileLifecycleStates();
        if (each.state) {
            states.insert_or_assign(kProfileID, *each.state);
        } else {
            states.erase(kProfileID);
        }
        AppModelAccess::publish(model().profileLifecycleStates, states);
        if (each.operationInFlight) {
            AppModelAccess::lifecycleTokens(model()).insert_or_assign(kProfileID, kRowID);
        }
        // Editing, saving and deletion must all follow the same rule.
        EXPECT_EQ(model().canEditProfile(work), each.editable);
        EXPECT_EQ(model().canSaveProfileSettings(), each.editable);
        EXPECT_EQ(model().canDelete(work), each.editable);
        // A refused deletion request raises an action error, whereas a refused save, further down,
        // says nothing.
        model().beginProfileDeletion(work);
        EXPECT_EQ(model().profileDeletionRequest().has_value(), each.editable);
        EXPECT_EQ(model().actionError().has_value(), !each.editable);
        model().cancelProfileDeletion();
        model().dismissActionError();
        // An editable case saves twice, renaming to "Edited" and back to "Work", so every case
        // starts from the original name.
        if (each.editable) {
            // The save asks the live status, which finds nothing running, and writes.
            world.lifecycle->answerStatus(kProfileID, std::nullopt);
            startSave();
            world.settle();
            EXPECT_EQ(model().actionError(), std::nullopt);
            EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
            EXPECT_EQ(listedWork().name, "Edited");
            // Back for the next case.
            world.lifecycle->answerStatus(kProfileID, std::nullopt);
            model().beginProfileSettings(listedWork());
            model().updateProfileSettingsDraft([](ProfileDraft& draft) { draft.name = "Work"; });
            startSave();
            world.settle();
            ASSERT_EQ(listedWork().name, "Work");
        } else {
            startSave();  // returns at once, silently
            EXPECT_FALSE(model().isSavingProfileSettings());
            EXPECT_EQ(world.harness.background->due(), 0U);
            EXPECT_EQ(model().actionError(), std::nullopt);
            // Closes the sheet opened for this case so the next case can open a fresh one.
            model().cancelProfileSettings();
        }
        // Clears any token set for the case, so a later case is not blocked by an operation in
        // flight.
        AppModelAccess::lifecycleTokens(model()).clear();
    }
}

// A connection named by a settings save in flight may be on disk before any listed profile
// names it, so the library keeps it until the save has ended.
TEST_F(ProfileSettingsTest, ASaveInFlightKeepsItsConnectionFromDeletion) {
    // The repository the model itself reads, so connections created here are the ones the model
    // can delete.
    VLESSConnectionRepository& library = *AppModelAccess::proxyRepository(model());
    const Uuid alpha = SequentialUuidSource::nth(8400);
    const Uuid beta = SequentialUuidSource::nth(8401);
    library.create(alpha, "Alpha", kLink);
    library.create(beta, "Beta", kLink);
    // Publishes the library so the model lists both connections before any deletion.
    AppModelAccess::publish(model().proxyConnections, library.load().connections);
    // Starts a deletion and returns a shared slot that is filled when the task ends; the coroutine
    // lambda captures nothing and takes its task and slot as parameters, which live in the
    // coroutine frame after the temporary lambda is gone.
    const auto remove = [this](const Uuid& id) {
        auto result = std::make_shared<std::optional<bool>>();
        world.start([](Task<bool> action, std::shared_ptr<std::optional<bool>> into) -> Task<> {
            *into = co_await std::move(action);
        }(model().deleteProxyConnection(id), result));
        return result;
    };

    // An open sheet that is not saving writes nothing: its connection may go.
    openWork([&beta](ProfileDraft& draft) {
        draft.networkRoute = ProfileDraft::NetworkRoute::vless;
        draft.proxyConnectionID = beta;
    });
    // An open sheet that is not saving does not hold its connection, so beta is deleted.
    auto removed = remove(beta);
    world.settle();
    EXPECT_EQ(*removed, true);

    model().updateProfileSettingsDraft([&alpha](ProfileDraft& draft) { draft.proxyConnectionID = alpha; });
    world.lifecycle->answerStatus(kProfileID, std::nullopt);
    startSave();
    // Asked while the save's status query still waits, so the save is in flight and alpha is
    // listed by no profile yet.
    auto refused = remove(alpha);
    world.settle();
    EXPECT_EQ(*refused, false);
    EXPECT_EQ(model().proxyConnectionError(), "This proxy connection is used by an application profile.");
    // The save still lands with alpha, and only alpha remains in the library.
    EXPECT_EQ(storedWork().proxyConnectionID, alpha);
    EXPECT_EQ(library.load().connections.size(), 1U);
}

// The two `.env` imports read the file the same bounded way and replace every row; a
// refused file leaves the rows as they were, with the reason where each form shows it.
TEST_F(ProfileSettingsTest, EnvironmentImportsReplaceTheRowsOrKeepThem) {
    // Treats the two forms alike: open the form, read its draft and read the failure in the place
    // that form shows it.
    struct Target {
        const char* name;
        std::function<void()> open;
        std::function<std::optional<ProfileDraft>()> form;
        std::function<std::optional<std::string>()> failure;
    };
    const std::vector<Target> targets = {
        {"wizard",
         [this] {
             // Each case begins a new creation draft with one typed row, so a replaced import
             // removes that row.
             model().beginProfileCreation(SequentialUuidSource::nth(8500));
             model().updateDraft([](ProfileDraft& draft) {
                 draft.environmentVariables.push_back({kRowID, "C", "typed", std::nullopt});
             });
         },
         [this] { return model().draft(); },
         [this]() -> std::optional<std::string> {
             // A failed creation state carries the import's message; otherwise the wizard must
             // still be editing.
             const ProfileCreationState& state = model().creationState();
             if (state.kind() == ProfileCreationState::Case::failed) {
                 return state.message();
             }
             EXPECT_EQ(state, ProfileCreationState::editing());
             return std::nullopt;
         }},
        {"settings",
         [this] {
             // Reopens the sheet with a typed row beside the two preserved variables, and the
             // import replaces all three.
             openWork([](ProfileDraft& draft) {
                 draft.environmentVariables.push_back({kRowID, "C", "typed", std::nullopt});
             });
         },
         [this] { return model().profileSettingsDraft(); }, [this] { return model().actionError(); }},
    };
    const std::filesystem::path directory = world.temp.path();
    // Truncates and writes the bytes unchanged, then returns the path for the import.
    const auto write = [&directory](const std::string& name, const std::string& bytes) {
        std::ofstream(directory / name, std::ios::binary | std::ios::trunc) << bytes;
        return directory / name;
    };
    // The whole file, "BIG=" included, is exactly maximumImportBytes long, so the imported value
    // has maximumImportBytes minus 4 characters; one more byte in the next string goes over the
    // limit.
    std::string exact = "BIG=";
    exact.resize(ProfileEnvironment::maximumImportBytes, 'v');
    std::string over = exact + "v";
    const std::filesystem::path fifo = directory / "pipe.env";
    // Opening a FIFO for reading blocks until a writer appears, so the import must refuse it as an
    // unreadable file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::vector<std::pair<std::string, std::string>> rows;  // empty: refused
        std::string failure;
    };
    // The comment line is skipped, the export prefix and the single quotes are stripped, and the
    // rows keep file order, B before A.
    const std::vector<Case> cases = {
        {"two variables", write("two.env", "# comment\nB=2\nexport A='1'\n"), {{"B", "2"}, {"A", "1"}}, ""},
        {"exactly 1 MiB", write("exact.env", exact),
         {{"BIG", std::string(ProfileEnvironment::maximumImportBytes - 4, 'v')}}, ""},
        {"one byte more", write("over.env", over), {}, "The imported environment file exceeds 1 MiB."},
        {"a FIFO", fifo, {}, "The environment file could not be read."},
        {"a directory", directory, {}, "The environment file could not be read."},
        {"a malformed line", write("bad.env", "A=1\nB\n"), {}, "Line 2 must use KEY=VALUE format."},
    };
    for (const Target& target : targets) {
        for (const Case& each : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + each.name);
            // Clears any alert left by the previous case, since the settings target reads its
            // failure from the action error.
            model().dismissActionError();
            target.open();
            const std::optional<ProfileDraft> before = target.form();
            // The wizard and the sheet each have their own import entry point.
            if (target.name == std::string("wizard")) {
                model().importDraftEnvironment(each.file);
            } else {
                model().importProfileSettingsEnvironment(each.file);
            }
            // An empty row list marks a refused file: the failure must match and the form must
            // stay exactly as opened.
            if (each.rows.empty()) {
                EXPECT_EQ(target.failure(), each.failure);
                EXPECT_EQ(target.form(), before);
                continue;
            }
            EXPECT_EQ(target.failure(), std::nullopt);
            std::vector<std::pair<std::string, std::string>> rows;
            const std::optional<ProfileDraft> imported = target.form();
            // Imported rows come with their values shown, so none keeps a preserved value, and no
            // earlier row survives.
            for (const ProfileEnvironmentVariableDraft& row : imported->environmentVariables) {
                EXPECT_EQ(row.preservedValue, std::nullopt);
                rows.emplace_back(row.name, row.value);
            }
            EXPECT_EQ(rows, each.rows);
        }
    }
}

}  // namespace
}  // namespace morvanta
