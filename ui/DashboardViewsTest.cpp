/*
 * Drives the main window's dashboard pages over a real model and checks what the views show and
 * do. Each test publishes model state through AppModelAccess, sets the section, settles the event
 * loop, then finds items by objectName and reads their text, visibility or enabled state. The
 * fixture loads the root view once for each test. The lookup helpers return "<missing>" for an
 * absent item, so a failed lookup shows up as a text mismatch. Activity tests that need journals
 * on disk write real ones under the fixture's temporary directory through journalOf.
 */
#include <QPointer>
#include <QQuickItem>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/ProfileActivityJournal.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

// The Overview, Applications, Compatibility and Activity pages in the main window over the
// real model; the activity read is the model's own, over an empty base directory.
class DashboardViewsTest : public ::morvanta::testing::ModelWindowTest {
protected:
    DashboardViewsTest() {
        // The root view fills the window, and the settle lets its first bindings and reads finish
        // before any test step runs.
        window().load(QStringLiteral("MorvantaRootView { anchors.fill: parent }"));
        settle();
    }

    void show(AppSection section) {
        // Settling after the store lets the page's reaction to the visit run to its end, such as
        // the Activity page's read.
        model().section.set(section);
        settle();
    }
    QString textOf(const QString& objectName) {
        QQuickItem* item = window().find(objectName);
        // An absent item yields "<missing>" instead of a null dereference, and the EXPECT that
        // compares it fails with a readable value.
        return item == nullptr ? QStringLiteral("<missing>") : item->property("text").toString();
    }
    // The text of the child named `child` of the item named `parent`.
    QString childText(const QString& parent, const QString& child) {
        QQuickItem* owner = window().find(parent);
        if (owner == nullptr) {
            return QStringLiteral("<missing>");
        }
        // The search is limited to the owner's subtree, so a child with the same name on another
        // card or page is never picked; the first match wins.
        const auto found = window().items([&](QQuickItem* item) { return item->objectName() == child; }, owner);
        return found.empty() ? QStringLiteral("<missing>") : found.front()->property("text").toString();
    }
    // A real activity journal for `profile` in the base directory: the function appends
    // one event to it, `minute` minutes after a fixed start.
    std::function<void(int minute)> journalOf(const AppProfile& profile) {
        // The paths come from the profile id and the base directory, and preparing them creates
        // the directories before the first append.
        const ProfilePaths paths(profile.id, temp.path());
        ProfilePreparer(temp.path()).prepare(paths);
        // The lambda captures the paths and the id by value, so it needs nothing from this call's
        // locals when it runs later.
        return [paths, id = profile.id](int minute) {
            // The start is fixed so event times are deterministic, and larger minute offsets give
            // later events.
            const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000));
            // Each event gets a fresh random id, so two appends never write the same entry.
            ProfileActivityJournal().append({Uuid::random(), id, ProfileActivityKind::proxyConnectionAvailable,
                                             start + std::chrono::minutes(minute), "Tunnel", ""},
                                            paths);
        };
    }
    bool isVisible(const QString& objectName) {
        QQuickItem* item = window().find(objectName);
        // An item that cannot be found counts as not visible.
        return item != nullptr && item->isVisible();
    }
};

TEST_F(DashboardViewsTest, OverviewShowsTheCountsAndItsShortcutsOnlyChangeTheSection) {
    show(AppSection::overview);
    // No profiles are published, so each metric card's value child reads "0"; the metric's title
    // is part of the card's objectName.
    for (const char* title : {"Profiles", "Running", "VLESS connections"}) {
        EXPECT_EQ(childText(QStringLiteral("overview.metric.") + title, "value"), "0") << title;
    }
    CodexInstallation codex;
    codex.bundleURL = "/opt/Codex.app";
    codex.marketingVersion = "26.5";
    // An unverified version shows as the "Version unverified · " prefix of the detail; the rest of
    // the detail is not checked.
    codex.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    AppModelAccess::publish(model().installationState, InstallationViewState::available(codex));
    settle();
    EXPECT_EQ(childText("overview.installation", "title"), "Codex 26.5");
    EXPECT_TRUE(childText("overview.installation", "detail").startsWith(QString::fromUtf8("Version unverified · ")));

    window().click(window().find("overview.viewActivity"));
    // The section and the draft are checked after settleMainOnly and before a full settle, so the
    // click alone must switch the section without opening a draft.
    settleMainOnly();
    EXPECT_EQ(model().section(), AppSection::activity);
    EXPECT_FALSE(model().draft().has_value());
    // The full settle lets the work the Activity visit started finish before the test goes back to
    // the Overview.
    settle();
    show(AppSection::overview);
    window().click(window().find("overview.openProfiles"));
    settle();
    EXPECT_EQ(model().section(), AppSection::profiles);
}

TEST_F(DashboardViewsTest, ApplicationsWithoutProfilesShowTheEmptyStateAndNoList) {
    show(AppSection::applications);
    EXPECT_TRUE(isVisible("applications.empty"));
    // With no profiles the list is not created at all: find returns null rather than a hidden
    // item.
    EXPECT_EQ(window().find("applications.list"), nullptr);

    window().click(window().find("applications.newProfile"));
    settle();
    ASSERT_TRUE(model().draft().has_value());
    // The first draft's id is kept so the draft made after the cancel can be shown to be a new
    // one, not the old one reused.
    const Uuid first = model().draft()->id;
    model().cancelProfileCreation();
    settle();
    window().click(window().find("applications.newProfile"));
    settle();
    ASSERT_TRUE(model().draft().has_value());
    EXPECT_NE(model().draft()->id, first);
}

TEST_F(DashboardViewsTest, ApplicationsShowOneCardPerBundleWithTheCountedPhrase) {
    AppProfile work = testing::namedProfile("Work", 1);
    AppProfile home = testing::namedProfile("Home", 2);
    for (AppProfile* profile : {&work, &home}) {
        profile->application = {"Codex", "com.example.codex", "/opt/Codex.app", "1.0", "100"};
    }
    // The two paths differ only by a trailing slash, yet the test expects one card that counts "2
    // profiles", so they group as one bundle.
    home.application.bundlePath = "/opt/Codex.app/";
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{work, home});
    show(AppSection::applications);
    EXPECT_FALSE(isVisible("applications.empty"));
    // The card's objectName joins the bundle identifier and the path with a newline.
    const QString card = QStringLiteral("applications.card.com.example.codex\n/opt/Codex.app");
    ASSERT_NE(window().find(card), nullptr);
    EXPECT_EQ(childText(card, "count"), "2 profiles");
    // A profile whose status has not been read yet shows "Checking status".
    EXPECT_EQ(childText(QStringLiteral("applications.profile.") + QString::fromStdString(work.id.upperString()),
                        "status"),
              "Checking status");
}

// Only the list scrolls, and it builds the cards as they come into view.
TEST_F(DashboardViewsTest, ApplicationsBuildTheCardsOnScreenOnly) {
    std::vector<AppProfile> profiles;
    // Forty profiles with distinct bundle paths give forty possible cards, more than fit on
    // screen.
    for (std::uint64_t n = 1; n <= 40; ++n) {
        AppProfile profile = testing::namedProfile("Profile " + std::to_string(n), n);
        profile.application = {"Codex", "com.example.codex", "/opt/Codex-" + std::to_string(n) + ".app", "1.0", "100"};
        profiles.push_back(std::move(profile));
    }
    AppModelAccess::publish(model().profiles, std::move(profiles));
    show(AppSection::applications);
    const auto builtCards = [&] {
        return window()
            .items([](QQuickItem* item) { return item->objectName().startsWith(QLatin1String("applications.card.")); })
            .size();
    };
    EXPECT_GT(builtCards(), 0U);
    // More than zero but fewer than forty built cards shows that only cards in view are created.
    EXPECT_LT(builtCards(), 40U);

    QQuickItem* page = window().find("applications.dashboard");
    ASSERT_NE(page, nullptr);
    const auto titleTop = [&] {
        const auto titles = window().items(
            [](QQuickItem* item) { return item->property("text").toString() == QLatin1String("Applications"); }, page);
        // The title's scene y is compared before and after scrolling; -1 marks a title that could
        // not be found.
        return titles.empty() ? -1.0 : titles.front()->mapToScene(QPointF(0, 0)).y();
    };
    const double before = titleTop();
    // The list is scrolled far down; the page title must stay where it was, so the scroll stays
    // inside the list.
    window().find("applications.list")->setProperty("contentY", 2000);
    settle();
    EXPECT_EQ(titleTop(), before);
}

TEST_F(DashboardViewsTest, CompatibilityButtonsFollowTheUpdateAndCheckStates) {
    show(AppSection::compatibility);
    AppModelAccess::publish(model().installationState, InstallationViewState::loading());
    settle();
    EXPECT_TRUE(isVisible("compatibility.loading"));
    // While the installation is loading, the update button does not exist at all.
    EXPECT_EQ(window().find("compatibility.update-codex"), nullptr);

    AppModelAccess::publish(model().installationState, InstallationViewState::unavailable("gone"));
    settle();
    EXPECT_EQ(window().find("compatibility.update-codex"), nullptr);
    EXPECT_TRUE(isVisible("compatibility.unavailable"));
    // The page's own card, not the Overview's "Codex unavailable".
    EXPECT_EQ(childText("compatibility.unavailable", "title"), "Codex is unavailable");
    EXPECT_EQ(childText("compatibility.unavailable", "detail"), "gone");

    CodexInstallation codex;
    codex.bundleURL = "/opt/Codex.app";
    codex.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    AppModelAccess::publish(model().installationState, InstallationViewState::available(codex));
    AppModelAccess::publish(model().codexUpdateState, CodexUpdateViewState::opening());
    settle();
    ASSERT_NE(window().find("compatibility.update-codex"), nullptr);
    EXPECT_FALSE(window().find("compatibility.update-codex")->isEnabled());
    EXPECT_FALSE(window().find("compatibility.recheck-update")->isEnabled());
    EXPECT_TRUE(isVisible("compatibility.updateOpening"));

    AppModelAccess::publish(model().codexUpdateState, CodexUpdateViewState::failed("offline"));
    // Holding a lifecycle token for a profile leaves the check button shown but disabled, as
    // checked below.
    AppModelAccess::lifecycleTokens(model()).insert_or_assign(testing::profileID(1), Uuid::random());
    // A published change makes the page read the model again.
    AppModelAccess::publish(model().compatibilityCheckState, CompatibilityCheckViewState::failed("x"));
    settle();
    EXPECT_TRUE(window().find("compatibility.recheck-update")->isEnabled());
    EXPECT_EQ(childText("compatibility.notice", "text"), "Update check failed: offline");
    QQuickItem* check = window().find("compatibility.check");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isVisible());
    EXPECT_FALSE(check->isEnabled());
    // The token is removed so the model holds none when the fixture tears down.
    AppModelAccess::lifecycleTokens(model()).clear();
}

TEST_F(DashboardViewsTest, ActivityRefreshesOnEachVisitAndKeepsItsFilters) {
    const AppProfile work = testing::namedProfile("Work", 1);
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{work});
    model().activityProfileFilter.set(work.id);
    // Both filters are set before the first visit; the test checks they survive leaving and
    // returning.
    model().activityKindFilter.set(ProfileHistoryKind::error);
    settle();

    model().section.set(AppSection::activity);
    // settleMainOnly stops short of the read's completion, so the loading state can be observed.
    settleMainOnly();
    // The page asked for a read: Refresh waits for it, and no empty state shows meanwhile.
    EXPECT_TRUE(model().isLoadingActivity());
    EXPECT_EQ(textOf("activity.refresh"), QString::fromUtf8("Refreshing…"));
    EXPECT_FALSE(window().find("activity.refresh")->isEnabled());
    EXPECT_FALSE(isVisible("activity.empty"));

    // Leaving mid-read and coming back: the read ends, Refresh is enabled again.
    model().section.set(AppSection::overview);
    // The section is left while the read is still running.
    settleMainOnly();
    model().section.set(AppSection::activity);
    settle();
    EXPECT_FALSE(model().isLoadingActivity());
    EXPECT_TRUE(window().find("activity.refresh")->isEnabled());
    EXPECT_EQ(textOf("activity.refresh"), "Refresh");
    EXPECT_TRUE(isVisible("activity.empty"));
    EXPECT_EQ(textOf("activity.count"), "0 events");
    EXPECT_EQ(model().activityProfileFilter(), work.id);
    EXPECT_EQ(model().activityKindFilter(), ProfileHistoryKind::error);
    // The combo boxes' currentIndex values must still match the stored profile and kind filters
    // after the round trip.
    EXPECT_EQ(window().find("activity.profileFilter")->property("currentIndex").toInt(), 1);
    EXPECT_EQ(window().find("activity.kindFilter")->property("currentIndex").toInt(), 5);

    // Returning once more starts another read.
    model().section.set(AppSection::overview);
    settle();
    model().section.set(AppSection::activity);
    settleMainOnly();
    EXPECT_TRUE(model().isLoadingActivity());
    settle();
}

TEST_F(DashboardViewsTest, ActivityRowsShowTheProfileOrUnknownAndTheRun) {
    const AppProfile work = testing::namedProfile("Work", 1);
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{work});
    show(AppSection::activity);
    // A fixed run id: its first eight hex digits, uppercased, give the "Run 0A1B2C3D" label
    // checked below.
    const Uuid run = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000));
    AppModelAccess::publish(model().activityEvents,
                            std::vector<ProfileHistoryEvent>{
                                {"a", work.id, ProfileHistoryKind::launch, at, "Application started", run},
                                {"b", testing::profileID(9), ProfileHistoryKind::stop, at, "Application stopped", {}},
                            });
    // A count of 1 shows the ignored-entries notice; publishing 0 later hides it.
    AppModelAccess::publish(model().ignoredActivityEntryCount, std::int64_t{1});
    settle();
    EXPECT_EQ(childText("activity.event.a", "profile"), "Work");
    EXPECT_EQ(childText("activity.event.a", "run"), "Run 0A1B2C3D");
    // A kind of event is a key, never a finished text: its context is not shown.
    EXPECT_EQ(childText("activity.event.a", "kind"), "Launch");
    EXPECT_EQ(childText("activity.event.b", "kind"), "Stop");
    EXPECT_EQ(childText("activity.event.b", "profile"), "Unknown profile");
    EXPECT_EQ(textOf("activity.count"), "2 events");
    EXPECT_TRUE(isVisible("activity.ignored"));
    // One entry reads as the same sentence as many.
    EXPECT_EQ(childText("activity.ignored", "text"), "1 unsafe or malformed entries were ignored.");
    AppModelAccess::publish(model().ignoredActivityEntryCount, std::int64_t{0});
    settle();
    EXPECT_FALSE(isVisible("activity.ignored"));
}

// A refresh that reads one more event keeps the rows already shown (the same items, in the
// same place on screen) and the list's scroll position. The journal is a real one.
TEST_F(DashboardViewsTest, ActivityRefreshKeepsTheRowsAndTheScrollPosition) {
    const AppProfile work = testing::namedProfile("Work", 1);
    const auto append = journalOf(work);
    // Thirty events make the list taller than its view, so it can be scrolled to 700.
    for (int minute = 0; minute < 30; ++minute) {
        append(minute);
    }
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{work});
    show(AppSection::activity);
    ASSERT_EQ(textOf("activity.count"), "30 events");

    QQuickItem* list = window().find("activity.list");
    ASSERT_NE(list, nullptr);
    list->setProperty("contentY", 700);
    settle();
    // The row at the top of the visible part of the list.
    const auto rowAtTop = [&]() -> QQuickItem* {
        // The probe point is one pixel below the list's top edge at its horizontal centre, in
        // scene coordinates.
        const QPointF top = list->mapToScene(QPointF(list->width() / 2, 1));
        for (QQuickItem* row : window().items([](QQuickItem* item) {
                 return item->objectName().startsWith(QLatin1String("activity.event."));
             })) {
            const QRectF bounds = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            // Rows that are built but not visible are skipped, so only a row actually on screen
            // can match.
            if (row->isVisible() && bounds.contains(top)) {
                return row;
            }
        }
        return nullptr;
    };
    // A QPointer becomes null if the item is destroyed, which is how a rebuilt row is detected
    // after the refresh.
    const QPointer<QQuickItem> shownRow = rowAtTop();
    ASSERT_FALSE(shownRow.isNull());
    const QString shownName = shownRow->objectName();
    const double shownY = shownRow->mapToScene(QPointF(0, 0)).y();

    // A 31st event, one minute later than all the others.
    append(30);
    model().refreshActivity();
    settle();
    ASSERT_EQ(textOf("activity.count"), "31 events");
    ASSERT_FALSE(shownRow.isNull()) << "the row was built again";
    EXPECT_EQ(window().find(shownName), shownRow.data());
    EXPECT_EQ(rowAtTop(), shownRow.data());
    // An unchanged scene y for the same row means the refresh kept the list's scroll position.
    EXPECT_DOUBLE_EQ(shownRow->mapToScene(QPointF(0, 0)).y(), shownY);
}

// With a tray, closing the window keeps the program and the page as they were; showing the
// window again reads the journals afresh, as a visit does. Hidden, nothing is read.
TEST_F(DashboardViewsTest, ActivityRefreshesWhenItsWindowIsShownAgain) {
    const AppProfile work = testing::namedProfile("Work", 1);
    const auto append = journalOf(work);
    append(0);
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{work});
    show(AppSection::activity);
    ASSERT_EQ(textOf("activity.count"), "1 event");

    // Closing hides the window, but the model and the page stay as they are.
    window().window().close();
    settle();
    // This event is written while the window is hidden; the count must stay at one and no read may
    // start.
    append(1);
    settle();
    EXPECT_FALSE(model().isLoadingActivity());
    EXPECT_EQ(textOf("activity.count"), "1 event");

    window().window().show();
    // Showing the window starts a read, and settleMainOnly lets the loading state be seen before
    // it completes.
    settleMainOnly();
    EXPECT_TRUE(model().isLoadingActivity());
    settle();
    EXPECT_EQ(textOf("activity.count"), "2 events");
}

}  // namespace
}  // namespace morvanta
