/*
 * Tests the main window's QML content over the real application model, with the ModelWindowTest
 * fixture providing the window, the model and the fake services. The fixture loads the root view
 * once per test, and each test then settles after every action so its expectations see the
 * finished result. Helpers find sidebar rows by the identifiers sectionIdentifier builds.
 * expectShowing checks that the model's section, the single highlighted row and the shown page all
 * agree. countStores subscribes to the model and counts writes per field, so dismissals can be
 * required to store exactly once; a derived fixture loads the Settings page's update group
 * instead.
 */
#include <QAccessible>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "app/DesktopServices.h"
#include "app/presentation/RootPresentation.h"
#include "core/foundation/AppLocalization.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ThrownMessage.h"
#include "testing/app/UpdateControllerDoubles.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::FakeUpdateController;

// The main window's content over the real model (every service fails on an unplanned call:
// the frame itself calls none).
class RootViewTest : public ::morvanta::testing::ModelWindowTest {
protected:
    // Each test body starts with the root view loaded and settled, so the first expectation
    // already sees the initial section's page rather than a partly built tree.
    RootViewTest() {
        window().load(QStringLiteral("MorvantaRootView { anchors.fill: parent }"));
        settle();
    }

    // Looks the row up by the identifier made from "sidebar" and the section; the result is null
    // when no item carries it, which callers assert before clicking.
    QQuickItem* row(AppSection section) {
        return window().find(QString::fromStdString(sectionIdentifier("sidebar", section)));
    }
    // The sections whose rows are highlighted now.
    std::vector<AppSection> highlighted() {
        // Filled in the order of kAppSectionAllCases. A row missing from the window is skipped
        // here rather than failing, and expectShowing's comparison against a one-element vector
        // then reports it.
        std::vector<AppSection> sections;
        for (const AppSection section : kAppSectionAllCases) {
            QQuickItem* item = row(section);
            if (item != nullptr && item->property("selected").toBool()) {
                sections.push_back(section);
            }
        }
        return sections;
    }
    // Three views of the same state must agree: the model's current section, exactly one
    // highlighted row, and the page for that section.
    void expectShowing(AppSection section) {
        EXPECT_EQ(model().section(), section);
        EXPECT_EQ(highlighted(), std::vector<AppSection>{section});
        // Copied into a std::string so it can be compared with a literal and joined to the type
        // suffix below.
        const std::string page(sectionPresentation(section).page);
        if (page == "PlaceholderView") {
            EXPECT_NE(window().find(QString::fromStdString(sectionIdentifier("placeholder", section))), nullptr);
        } else {
            // A landed page: an item of its QML type.
            const QString type = QString::fromStdString(page) + "_QMLTYPE";
            EXPECT_FALSE(window()
                             .items([&](QQuickItem* item) {
                                 return QString::fromLatin1(item->metaObject()->className()).startsWith(type);
                             })
                             .empty())
                << page;
        }
    }

    // Tests drive this fake's fields and read its counters (checks, deferrals, downloadsOpened);
    // it is the last controller the harness's factory created.
    FakeUpdateController& updates() { return *harness.updateControllers->lastController(); }
    QQuickItem* findAnywhere(const QString& name) { return window().findInWindow(name); }
    bool isOpen(const char* popup) { return window().isPopupOpen(popup); }
    void pressEscape() { pressKey(Qt::Key_Escape); }
    // The key goes to the window, so whatever holds active focus receives it; settling afterwards
    // lets the model and popups react before the caller asserts.
    void pressKey(Qt::Key key) {
        QTest::keyClick(&window().window(), key);
        settle();
    }
    // Counts every store into each model field from now on.
    void countStores() {
        stores.clear();
        // The map is cleared before subscribing, so each call starts from zero. Tests then expect
        // a count of exactly one, which fails both when a dismissal stores nothing and when it
        // stores twice.
        storeWatch = model().subscribe({}, [this](AppModelField field) { ++stores[field]; });
    }

    // Holds the counting subscription for as long as the fixture lives.
    Subscription storeWatch;
    // Reading a field through operator[] yields 0 when it was never stored.
    std::map<AppModelField, int> stores;
};

TEST_F(RootViewTest, EachSidebarRowSelectsItsSectionAndIsTheOnlyHighlightedRow) {
    // The window opens on the profiles section before any click.
    expectShowing(AppSection::profiles);
    for (const AppSection section : kAppSectionAllCases) {
        SCOPED_TRACE(std::string(toRaw(section)));
        ASSERT_NE(row(section), nullptr);
        // A click on each row in turn must move the model, the highlight and the page together.
        window().click(row(section));
        settle();
        expectShowing(section);
        // Pressing the highlighted row again changes nothing.
        window().click(row(section));
        settle();
        expectShowing(section);
    }
}

// A screen reader reads each sidebar row by the title it shows, and its press selects the
// row's section as a click does.
TEST_F(RootViewTest, AScreenReaderNamesEverySidebarRowAndPressesIt) {
    // Every row is checked in turn, and each is also selected by its accessible press rather than
    // by a click.
    for (const AppSection section : kAppSectionAllCases) {
        SCOPED_TRACE(std::string(toRaw(section)));
        QQuickItem* item = row(section);
        ASSERT_NE(item, nullptr);
        // The symbol's glyph, then the title.
        const auto texts = window().texts(item);
        // Exactly two texts are expected, so texts.back() below is always the title.
        ASSERT_EQ(texts.size(), 2u);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(accessible, nullptr);
        // The accessible name must equal the visible title, so a screen reader announces what a
        // sighted user reads.
        EXPECT_EQ(accessible->text(QAccessible::Name), texts.back()->property("text").toString());
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
        // The press goes through the accessibility action interface, and the same selection as a
        // click is expected to follow.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
        expectShowing(section);
    }
}

// Return or Enter on the sidebar row the ring is on selects its section, as a click does.
TEST_F(RootViewTest, ReturnOrEnterOnAFocusedSidebarRowSelectsIt) {
    // The 1100×700 size that the Tab test names as the window's smallest, so the rows lay out as
    // they would in use before tabbing.
    window().window().resize(1100, 700);
    settle();
    expectShowing(AppSection::profiles);
    struct Case {
        AppSection section;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Return with no modifier and keypad Enter with KeypadModifier, each on a section other than
    // the one currently shown, so a change is visible.
    for (const Case& c : {Case{AppSection::activity, Qt::Key_Return, Qt::NoModifier},
                          Case{AppSection::settings, Qt::Key_Enter, Qt::KeypadModifier}}) {
        SCOPED_TRACE(std::string(toRaw(c.section)));
        // If Tab cannot reach the row, the case stops here, since the key press would otherwise
        // land on some other item.
        ASSERT_TRUE(::morvanta::testing::tabTo(window(), row(c.section)));
        QTest::keyClick(&window().window(), c.key, c.modifiers);
        settle();
        expectShowing(c.section);
    }
}

// Going down the sidebar by keys: the row pressed (Return, Enter or Space) keeps the focus and
// its ring while its page comes, so the next Tab goes on to the next row, never back to the top.
TEST_F(RootViewTest, ARowPressedByKeyKeepsTheFocusAndTabGoesOnToTheNextRow) {
    window().window().resize(1100, 700);
    settle();
    // Rows are walked in presentation order, which the loop relies on being the Tab order: after
    // row n, Tab must land on row n+1.
    const std::vector<SectionPresentation>& sections = sectionPresentations();
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Key& key : {Key{Qt::Key_Return, Qt::NoModifier}, Key{Qt::Key_Enter, Qt::KeypadModifier},
                           Key{Qt::Key_Space, Qt::NoModifier}}) {
        SCOPED_TRACE(::testing::Message() << "key " << key.key);
        // Each key's pass restarts on the first row, because the previous pass ended on the last
        // one.
        ASSERT_TRUE(::morvanta::testing::tabTo(window(), row(sections.front().section)));
        for (std::size_t n = 0; n < sections.size(); ++n) {
            const AppSection section = sections[n].section;
            SCOPED_TRACE(std::string(toRaw(section)));
            // A QPointer becomes null when its item is deleted, which is how the check after the
            // press tells a row rebuilt by the page change from one kept.
            const QPointer<QQuickItem> pressed(row(section));
            ASSERT_FALSE(pressed.isNull());
            ASSERT_TRUE(pressed->hasActiveFocus());
            QTest::keyClick(&window().window(), key.key, key.modifiers);
            settle();
            expectShowing(section);
            ASSERT_FALSE(pressed.isNull()) << "the row was rebuilt";
            EXPECT_TRUE(pressed->hasActiveFocus());
            EXPECT_NE(::morvanta::testing::shownFocusRing(pressed), nullptr);
            // After the last row there is no next row to compare with, so no Tab is sent.
            if (n + 1 < sections.size()) {
                QTest::keyClick(&window().window(), Qt::Key_Tab);
                settle();
                ASSERT_EQ(window().window().activeFocusItem(), row(sections[n + 1].section));
            }
        }
    }
}

// Every page stands on the root's background: a corner of the page area, where no page
// draws content, shows the root's colour.
// From the window's start Tab reaches every sidebar row, "New profile" and then the page's
// controls, on every page, and each draws the focus ring whole; a press on a row rings none.
TEST_F(RootViewTest, TabRingsTheSidebarAndEveryPagesControlsAndAPressRingsNone) {
    // The main window's smallest size.
    window().window().resize(1100, 700);
    settle();
    // Each section is set directly on the model, and then a full Tab walk runs from the window's
    // start.
    for (const AppSection section : kAppSectionAllCases) {
        SCOPED_TRACE(std::string(toRaw(section)));
        model().section.set(section);
        settle();
        // Rows and "New profile" are checked by membership, so each page may add any number of its
        // own stops.
        const auto stops = ::morvanta::testing::walkWithTab(window());
        EXPECT_TRUE(::morvanta::testing::everyStopDrawsItsRingWhole(stops));
        std::vector<QQuickItem*> reached;
        for (const auto& stop : stops) {
            reached.push_back(stop.item);
        }
        for (const AppSection other : kAppSectionAllCases) {
            EXPECT_NE(std::find(reached.begin(), reached.end(), row(other)), reached.end());
        }
        EXPECT_NE(std::find(reached.begin(), reached.end(), window().find("sidebar.new-profile")), reached.end());
    }

    // Press and release are sent separately, so the absence of a ring can be checked both while
    // the mouse holds the row and after the selection.
    QQuickItem* activity = row(AppSection::activity);
    window().press(activity);
    EXPECT_TRUE(activity->hasActiveFocus());
    EXPECT_TRUE(::morvanta::testing::shownFocusRings(window()).empty());
    window().release(activity);
    EXPECT_EQ(model().section(), AppSection::activity);
    EXPECT_TRUE(::morvanta::testing::shownFocusRings(window()).empty());
}

TEST_F(RootViewTest, EveryPageShowsTheRootsBackground) {
    // Read once from the root item. Colours are compared by name(), which gives #rrggbb and so
    // ignores alpha.
    const QColor background = window().root()->property("color").value<QColor>();
    for (const AppSection section : kAppSectionAllCases) {
        SCOPED_TRACE(std::string(toRaw(section)));
        model().section.set(section);
        settle();
        const QImage image = window().grab();
        const qreal scale = window().window().effectiveDevicePixelRatio();
        // Just right of the sidebar and its divider, at the top.
        const QPoint corner(static_cast<int>((224 + 1 + 3) * scale), static_cast<int>(3 * scale));
        EXPECT_EQ(image.pixelColor(corner).name(), background.name());
    }
}

TEST_F(RootViewTest, IdentifiersStayTheSameInRussian) {
    // Identifiers must not be translated: every row and "New profile" must still be found, and a
    // click must still select a section.
    window().language().select("ru");
    settle();
    for (const AppSection section : kAppSectionAllCases) {
        ASSERT_NE(row(section), nullptr) << toRaw(section);
    }
    ASSERT_NE(window().find("sidebar.new-profile"), nullptr);
    window().click(row(AppSection::activity));
    settle();
    expectShowing(AppSection::activity);
}

TEST_F(RootViewTest, ASectionChangeMadeElsewhereMovesHighlightAndPageTogether) {
    // The section is changed on the model, not through the view, and the highlight and page must
    // follow it.
    model().section.set(AppSection::settings);
    settle();
    expectShowing(AppSection::settings);

    // Raised with an empty profile name. Opening its diagnostics must switch to profiles and
    // select the incident's profile, with the highlight and page moving along.
    const ProxyIncident incident = AppModelAccess::raiseProxyIncident(model(), Uuid::random(), "");
    model().openProxyIncidentDiagnostics();
    settle();
    expectShowing(AppSection::profiles);
    EXPECT_EQ(model().selectedProfileID(), incident.profileID);
}

TEST_F(RootViewTest, TheProxyAlertKeepsItsThreeButtonsOnOneRowInsideItInEveryLanguage) {
    AppModelAccess::raiseProxyIncident(model(), Uuid::random(), "Work");
    for (const char* language : {"en", "ru", "zh-Hans"}) {
        SCOPED_TRACE(language);
        // Each language relays the alert's text, and its buttons must still fit on one row inside
        // the frame.
        window().language().select(language);
        settle();
        ASSERT_TRUE(isOpen("alert.proxyIncident"));
        // The alert's frame is its background, which fills the popup.
        auto* dialog = window().root()->findChild<QObject*>("alert.proxyIncident")->property("background").value<QQuickItem*>();
        QQuickItem* overlay = window().window().contentItem();
        std::vector<QRectF> areas;
        for (const char* button : {"alert.proxyIncident.button.0", "alert.proxyIncident.button.1",
                                   "alert.proxyIncident.button.2"}) {
            QQuickItem* item = findAnywhere(button);
            ASSERT_NE(item, nullptr) << button;
            // Each button's rectangle is mapped into the window's content item, the same space as
            // the frame, so positions can be compared across the popup layer.
            areas.push_back(item->mapRectToItem(overlay, QRectF(0, 0, item->width(), item->height())));
        }
        for (const QRectF& area : areas) {
            // Equal tops mean the three buttons share one row.
            EXPECT_EQ(area.top(), areas.front().top());
        }
        ASSERT_NE(dialog, nullptr);
        const QRectF frame = dialog->mapRectToItem(overlay, QRectF(0, 0, dialog->width(), dialog->height()));
        // In their order, "Close" first.
        EXPECT_LT(areas[0].right(), areas[1].left());
        EXPECT_LT(areas[1].right(), areas[2].left());
        // Together with the ordering checks above, these bounds keep all three buttons inside the
        // frame's left and right edges.
        EXPECT_GE(areas[0].left(), frame.left());
        EXPECT_LE(areas[2].right(), frame.right());
    }
}

TEST_F(RootViewTest, NewProfilePassesAFreshIdentifierEachTime) {
    QQuickItem* button = window().find("sidebar.new-profile");
    ASSERT_NE(button, nullptr);
    window().click(button);
    settle();
    ASSERT_TRUE(model().draft());
    // The first draft's ID is kept so the next click's draft can be compared with it.
    const Uuid first = model().draft()->id;
    EXPECT_TRUE(isOpen("sheet.newProfile"));
    // The draft is cleared, so the second click starts a new creation instead of reopening the old
    // one.
    model().cancelProfileCreation();
    settle();
    window().click(button);
    settle();
    ASSERT_TRUE(model().draft());
    EXPECT_NE(model().draft()->id, first);
}

TEST_F(RootViewTest, TheResetNoticeFloatsAtTheTopRightCornerAboveTheUpdateBanner) {
    // No notice item exists until a notice is published.
    EXPECT_EQ(window().find("usageReset.notice"), nullptr);

    // An update release is offered first, so the update banner is shown when the notice's stacking
    // is checked.
    updates().offer(testing::sampleUpdateRelease());
    const UsageResetNotice notice("Work", {CodexUsageResetWindow{300, 100}});
    AppModelAccess::publish(model().usageResetNotice, std::optional(notice));
    settle();
    QQuickItem* banner = window().find("usageReset.notice");
    ASSERT_NE(banner, nullptr);
    QQuickItem* root = window().root();
    // The notice's rectangle in root coordinates: 360 wide, inset 16 from the top and from the
    // right edge.
    const QRectF area = banner->mapRectToItem(root, QRectF(0, 0, banner->width(), banner->height()));
    EXPECT_EQ(area.width(), 360);
    EXPECT_EQ(area.top(), 16);
    EXPECT_EQ(area.right(), root->width() - 16);
    // Above the update banner, which fills the top edge beneath it.
    QQuickItem* update = window().find("morvanta.update.banner");
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isVisible());
    // Climbs to the notice's ancestor that is a direct child of the root, the layer that competes
    // with the banner.
    QQuickItem* overlay = banner;
    while (overlay->parentItem() != root) {
        overlay = overlay->parentItem();
    }
    // The root's child found just below the notice's top edge must be that layer, not the banner,
    // which puts the notice above it at that point.
    EXPECT_EQ(root->childAt(area.center().x(), area.top() + 2), overlay);

    // Dismissing must clear the model's notice and remove the item.
    window().click(window().find("usageReset.dismiss"));
    settle();
    EXPECT_EQ(model().usageResetNotice(), std::nullopt);
    EXPECT_EQ(window().find("usageReset.notice"), nullptr);
}

TEST_F(RootViewTest, TheUpdateBannerOpensSettingsOrGoesAfterLater) {
    QQuickItem* banner = window().find("morvanta.update.banner");
    ASSERT_NE(banner, nullptr);
    // Shown by the controller but without a release: no banner.
    updates().fields.bannerVisible.set(true);
    settle();
    EXPECT_FALSE(banner->isVisible());

    updates().offer(testing::sampleUpdateRelease());
    settle();
    // Visible only once a release is offered, on top of the controller's flag.
    EXPECT_TRUE(banner->isVisible());
    window().click(window().find("morvanta.update.banner.details"));
    settle();
    expectShowing(AppSection::settings);

    // "Later" must defer exactly once and hide the banner.
    window().click(window().find("morvanta.update.banner.later"));
    settle();
    EXPECT_EQ(updates().deferrals, 1);
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(RootViewTest, OkOrEscapeOnActionFailedDismissesTheErrorOnce) {
    // OK and Escape share the same expectations, and the second pass reuses the fixture after the
    // first.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "OK");
        AppModelAccess::publish(model().actionError, std::optional<std::string>("Disk full"));
        settle();
        ASSERT_TRUE(isOpen("alert.actionFailed"));
        // Counting starts once the alert is open, so only the dismissal's stores are counted.
        countStores();
        if (escape) {
            pressEscape();
        } else {
            QQuickItem* ok = findAnywhere("alert.actionFailed.button.0");
            ASSERT_NE(ok, nullptr);
            window().click(ok);
            settle();
        }
        EXPECT_EQ(model().actionError(), std::nullopt);
        EXPECT_EQ(stores[AppModelField::actionError], 1);
        EXPECT_FALSE(isOpen("alert.actionFailed"));
    }
}

// The file-manager actions' failures, worded by the real revealers, reach the alert in the
// interface language.
TEST_F(RootViewTest, FileManagerFailuresReadInTheInterfaceLanguage) {
    // The test never creates this path; noBus points the session-bus revealer at a socket path
    // under the temporary directory that the test does not create either.
    const std::filesystem::path gone = temp.path() / "gone";
    const std::string noBus = "unix:path=" + (temp.path() / "absent-bus").string();
    const struct {
        std::string message;
        const char* key;
        std::string value;
    } failures[] = {
        {testing::thrownMessage<std::runtime_error>([&] { XdgFileRevealer(gone).reveal(gone); }),
         "The item does not exist: {0}", gone.string()},
        {testing::thrownMessage<std::runtime_error>([&] { XdgFileRevealer(gone).reveal(temp.path()); }),
         "No file manager could show {0}.", temp.path().string()},
        {testing::thrownMessage<std::runtime_error>([&] { SessionBusFileRevealer(noBus).reveal(temp.path()); }),
         "No file manager on the session bus can show {0}", temp.path().string()},
        {testing::thrownMessage<std::invalid_argument>([&] { SessionBusFileRevealer(noBus).reveal("Work"); }),
         "The item cannot be shown in the file manager: {0}", "Work"},
    };
    // Each thrown message must first equal the English formatting of its key and value; the alert
    // must then show that same key formatted in Russian and in Chinese.
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.message);
        ASSERT_EQ(failure.message, AppLocalization::format(failure.key, {failure.value}, AppLanguage::english));
        AppModelAccess::publish(model().actionError, std::optional<std::string>(failure.message));
        for (const AppLanguage language : {AppLanguage::russian, AppLanguage::chinese}) {
            window().language().select(std::string(toRaw(language)));
            settle();
            ASSERT_TRUE(isOpen("alert.actionFailed"));
            const auto* shown = window().root()->findChild<QObject*>("alert.actionFailed")
                                    ->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->property("text").toString().toStdString(),
                      AppLocalization::format(failure.key, {failure.value}, language));
        }
        // Dismissed before the next failure so that each message opens its own alert.
        model().dismissActionError();
        settle();
    }
}

TEST_F(RootViewTest, EachCloseOfTheRunningProfilesWarningClearsItOnce) {
    for (const bool escape : {false, true}) {
        // Set straight on the model, which must open the warning.
        model().showRunningProfilesUpdateWarning.set(true);
        settle();
        ASSERT_TRUE(isOpen("alert.profilesRunning"));
        countStores();
        if (escape) {
            pressEscape();
        } else {
            window().click(findAnywhere("alert.profilesRunning.button.0"));
            settle();
        }
        EXPECT_FALSE(model().showRunningProfilesUpdateWarning());
        // One store per close, whichever way the warning is closed.
        EXPECT_EQ(stores[AppModelField::showRunningProfilesUpdateWarning], 1) << escape;
        EXPECT_FALSE(isOpen("alert.profilesRunning"));
    }
}

// Escape is the wizard's Cancel: it asks the model, and while a creation runs (Cancel is
// disabled then) it does nothing at all, the sheet staying up without closing once.
TEST_F(RootViewTest, EscapeClosesTheWizardOnlyWhileNoCreationRuns) {
    // Opens the wizard. The spy records the sheet's closed() signal so that a close followed by a
    // reopen would also be caught.
    model().beginProfileCreation(Uuid::random());
    settle();
    ASSERT_TRUE(isOpen("sheet.newProfile"));
    QSignalSpy closes(window().root()->findChild<QObject*>("sheet.newProfile"), SIGNAL(closed()));

    // While creating, Escape must leave both the draft and the sheet, and the sheet must not close
    // once.
    AppModelAccess::publish(model().creationState, ProfileCreationState::creating());
    settle();
    pressEscape();
    EXPECT_TRUE(model().draft());
    EXPECT_TRUE(isOpen("sheet.newProfile"));
    EXPECT_EQ(closes.count(), 0);

    // Back in editing, Escape must cancel the creation: one store into the draft, which becomes
    // empty.
    AppModelAccess::publish(model().creationState, ProfileCreationState::editing());
    settle();
    countStores();
    pressEscape();
    EXPECT_EQ(model().draft(), std::nullopt);
    EXPECT_EQ(stores[AppModelField::draft], 1);
    EXPECT_FALSE(isOpen("sheet.newProfile"));
}

// The same for the settings sheet while its save runs.
TEST_F(RootViewTest, EscapeClosesTheSettingsSheetOnlyWhileNoSaveRuns) {
    const AppProfile work = testing::namedProfile("Work", 1);
    // The profile is published first, so the settings sheet has an existing profile to edit.
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{work});
    model().beginProfileSettings(work);
    settle();
    ASSERT_TRUE(isOpen("sheet.profileSettings"));
    EXPECT_NE(findAnywhere("profile.settings.sheet"), nullptr);
    QSignalSpy closes(window().root()->findChild<QObject*>("sheet.profileSettings"), SIGNAL(closed()));

    // While saving, Escape must leave the settings draft and the sheet untouched.
    AppModelAccess::publish(model().isSavingProfileSettings, true);
    settle();
    pressEscape();
    EXPECT_TRUE(model().profileSettingsDraft());
    EXPECT_TRUE(isOpen("sheet.profileSettings"));
    EXPECT_EQ(closes.count(), 0);

    // Once no save runs, Escape clears the draft with a single store.
    AppModelAccess::publish(model().isSavingProfileSettings, false);
    settle();
    countStores();
    pressEscape();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(stores[AppModelField::profileSettingsDraft], 1);
    EXPECT_FALSE(isOpen("sheet.profileSettings"));
}

// The deletion sheet opens with its name field taking the keyboard: what the user types at
// once is the confirmation, and Return then deletes.
TEST_F(RootViewTest, TheDeletionSheetTakesTheTypedNameAtOnceInEveryLanguage) {
    for (const char* language : {"en", "ru", "zh-Hans"}) {
        SCOPED_TRACE(language);
        // Each pass opens a new request after the previous pass's Escape has cleared it.
        window().language().select(language);
        const AppProfile work = testing::namedProfile("Work", 1);
        model().profileDeletionRequest.set(ProfileDeletionRequest{work.id, work.name, "/tmp/a", "", false});
        settle();
        ASSERT_TRUE(isOpen("sheet.profileDeletion"));
        QQuickItem* field = findAnywhere("profile.delete.confirmation");
        ASSERT_NE(field, nullptr);
        // The confirmation field must hold active focus, so the typed text below goes into it
        // without any click.
        EXPECT_TRUE(field->hasActiveFocus());
        window().typeText(QStringLiteral("Work"));
        settle();
        ASSERT_TRUE(model().profileDeletionRequest());
        // The typed name reaches the model's request as its confirmation.
        EXPECT_EQ(model().profileDeletionRequest()->confirmation, "Work");
        pressEscape();
        EXPECT_EQ(model().profileDeletionRequest(), std::nullopt);
    }
}

// Return presses an alert's default button, its cancel button: it never launches on the
// system route nor retries, and closes the alert once.
TEST_F(RootViewTest, ReturnPressesTheProxyAlertsDefaultButton) {
    const Uuid profile = Uuid::random();
    // A pending direct launch opens the proxy-unavailable alert; Return must clear that ID with
    // one store and close the alert.
    AppModelAccess::publish(model().pendingDirectLaunchProfileID, std::optional<Uuid>(profile));
    settle();
    ASSERT_TRUE(isOpen("alert.proxyUnavailable"));
    countStores();
    pressKey(Qt::Key_Return);
    EXPECT_EQ(model().pendingDirectLaunchProfileID(), std::nullopt);
    EXPECT_EQ(stores[AppModelField::pendingDirectLaunchProfileID], 1);
    EXPECT_FALSE(isOpen("alert.proxyUnavailable"));

    AppModelAccess::raiseProxyIncident(model(), profile, "Work");
    settle();
    ASSERT_TRUE(isOpen("alert.proxyIncident"));
    countStores();
    // The incident alert answers Enter the same way: the incident is cleared once and the alert
    // closes.
    pressKey(Qt::Key_Enter);
    EXPECT_EQ(model().proxyIncident(), std::nullopt);
    EXPECT_EQ(stores[AppModelField::proxyIncident], 1);
    EXPECT_FALSE(isOpen("alert.proxyIncident"));
}

TEST_F(RootViewTest, ADeletionRequestForAnotherProfileReplacesTheSheet) {
    const AppProfile first = testing::namedProfile("Work", 1);
    const AppProfile second = testing::namedProfile("Home", 2);
    model().profileDeletionRequest.set(ProfileDeletionRequest{first.id, first.name, "/tmp/a", "", false});
    settle();
    ASSERT_TRUE(isOpen("sheet.profileDeletion"));
    auto* sheet = window().root()->findChild<QObject*>("sheet.profileDeletion");
    // The loaded content object, taken from the sheet's content item's item property.
    QObject* shownFirst = sheet->property("contentItem").value<QObject*>()->property("item").value<QObject*>();
    ASSERT_NE(shownFirst, nullptr);

    model().profileDeletionRequest.set(ProfileDeletionRequest{second.id, second.name, "/tmp/b", "", false});
    settle();
    EXPECT_TRUE(isOpen("sheet.profileDeletion"));
    QObject* shownSecond = sheet->property("contentItem").value<QObject*>()->property("item").value<QObject*>();
    ASSERT_NE(shownSecond, nullptr);
    // A different object must be shown for the second profile, while the sheet itself stays open.
    EXPECT_NE(shownSecond, shownFirst);

    countStores();
    pressEscape();
    EXPECT_EQ(model().profileDeletionRequest(), std::nullopt);
    // Escape clears the request with one store.
    EXPECT_EQ(stores[AppModelField::profileDeletionRequest], 1);
}

// The Settings page's update group over the controller.
class UpdateSettingsViewTest : public RootViewTest {
protected:
    UpdateSettingsViewTest() {
        // Loaded after the root view that the base constructor loaded; updates() still reaches the
        // same fake controller.
        window().load(QStringLiteral("AppUpdateSettingsView { width: 560 }"));
        settle();
    }
    // Reads the text property of the item with that identifier.
    QString text(const char* name) { return window().find(name)->property("text").toString(); }
};

TEST_F(UpdateSettingsViewTest, ACheckShowsItsProgressAndDisablesTheButton) {
    updates().fields.status.set(AppUpdateStatus::upToDate);
    settle();
    EXPECT_TRUE(window().find("morvanta.update.check")->isEnabled());
    EXPECT_EQ(text("morvanta.update.status"), "You are up to date.");
    // No "Last successful check" line before a first success.
    EXPECT_FALSE(window().find("morvanta.update.lastChecked")->isVisible());

    // While checking, the status reads as progress and the button is disabled, so no second check
    // can start.
    updates().fields.isChecking.set(true);
    settle();
    EXPECT_EQ(text("morvanta.update.status"), "Checking for updates...");
    EXPECT_FALSE(window().find("morvanta.update.check")->isEnabled());

    updates().fields.isChecking.set(false);
    // Only the prefix and the year are checked below, so the date's regional format may vary by
    // locale.
    updates().fields.lastChecked.set(std::chrono::system_clock::time_point(std::chrono::seconds(1'780'306'860)));
    settle();
    EXPECT_TRUE(window().find("morvanta.update.lastChecked")->isVisible());
    // The date in the user's regional format of the interface language.
    EXPECT_TRUE(text("morvanta.update.lastChecked").startsWith("Last successful check: "));
    EXPECT_TRUE(text("morvanta.update.lastChecked").contains("2026"));
    window().click(window().find("morvanta.update.check"));
    // The count is read without settling, so the click is expected to reach the controller
    // directly.
    EXPECT_EQ(updates().checks, 1);
}

TEST_F(UpdateSettingsViewTest, AReleasePutOffStaysOfferedHere) {
    updates().offer(testing::sampleUpdateRelease());
    // The release is deferred, yet the Settings page must still offer its download.
    updates().deferUpdate();
    settle();
    QQuickItem* download = window().find("morvanta.update.download");
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(download->isVisible());
    window().click(download);
    // One click opens the download page once.
    EXPECT_EQ(updates().downloadsOpened, 1);
}

}  // namespace
}  // namespace morvanta
