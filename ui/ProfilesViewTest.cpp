#include <QAccessible>
#include <QFont>
#include <QFontMetricsF>
#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/presentation/ProfilesPresentation.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/LaunchableProfile.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

AppProfile codexProfile(std::string name, std::uint64_t n, std::string bundlePath = "/Applications/Codex.app") {
    AppProfile profile = testing::namedProfile(std::move(name), n);
    profile.application.displayName = "Codex";
    profile.application.bundleIdentifier = std::string(CodexBundleInspector::expectedBundleIdentifier);
    profile.application.bundlePath = std::move(bundlePath);
    profile.adapterIdentifier = "codex";
    profile.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + n));
    return profile;
}

InstallationViewState codexInstallation(CodexCompatibilityStatus status) {
    CodexInstallation installation;
    installation.bundleIdentifier = std::string(CodexBundleInspector::expectedBundleIdentifier);
    installation.compatibilityStatus = status;
    return InstallationViewState::available(installation);
}

// The Profiles page over the real model (every service fails on an unplanned call; the
// page calls none until a button asks for it).
class ProfilesViewTest : public ::morvanta::testing::ModelWindowTest {
protected:
    explicit ProfilesViewTest(bool isDevelopmentStorage = false)
        : ModelWindowTest(isDevelopmentStorage) {
        window().load(QStringLiteral("ProfilesView { width: 1216; height: 900 }"));
        settle();
    }

    void list(std::vector<AppProfile> profiles) {
        AppModelAccess::publish(model().profiles, std::move(profiles));
        AppModelAccess::publish(model().catalogState, CatalogViewState::loaded());
        settle();
    }
    QQuickItem* find(const std::string& name) { return window().find(QString::fromStdString(name)); }
    bool shows(const std::string& name) {
        QQuickItem* item = find(name);
        return item != nullptr && item->isVisible();
    }
    bool enabled(const std::string& name) {
        QQuickItem* item = find(name);
        return item != nullptr && item->isEnabled();
    }
    // The texts shown below an item, in tree order.
    std::vector<std::string> textsOf(const std::string& name) {
        std::vector<std::string> result;
        QQuickItem* root = find(name);
        if (root == nullptr) {
            return result;
        }
        // Labels and the selectable values of inspector fields.
        const auto isText = [](QQuickItem* item) {
            const QString type = QString::fromLatin1(item->metaObject()->className());
            return type.startsWith(QLatin1String("QQuickText")) && !type.startsWith(QLatin1String("QQuickTextInput"));
        };
        for (QQuickItem* text : window().items(isText, root)) {
            if (text->isVisible()) {
                result.push_back(text->property("text").toString().toStdString());
            }
        }
        return result;
    }
    bool showsText(const std::string& name, const std::string& text) {
        const auto texts = textsOf(name);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::string card(const AppProfile& profile) { return profileCardIdentifier(profile.id); }
};

TEST_F(ProfilesViewTest, BeforeTheFirstLoadTheLoadingViewShowsNotTheEmptyState) {
    EXPECT_EQ(model().catalogState(), CatalogViewState::idle());
    EXPECT_TRUE(shows("profiles.loading"));
    EXPECT_FALSE(shows("profiles.empty"));
    EXPECT_FALSE(shows("profiles.list"));
    EXPECT_TRUE(enabled("profiles.refresh"));

    AppModelAccess::publish(model().catalogState, CatalogViewState::loaded());
    settle();
    EXPECT_TRUE(shows("profiles.empty"));
    EXPECT_FALSE(shows("profiles.loading"));
    EXPECT_TRUE(showsText("profiles.count.profiles", "0 profiles"));

    AppModelAccess::publish(model().catalogState, CatalogViewState::failed("The catalog is damaged."));
    settle();
    EXPECT_TRUE(shows("profiles.error"));
    EXPECT_TRUE(showsText("profiles.error", "Profiles could not be loaded"));
    EXPECT_TRUE(showsText("profiles.error", "The catalog is damaged."));
}

TEST_F(ProfilesViewTest, RefreshAndTheCompatibilityCheckWaitForLifecycleOperations) {
    list({codexProfile("Work", 1)});
    AppModelAccess::publish(model().installationState, codexInstallation(CodexCompatibilityStatus::unverifiedVersion));
    settle();
    EXPECT_TRUE(shows("profiles.list"));
    EXPECT_TRUE(enabled("profiles.refresh"));
    EXPECT_TRUE(enabled("compatibility.check"));

    AppModelAccess::lifecycleTokens(model()).insert_or_assign(testing::profileID(1), Uuid::random());
    AppModelAccess::publishEntry(model().profileLifecycleStates, testing::profileID(1),
                                 ProfileLifecycleViewState::launching());
    settle();
    EXPECT_FALSE(enabled("profiles.refresh"));
    EXPECT_FALSE(enabled("compatibility.check"));
    EXPECT_TRUE(shows("profiles.list"));

    // Refresh with profiles listed: the model keeps them while it reads the catalog, so the
    // list stays and Refresh stays enabled. (The read itself is left waiting.)
    AppModelAccess::lifecycleTokens(model()).clear();
    AppModelAccess::publishEntry(model().profileLifecycleStates, testing::profileID(1),
                                 ProfileLifecycleViewState::stopped());
    settle();
    ASSERT_TRUE(enabled("profiles.refresh"));
    window().click(find("profiles.refresh"));
    settleMainOnly();
    EXPECT_EQ(model().installationState(), InstallationViewState::loading());
    EXPECT_TRUE(shows("profiles.list"));
    EXPECT_FALSE(shows("profiles.loading"));
    EXPECT_TRUE(enabled("profiles.refresh"));

    // Without profiles the model shows the loading view meanwhile, and Refresh waits.
    AppModelAccess::publish(model().profiles, std::vector<AppProfile>{});
    settleMainOnly();
    ASSERT_TRUE(shows("profiles.empty"));
    window().click(find("profiles.refresh"));
    settleMainOnly();
    EXPECT_TRUE(shows("profiles.loading"));
    EXPECT_FALSE(enabled("profiles.refresh"));
}

TEST_F(ProfilesViewTest, CompatibilityNoticeOnlyForAnUnverifiedVersion) {
    for (const auto& state : {InstallationViewState::loading(), InstallationViewState::unavailable("x"),
                              codexInstallation(CodexCompatibilityStatus::verified),
                              codexInstallation(CodexCompatibilityStatus::locallyVerified)}) {
        AppModelAccess::publish(model().installationState, state);
        settle();
        EXPECT_FALSE(shows("compatibility.check"));
    }
    AppModelAccess::publish(model().compatibilityCheckState, CompatibilityCheckViewState::checking());
    AppModelAccess::publish(model().installationState, codexInstallation(CodexCompatibilityStatus::unverifiedVersion));
    settle();
    EXPECT_TRUE(shows("compatibility.check"));
    // Busy, enabled so that a focus on it stays.
    EXPECT_TRUE(enabled("compatibility.check"));
    EXPECT_TRUE(find("compatibility.check")->property("busy").toBool());
    EXPECT_TRUE(showsText("compatibility.check", "Checking…"));
}

// A card's Launch pressed from the keyboard keeps the focus while the profile launches (busy,
// taking no press) and hands it to the Stop that takes its place; the inspector's likewise.
TEST_F(ProfilesViewTest, LaunchKeepsTheFocusThroughTheLaunchAndHandsItToStop) {
    const AppProfile profile = codexProfile("Work", 1);
    list({profile});
    testing::makeLaunchable(model(), profile);
    ProfileRunMetadata run;
    run.profileID = profile.id;
    run.runID = Uuid::random();
    run.rootPID = 4321;
    for (const std::string& owner : {card(profile), std::string("profile.inspector")}) {
        SCOPED_TRACE(owner);
        model().selectedProfileID.set(profile.id);
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::stopped());
        settle();
        ASSERT_TRUE(enabled(owner + ".launch"));
        // The button the lifecycle control's loader holds.
        QQuickItem* launch = find(owner + ".launch")->childItems().value(0);
        ASSERT_NE(launch, nullptr);
        ASSERT_TRUE(testing::tabTo(window(), launch, /*backwards=*/false, /*limit=*/80));
        const auto focusedOn = [this](const std::string& name) {
            QQuickItem* focused = window().window().activeFocusItem();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(focused->isVisible());
            EXPECT_NE(testing::shownFocusRing(focused), nullptr);
            ASSERT_NE(focused->parentItem(), nullptr);
            EXPECT_EQ(focused->parentItem()->objectName().toStdString(), name);
        };

        // The press itself (the model's launch) is the model's tests'; here the states follow.
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::launching());
        settle();
        focusedOn("");
        QQuickItem* busy = window().window().activeFocusItem();
        ASSERT_NE(busy, nullptr);
        EXPECT_TRUE(busy->property("busy").toBool());
        // Busy, it takes no press.
        QTest::keyClick(&window().window(), Qt::Key_Return);
        settle();
        EXPECT_TRUE(AppModelAccess::lifecycleTokens(model()).empty());

        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::running(run));
        settle();
        focusedOn(owner + ".stop");
    }
}

// A launch that ends with no lifecycle button (the installation found unavailable: no retry,
// nothing running) leaves no busy button holding the focus: it goes, and hands the focus on to
// the card's settings button or the inspector's "Delete profile…", with the ring.
TEST_F(ProfilesViewTest, ALaunchEndingWithNoButtonHandsTheFocusOn) {
    const AppProfile profile = codexProfile("Work", 1);
    list({profile});
    testing::makeLaunchable(model(), profile);
    const struct {
        std::string owner;
        std::string takesTheFocus;
    } cases[] = {
        {card(profile), card(profile) + ".settings"},
        {"profile.inspector", "profile.delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        model().selectedProfileID.set(profile.id);
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::stopped());
        settle();
        QQuickItem* launch = find(c.owner + ".launch")->childItems().value(0);
        ASSERT_NE(launch, nullptr);
        ASSERT_TRUE(testing::tabTo(window(), launch, /*backwards=*/false, /*limit=*/80));

        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::launching());
        settle();
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id,
                                     ProfileLifecycleViewState::failed({"The installation changed.", std::nullopt,
                                                                        std::nullopt}));
        settle();
        QQuickItem* focused = window().window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), c.takesTheFocus);
        EXPECT_TRUE(focused->isVisible());
        EXPECT_NE(testing::shownFocusRing(focused), nullptr);
        EXPECT_FALSE(focused->property("busy").toBool());
        for (const char* action : {".launch", ".stop"}) {
            QQuickItem* button = find(c.owner + action);
            EXPECT_TRUE(button == nullptr || !button->isVisible()) << action << " still shown";
        }
    }
}

class DevelopmentProfilesViewTest : public ProfilesViewTest {
protected:
    DevelopmentProfilesViewTest() : ProfilesViewTest(/*isDevelopmentStorage=*/true) {}
};

TEST_F(DevelopmentProfilesViewTest, AllThreeNoticesInOrderAboveTheContent) {
    AppModelAccess::publish(model().catalogDurability, ProfileCatalogDurability::unconfirmed);
    AppModelAccess::publish(model().installationState, codexInstallation(CodexCompatibilityStatus::unverifiedVersion));
    AppModelAccess::publish(model().catalogState, CatalogViewState::failed("Damaged."));
    settle();
    // Layouts place what became visible when the window is drawn.
    (void)window().grab();
    std::vector<double> tops;
    for (const char* name : {"profiles.development-storage", "profiles.catalog-unconfirmed",
                             "profiles.compatibility-notice", "profiles.error"}) {
        SCOPED_TRACE(name);
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible());
        tops.push_back(item->mapToScene(QPointF(0, 0)).y());
    }
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end())) << ::testing::PrintToString(tops);
    EXPECT_TRUE(showsText("profiles.development-storage", temp.path().string()));
}

// The list keeps its boxes and its position while the page's other values change (a
// lifecycle operation in flight disables Refresh).
TEST_F(ProfilesViewTest, TheListKeepsItsPositionWhileThePageChanges) {
    std::vector<AppProfile> profiles;
    for (std::uint64_t n = 1; n <= 12; ++n) {
        profiles.push_back(codexProfile("Profile " + std::to_string(n), n, "/opt/Codex-" + std::to_string(n) + ".app"));
    }
    list(profiles);
    QQuickItem* groups = find("profiles.list");
    ASSERT_NE(groups, nullptr);
    groups->setProperty("contentY", 400);
    settle();
    // Boxes sort by path ("Codex-1", "Codex-10", ... "Codex-2"): the fifth, in view here.
    const QPointer<QQuickItem> shown = find(card(profiles[1]));
    ASSERT_FALSE(shown.isNull());
    const double y = shown->mapToScene(QPointF(0, 0)).y();

    AppModelAccess::lifecycleTokens(model()).insert_or_assign(profiles[0].id, Uuid::random());
    AppModelAccess::publishEntry(model().profileLifecycleStates, profiles[0].id, ProfileLifecycleViewState::launching());
    settle();
    ASSERT_FALSE(enabled("profiles.refresh"));
    EXPECT_EQ(groups->property("contentY").toDouble(), 400);
    ASSERT_FALSE(shown.isNull()) << "the card was built again";
    EXPECT_EQ(shown->mapToScene(QPointF(0, 0)).y(), y);
    AppModelAccess::lifecycleTokens(model()).clear();
}

TEST_F(ProfilesViewTest, OneBundleAtTwoPathsGivesTwoBoxesAndCountsTwice) {
    list({codexProfile("Work", 1), codexProfile("Home", 2), codexProfile("Beta", 3, "/opt/Codex.app")});
    EXPECT_TRUE(showsText("profiles.count.applications", "2 apps"));
    EXPECT_TRUE(showsText("profiles.count.profiles", "3 profiles"));
    EXPECT_TRUE(showsText("profiles.list", "2 profiles"));
    EXPECT_TRUE(showsText("profiles.list", "1 profile"));
    // Each card is shown once.
    int shownCards = 0;
    for (QQuickItem* item : window().items([](QQuickItem* each) { return each->isVisible(); })) {
        shownCards += item->objectName() == QString::fromStdString(card(codexProfile("Work", 1))) ? 1 : 0;
    }
    EXPECT_EQ(shownCards, 1);
}

// Each group builds its own cards only: as many cards as profiles, each in its group's box,
// and a profile that moves to another group leaves the first.
TEST_F(ProfilesViewTest, EachGroupBuildsOnlyItsOwnCards) {
    // Every card item built, shown or not.
    const auto cardsBuilt = [&] {
        return window()
            .items([](QQuickItem* each) {
                return QString::fromLatin1(each->metaObject()->className()).startsWith("ProfileCard_QMLTYPE");
            })
            .size();
    };
    std::vector<AppProfile> profiles{codexProfile("Work", 1), codexProfile("Home", 2),
                                     codexProfile("Beta", 3, "/opt/Codex.app")};
    list(profiles);
    EXPECT_EQ(cardsBuilt(), profiles.size());
    EXPECT_TRUE(showsText("profiles.list", "2 profiles"));

    std::vector<AppProfile> moved = profiles;
    moved[1].application.bundlePath = "/opt/Codex.app";
    moved.push_back(codexProfile("Spare", 4, "/srv/Codex.app"));
    list(moved);
    EXPECT_EQ(cardsBuilt(), moved.size());
    // Three boxes: the moved profile now counts in the second.
    EXPECT_TRUE(showsText("profiles.list", "1 profile"));
    EXPECT_TRUE(showsText("profiles.list", "2 profiles"));
    EXPECT_TRUE(showsText("profiles.count.applications", "3 apps"));
}

TEST_F(ProfilesViewTest, CardChipsFollowTheProfile) {
    AppProfile plain = codexProfile("Plain", 1);
    AppProfile vless = codexProfile("Tunnel", 2);
    vless.proxyConnectionID = Uuid::random();
    list({plain, vless});
    AppModelAccess::publishEntry(model().profileLifecycleStates, plain.id, ProfileLifecycleViewState::stopped());
    settle();
    // Without a connection: neither the VLESS chip nor the test button.
    EXPECT_FALSE(shows(card(plain) + ".proxy.test"));
    // A connection the library no longer holds, with no health yet: the bare name, blue.
    EXPECT_TRUE(shows(card(vless) + ".proxy.test"));
    EXPECT_TRUE(showsText(card(vless), "Missing connection"));
    EXPECT_TRUE(showsText(card(vless), "Profile data pending"));
    // Not running: nothing observed yet on its connection; the system route cannot be.
    EXPECT_TRUE(shows(card(vless) + ".traffic.not-observed"));
    EXPECT_TRUE(shows(card(plain) + ".traffic.unavailable"));

    AppModelAccess::publishEntry(model().profileLifecycleStates, vless.id, ProfileLifecycleViewState::launching());
    AppModelAccess::publishEntry(model().profileProxyHealth, vless.id,
                                 ProfileProxyHealth::available("203.0.113.1", std::chrono::system_clock::now()));
    settle();
    EXPECT_TRUE(showsText(card(vless), "Connecting · Missing connection"));

    // A stopped profile whose launch is blocked shows its launch button, disabled.
    EXPECT_TRUE(shows(card(plain) + ".launch"));
    EXPECT_FALSE(enabled(card(plain) + ".launch"));
    EXPECT_TRUE(shows(card(plain) + ".state.stopped"));
}

// Every chip text a card and the inspector can show takes its full width, in every language,
// on the narrowest page the window allows: each text inside its chip, and every chip and
// button inside the card, whose edge clips (a long state with its action once pushed the row,
// the action and the chips below past it).
TEST_F(ProfilesViewTest, EveryChipKeepsItsWholeTextOnTheNarrowestPageInEveryLanguage) {
    // The window's minimum width less the sidebar and its divider.
    window().window().resize(875, 900);
    window().load(QStringLiteral("ProfilesView { width: 875; height: 900 }"));
    settle();
    AppProfile profile = codexProfile("Research and development workstation", 1);
    profile.proxyConnectionID = Uuid::random();
    list({profile});
    model().selectedProfileID.set(profile.id);

    using State = ProfileLifecycleViewState;
    ProfileRunMetadata run;
    run.profileID = profile.id;
    run.rootPID = 4242;
    ProfileRunMetadata disconnected = run;
    disconnected.vlessHealth = VLESSRuntimeHealth::unavailable({});
    const auto failed = [&](std::optional<ProfileLifecycleRetry> retry) {
        return State::failed({"Failed.", retry, run});
    };
    const State states[] = {
        State::running(run), State::running(disconnected),
        State::restoredRunning(run, RestoredProxyStatus::notApplicable),
        State::restoredRunning(run, RestoredProxyStatus::available),
        State::restoredRunning(run, RestoredProxyStatus::unverified),
        State::restoredRunning(run, RestoredProxyStatus::unavailable),
        State::descendantsRunning(run), State::stopping(run), State::awaitingConfirmation(run),
        State::confirming(run), State::recoveryRequired("Check."), State::statusUnavailable("Unknown."),
        failed(std::nullopt), failed(ProfileLifecycleRetry::launch), failed(ProfileLifecycleRetry::stop),
        failed(ProfileLifecycleRetry::confirm), State::checking(), State::stopped(), State::launching(),
        State::recovering(),
    };
    const auto isChip = [](QQuickItem* item) {
        for (const QMetaObject* meta = item->metaObject(); meta != nullptr; meta = meta->superClass()) {
            if (QString::fromLatin1(meta->className()).startsWith(QLatin1String("StatusChip_QMLTYPE"))) {
                return item->isVisible();
            }
        }
        return false;
    };
    for (const char* language : {"en", "ru", "zh-Hans"}) {
        window().language().select(language);
        for (const State& state : states) {
            AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, state);
            settle();
            (void)window().grab();
            QQuickItem* cardItem = find(card(profile));
            ASSERT_NE(cardItem, nullptr);
            const auto chips = window().items(isChip);
            ASSERT_GE(chips.size(), 6U);
            for (QQuickItem* chip : chips) {
                // The chip's row: its symbol, then its text.
                QQuickItem* row = chip->childItems().front();
                QQuickItem* text = row->childItems().back();
                const QString shown = text->property("text").toString();
                SCOPED_TRACE(std::string(language) + ": " + shown.toStdString());
                EXPECT_LE(row->x() + text->x() + text->implicitWidth(), chip->width() - 8.5);
            }
            std::vector<QQuickItem*> onCard = window().items(isChip, cardItem);
            for (QQuickItem* button : window().items(
                     [](QQuickItem* item) { return item->inherits("QQuickAbstractButton") && item->isVisible(); },
                     cardItem)) {
                onCard.push_back(button);
            }
            for (QQuickItem* item : onCard) {
                SCOPED_TRACE(std::string(language) + ": " + item->property("text").toString().toStdString());
                const QRectF area = item->mapRectToItem(cardItem, QRectF(0, 0, item->width(), item->height()));
                EXPECT_LE(area.right(), cardItem->width() - 16 + 0.5);
                EXPECT_LE(area.bottom(), cardItem->height() - 16 + 0.5);
            }
        }
    }
}

TEST_F(ProfilesViewTest, ATestOfTheConnectionStartedElsewhereShowsOnEveryCardUsingIt) {
    const Uuid connection = Uuid::random();
    AppProfile first = codexProfile("First", 1);
    AppProfile second = codexProfile("Second", 2);
    AppProfile other = codexProfile("Other", 3);
    first.proxyConnectionID = connection;
    second.proxyConnectionID = connection;
    other.proxyConnectionID = Uuid::random();
    list({first, second, other});
    AppModelAccess::publish(model().testingProxyConnectionID, std::optional<Uuid>(connection));
    settle();
    for (const AppProfile& profile : {first, second}) {
        EXPECT_TRUE(showsText(card(profile) + ".proxy.test", "Checking…"));
        EXPECT_FALSE(enabled(card(profile) + ".proxy.test"));
    }
    EXPECT_TRUE(showsText(card(other) + ".proxy.test", "Test connection"));
    EXPECT_TRUE(enabled(card(other) + ".proxy.test"));
    // A screen reader reads the button by what it shows.
    for (const auto& [profile, text] : {std::pair{first, "Checking…"}, std::pair{other, "Test connection"}}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(find(card(profile) + ".proxy.test"));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), text);
    }
}

TEST_F(ProfilesViewTest, ChipsAndEmptyAreaSelectButTheThreeButtonsDoNot) {
    AppProfile profile = codexProfile("Work", 1);
    profile.proxyConnectionID = Uuid::random();
    AppProfile other = codexProfile("Other", 2);
    list({profile, other});
    AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::stopped());
    const auto selectedAfterClicking = [&](const std::string& name) {
        model().selectedProfileID.set(other.id);
        settle();
        window().click(find(name));
        settle();
        return model().selectedProfileID() == profile.id;
    };
    EXPECT_TRUE(selectedAfterClicking(card(profile)));
    EXPECT_TRUE(selectedAfterClicking(card(profile) + ".state.stopped"));
    EXPECT_TRUE(selectedAfterClicking(card(profile) + ".traffic.not-observed"));
    EXPECT_FALSE(selectedAfterClicking(card(profile) + ".proxy.test"));
    EXPECT_FALSE(selectedAfterClicking(card(profile) + ".settings"));
    // The gear opened the settings sheet.
    EXPECT_TRUE(model().profileSettingsDraft());
    model().cancelProfileSettings();

    // A disabled button has no action: a press on it neither runs nor selects. The launch
    // is blocked (no installation), and the connection is under test elsewhere.
    AppModelAccess::publish(model().testingProxyConnectionID, profile.proxyConnectionID);
    settle();
    for (const std::string& name : {card(profile) + ".launch", card(profile) + ".proxy.test"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shows(name));
        ASSERT_FALSE(enabled(name));
        EXPECT_FALSE(selectedAfterClicking(name));
    }
    EXPECT_TRUE(AppModelAccess::lifecycleTokens(model()).empty());
    EXPECT_EQ(model().lifecycleState(profile), ProfileLifecycleViewState::stopped());
}

// Every card is a stop of Tab, ringed whole, that Return, keypad Enter or Space selects (the
// other card's selection goes), keeping the focus on it; the inspector follows with the
// card's Delete, and a screen reader hears which card is selected.
TEST_F(ProfilesViewTest, EveryCardIsSelectedFromTheKeyboardAndTheInspectorFollows) {
    // The whole page in the window, so no ring is cut off by the window's edge.
    window().window().resize(1216, 900);
    AppProfile second = codexProfile("Second", 2);
    second.application.bundlePath = "/Applications/Other.app";
    second.application.displayName = "Other";
    const std::vector<AppProfile> profiles = {codexProfile("First", 1), second, codexProfile("Third", 3)};
    list(profiles);
    for (const AppProfile& profile : profiles) {
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::stopped());
    }
    settle();
    const auto checkedAndNamed = [&](const AppProfile& profile) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(find(card(profile) + ".select"));
        EXPECT_NE(accessible, nullptr);
        if (accessible == nullptr) {
            return false;
        }
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), profile.name);
        EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
        EXPECT_TRUE(accessible->state().focusable);
        return static_cast<bool>(accessible->state().checked);
    };
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
                {"Space", Qt::Key_Space, Qt::NoModifier}};
    // Backwards too: from the last card to the first.
    for (const bool backwards : {false, true}) {
        model().selectedProfileID.set(std::nullopt);
        settle();
        for (std::size_t at = 0; at < profiles.size(); ++at) {
            const AppProfile& profile = profiles[backwards ? profiles.size() - 1 - at : at];
            const auto& key = keys[at];
            SCOPED_TRACE(profile.name + ", " + key.name + (backwards ? ", backwards" : ""));
            QQuickItem* stop = find(card(profile) + ".select");
            ASSERT_NE(stop, nullptr);
            ASSERT_TRUE(testing::tabTo(window(), stop, backwards, /*limit=*/80));
            QQuickItem* ring = testing::shownFocusRing(stop);
            ASSERT_NE(ring, nullptr);
            EXPECT_FALSE(testing::isCutOff(ring));
            EXPECT_FALSE(checkedAndNamed(profile));

            QTest::keyClick(&window().window(), key.key, key.modifiers);
            settle();
            EXPECT_EQ(model().selectedProfileID(), profile.id);
            EXPECT_TRUE(showsText("profile.inspector.name", profile.name));
            EXPECT_TRUE(shows("profile.delete"));
            EXPECT_TRUE(enabled("profile.delete"));
            EXPECT_TRUE(stop->hasActiveFocus());
            EXPECT_NE(testing::shownFocusRing(stop), nullptr);
            for (const AppProfile& each : profiles) {
                EXPECT_EQ(checkedAndNamed(each), each.id == profile.id) << each.name;
            }
            // Pressed again, it stays selected.
            QTest::keyClick(&window().window(), Qt::Key_Space);
            settle();
            EXPECT_EQ(model().selectedProfileID(), profile.id);
            EXPECT_TRUE(checkedAndNamed(profile));
        }
    }
}

// Every action a screen reader can take on a card (its Press, the radio button's own Toggle)
// selects the card's profile through the model, as Space does: one card reads checked, the
// model's selection, and the inspector and its Delete follow. On the selected card it stays so.
TEST_F(ProfilesViewTest, EveryActionOfAScreenReaderSelectsACardThroughTheModel) {
    const std::vector<AppProfile> profiles = {codexProfile("First", 1), codexProfile("Second", 2)};
    list(profiles);
    for (const AppProfile& profile : profiles) {
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::stopped());
    }
    settle();
    const AppProfile& other = profiles[0];
    const AppProfile& chosen = profiles[1];
    const auto accessibleOf = [&](const std::string& name) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(find(name));
        EXPECT_NE(accessible, nullptr) << name;
        return accessible;
    };
    QAccessibleInterface* accessible = accessibleOf(card(chosen) + ".select");
    ASSERT_NE(accessible, nullptr);
    QStringList actions = accessible->actionInterface()->actionNames();
    actions.removeDuplicates();
    actions.removeAll(QAccessibleActionInterface::setFocusAction());
    ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction()));

    for (const QString& action : actions) {
        model().selectedProfileID.set(other.id);
        settle();
        for (const char* when : {"unselected", "selected"}) {
            SCOPED_TRACE(action.toStdString() + " on the " + when + " card");
            accessibleOf(card(chosen) + ".select")->actionInterface()->doAction(action);
            settle();
            EXPECT_EQ(model().selectedProfileID(), chosen.id);
            for (const AppProfile& each : profiles) {
                EXPECT_EQ(static_cast<bool>(accessibleOf(card(each) + ".select")->state().checked),
                          each.id == chosen.id)
                    << each.name;
            }
            EXPECT_TRUE(showsText("profile.inspector.name", chosen.name));
        }
        QAccessibleInterface* deleteButton = accessibleOf("profile.delete");
        ASSERT_NE(deleteButton, nullptr);
        deleteButton->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
        ASSERT_TRUE(model().profileDeletionRequest().has_value());
        EXPECT_EQ(model().profileDeletionRequest()->profileID, chosen.id);
        model().cancelProfileDeletion();
        settle();
    }
}

TEST_F(ProfilesViewTest, InspectorWithoutSelectionShowsOnlyTheEmptyBlock) {
    list({codexProfile("Work", 1)});
    AppModelAccess::publishEntry(model().profileLifecycleStates, testing::profileID(1),
                                 ProfileLifecycleViewState::stopped());
    settle();
    EXPECT_TRUE(shows("profile.inspector.empty"));
    EXPECT_EQ(find("profile.reveal-data"), nullptr);
    EXPECT_EQ(find("profile.inspector.state.stopped"), nullptr);
}

TEST_F(ProfilesViewTest, InspectorShowsHealthAndTestOnlyForAProxiedRoute) {
    AppProfile system = codexProfile("System", 1);
    AppProfile manual = codexProfile("Manual", 2);
    manual.proxy = ProfileProxyConfiguration(ProfileProxyScheme::socks5, "::1", 1080);
    list({system, manual});

    model().selectedProfileID.set(system.id);
    settle();
    EXPECT_FALSE(shows("profile.inspector.empty"));
    EXPECT_TRUE(showsText("profile.inspector.route", "System route"));
    EXPECT_FALSE(shows("profile.inspector.proxy.test"));
    EXPECT_FALSE(shows("profile.inspector.proxy.health"));

    model().selectedProfileID.set(manual.id);
    settle();
    EXPECT_TRUE(showsText("profile.inspector.route", "SOCKS5 proxy · [::1]:1080"));
    EXPECT_TRUE(shows("profile.inspector.proxy.test"));
    EXPECT_TRUE(showsText("profile.inspector.proxy.health", "Not tested"));
    EXPECT_TRUE(enabled("profile.inspector.proxy.test"));

    // A library connection under test: disabled, label unchanged, nothing spinning.
    AppModelAccess::publish(model().testingProxyConnectionID, std::optional<Uuid>(Uuid::random()));
    settle();
    EXPECT_FALSE(enabled("profile.inspector.proxy.test"));
    EXPECT_TRUE(showsText("profile.inspector.proxy.test", "Test connection"));
    EXPECT_FALSE(find("profile.inspector.proxy.test")->property("busy").toBool());

    // This profile under test: busy, as every button whose work runs, with "Checking…".
    AppModelAccess::publish(model().testingProxyConnectionID, std::optional<Uuid>());
    AppModelAccess::publish(model().testingProfileProxyID, std::optional<Uuid>(manual.id));
    settle();
    EXPECT_FALSE(enabled("profile.inspector.proxy.test"));
    EXPECT_TRUE(showsText("profile.inspector.proxy.test", "Checking…"));
    EXPECT_TRUE(find("profile.inspector.proxy.test")->property("busy").toBool());
}

// The inspector's header on the narrowest page: a name wraps only at its spaces, on two lines
// at most; the state chip stays beside it while it fits there so, and moves under it
// otherwise. Only a single word wider than the whole column may break (and Chinese, between
// any two characters).
TEST_F(ProfilesViewTest, TheInspectorsHeaderWrapsANameOnlyBetweenWords) {
    window().window().resize(875, 900);
    window().load(QStringLiteral("ProfilesView { width: 875; height: 900 }"));
    settle();
    struct Case {
        const char* name;
        std::optional<bool> chipBeside;  // in every language and state below, where known
        bool wrapsAnywhere;
    };
    const Case cases[] = {
        {"Work", true, false},
        {"Исследовательская лаборатория", false, false},
        {"Исследовательская лаборатория вычислительных систем и сетей связи", false, false},
        {"Research and development workstation", std::nullopt, false},
        {"研究与开发工作站", std::nullopt, true},
        {"Исследовательскаялабораториявычислительныхсистем", false, true},
    };
    ProfileRunMetadata run;
    run.rootPID = 4242;
    using State = ProfileLifecycleViewState;
    const State states[] = {State::stopped(), State::running(run),
                            State::restoredRunning(run, RestoredProxyStatus::unverified)};
    std::uint64_t number = 0;
    for (const Case& each : cases) {
        AppProfile profile = codexProfile(each.name, ++number);
        list({profile});
        model().selectedProfileID.set(profile.id);
        for (const char* language : {"en", "ru", "zh-Hans"}) {
            window().language().select(language);
            for (const State& state : states) {
                AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, state);
                settle();
                (void)window().grab();
                SCOPED_TRACE(std::string(language) + ", " + std::string(lifecycleStateIdentifier(state)) + ": " +
                             each.name);
                QQuickItem* name = find("profile.inspector.name");
                QQuickItem* chip = find("profile.inspector.state." + std::string(lifecycleStateIdentifier(state)));
                ASSERT_NE(name, nullptr);
                ASSERT_NE(chip, nullptr);
                EXPECT_LE(name->property("lineCount").toInt(), 2);
                EXPECT_LE(name->property("contentWidth").toDouble(), name->width() + 0.5);
                if (!each.wrapsAnywhere) {
                    const QFontMetricsF metrics(name->property("font").value<QFont>());
                    for (const QString& word : QString::fromUtf8(each.name).split(QLatin1Char(' '))) {
                        EXPECT_LE(metrics.horizontalAdvance(word), name->width() + 0.5) << word.toStdString();
                    }
                }
                const QRectF nameArea = name->mapRectToScene(QRectF(0, 0, name->width(), name->height()));
                const QRectF chipArea = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
                EXPECT_FALSE(nameArea.intersects(chipArea));
                if (each.chipBeside) {
                    EXPECT_EQ(chipArea.left() >= nameArea.right(), *each.chipBeside);
                }
                if (chipArea.left() < nameArea.right()) {
                    EXPECT_GE(chipArea.top(), nameArea.bottom());
                }
                // Inside the inspector's padding.
                EXPECT_LE(chipArea.right(), 875 - 22 + 0.5);
            }
        }
    }
}

// A ZCode profile whose saved connection was deleted and whose launch the proxy refused: the
// card and the inspector word the missing connection in the language and name ZCode, never
// Codex, and offer no configuration file, which ZCode has none of.
TEST_F(ProfilesViewTest, AnotherApplicationsProfileReadsItsOwnWordsInEveryLanguage) {
    AppProfile zcode = testing::namedProfile("Night", 1);
    zcode.application.displayName = "ZCode";
    zcode.application.bundleIdentifier = "dev.zcode.app";
    zcode.application.bundlePath = "/Applications/ZCode.app";
    zcode.adapterIdentifier = "com.morvanta.adapter.zcode";
    zcode.proxyConnectionID = Uuid::random();
    list({zcode});
    model().selectedProfileID.set(zcode.id);
    const std::string refused = MorvantaCoreError::proxyPreflightFailed().errorDescription();
    AppModelAccess::publishEntry(model().profileLifecycleStates, zcode.id,
                                 ProfileLifecycleViewState::failed({refused, ProfileLifecycleRetry::launch, {}}));
    AppModelAccess::publishEntry(model().profileLifecycleMessages, zcode.id, refused);
    AppModelAccess::publishEntry(model().profileProxyHealth, zcode.id,
                                 ProfileProxyHealth::unavailable(
                                     MorvantaCoreError::proxyDisconnected().errorDescription(),
                                     std::chrono::system_clock::now()));
    struct Case {
        const char* language;
        std::string chip;
        std::string route;
        std::string refusal;
        std::string lost;
    };
    const Case cases[] = {
        {"en", "Missing connection · unavailable", "VLESS · Missing connection",
         "The proxy connection could not be verified. ZCode was not launched.",
         "Proxy disconnected. The managed ZCode profile is being stopped."},
        {"ru", "Подключение отсутствует · недоступно", "VLESS · Подключение отсутствует",
         "Не удалось проверить прокси-подключение. ZCode не запущен.",
         "Прокси отключён. Управляемый профиль ZCode останавливается."},
        {"zh-Hans", "连接缺失 · 不可用", "VLESS · 连接缺失", "无法验证代理连接。ZCode 未启动。",
         "代理已断开。正在停止受管的 ZCode 配置。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        window().language().select(c.language);
        settle();
        EXPECT_TRUE(showsText(card(zcode), c.chip));
        EXPECT_TRUE(showsText("profile.inspector.route", c.route));
        EXPECT_TRUE(showsText("profile.inspector.lifecycle", c.refusal));
        EXPECT_TRUE(showsText("profile.inspector.proxy.health", c.lost));
        const bool english = std::string(c.language) == "en";
        for (const std::string& name : {card(zcode), std::string("profile.inspector.route"),
                                        std::string("profile.inspector.lifecycle"),
                                        std::string("profile.inspector.proxy.health")}) {
            for (const std::string& text : textsOf(name)) {
                EXPECT_EQ(text.find("Codex"), std::string::npos) << text;
                EXPECT_TRUE(english || text.find("Missing connection") == std::string::npos) << text;
            }
        }
    }
    EXPECT_FALSE(shows("profile.reveal-config"));
    EXPECT_TRUE(shows("profile.reveal-data"));

    // A Codex profile has its configuration file to show.
    AppProfile codex = codexProfile("Work", 2);
    codex.adapterIdentifier = "com.morvanta.adapter.codex";
    list({zcode, codex});
    model().selectedProfileID.set(codex.id);
    settle();
    EXPECT_TRUE(shows("profile.reveal-config"));
}

// The main window's page is built afresh at every page change: each diagnostic row of the
// inspector takes the height of its wrapped title and detail, so no row is drawn over the
// next, in every language, before and after a visit to Settings.
// Layouts size wrapped texts in several passes; a text they once made narrower could keep
// the height of its wrapped lines and be drawn over the next row. Which widths pass by
// depends on the texts and the font, so the details grow word by word in every language and
// beside every status (one case each: a case's page changes take minutes on a busy machine).
class DiagnosticRowsTest
    : public ProfilesViewTest,
      public ::testing::WithParamInterface<std::tuple<const char*, DiagnosticStatus>> {};

TEST_P(DiagnosticRowsTest, TakeTheHeightOfTheirWrappedTextAfterAPageChange) {
    const auto [language, status] = GetParam();
    QQuickWindow* main = window().showMainWindow(QStringLiteral("MorvantaRootView { anchors.fill: parent }"));
    ASSERT_NE(main, nullptr);
    AppProfile profile = codexProfile("Work", 1);
    list({profile});
    model().selectedProfileID.set(profile.id);
    model().section.set(AppSection::profiles);
    settle();

    bool wrapped = false;
    const auto expectRowsApart = [this, main, &wrapped](const std::string& when) {
        SCOPED_TRACE(when);
        std::vector<QQuickItem*> rows = window().items([](QQuickItem* item) {
            return item->isVisible() && item->objectName().startsWith(QLatin1String("diagnostic."));
        }, main->contentItem());
        ASSERT_EQ(rows.size(), 4U);
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
        });
        // No text of the inspector is drawn over another.
        QQuickItem* inspector = window().find(QStringLiteral("profile.inspector.empty"))->parentItem();
        std::vector<std::pair<QRectF, QString>> drawn;
        for (QQuickItem* text : window().texts(inspector)) {
            const QString shown = text->property("text").toString();
            if (!text->isVisible() || text->opacity() == 0 || shown.isEmpty()) {
                continue;
            }
            const double width = std::min(text->width(), text->property("contentWidth").toDouble());
            const int alignment = text->property("horizontalAlignment").toInt();
            const double x = alignment == Qt::AlignRight     ? text->width() - width
                             : alignment == Qt::AlignHCenter ? (text->width() - width) / 2
                                                             : 0;
            const QRectF area = text->mapRectToScene(QRectF(x, 0, width, text->property("contentHeight").toDouble()));
            for (const auto& [other, otherText] : drawn) {
                EXPECT_FALSE(area.adjusted(0.5, 0.5, -0.5, -0.5).intersects(other))
                    << shown.toStdString() << " over " << otherText.toStdString();
            }
            drawn.emplace_back(area.adjusted(0.5, 0.5, -0.5, -0.5), shown);
        }
        double previousBottom = -1;
        for (QQuickItem* row : rows) {
            const QRectF area = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            EXPECT_GE(area.top() + 0.5, previousBottom) << row->objectName().toStdString();
            previousBottom = area.bottom();
            // Every line of its texts lies inside the row.
            for (QQuickItem* text : window().texts(row)) {
                if (!text->isVisible()) {
                    continue;
                }
                const QRectF shown = text->mapRectToScene(
                    QRectF(0, 0, text->width(), std::max(text->height(), text->property("contentHeight").toDouble())));
                EXPECT_LE(shown.bottom(), area.bottom() + 0.5) << text->property("text").toString().toStdString();
                wrapped = wrapped || text->property("lineCount").toInt() > 1;
            }
        }
    };
    const auto check = [](const char* identifier, DiagnosticStatus result, std::string detail) {
        return DiagnosticCheck{identifier, result, "/base/x", std::move(detail)};
    };
    // A profile never launched, as the diagnostics describe it, with details of every length.
    const std::string words = "Not created yet: the folder is made by the first launch of this profile, "
                              "then checked again at every refresh of the page";
    model().section.set(AppSection::settings);
    settle();
    window().language().select(language);
    settle();
    // The status has a word of its own width beside the title.
    for (std::size_t end = words.find(' '); end != std::string::npos; end = words.find(' ', end + 1)) {
        ProfileDiagnosticsReport report{profile.id, {}};
        report.checks = {
            check("profileDirectories", status, "All managed directories are private"),
            check("codexHome", status, words.substr(0, end)),
            check("browserLock", DiagnosticStatus::pending, "No Chromium singleton artifacts yet"),
            check("codexIPC", status, words.substr(0, end)),
        };
        AppModelAccess::publishEntry(model().profileDiagnostics, profile.id, report);
        model().section.set(AppSection::settings);
        settle();
        model().section.set(AppSection::profiles);
        settle();
        expectRowsApart("detail of " + std::to_string(end) + " characters");
    }
    // The page open, the model publishes the inspector again: the rows are built anew.
    ProfileDiagnosticsReport report{profile.id, {}};
    report.checks = {
        check("profileDirectories", DiagnosticStatus::fail, "A managed path is missing or unsafe"),
        check("codexHome", DiagnosticStatus::pending, "Not created yet"),
        check("browserLock", DiagnosticStatus::fail, "Present: SingletonLock, SingletonCookie, SingletonSocket"),
        check("codexIPC", DiagnosticStatus::fail,
              "Path exists but is not a Unix socket: /home/somebody/.local/share/morvanta/Profiles/"
              "1f0e7a4c-9b2d-4e6f-8a1b-2c3d4e5f6a7b/home/.codex/ipc/ipc.sock"),
    };
    AppModelAccess::publishEntry(model().profileDiagnostics, profile.id, report);
    settle();
    expectRowsApart("republished");
    EXPECT_TRUE(wrapped) << "no detail long enough to wrap";
}

INSTANTIATE_TEST_SUITE_P(
    ProfilesViewTest, DiagnosticRowsTest,
    ::testing::Combine(::testing::Values("en", "ru", "zh-Hans"), ::testing::ValuesIn(kDiagnosticStatusAllCases)),
    [](const ::testing::TestParamInfo<DiagnosticRowsTest::ParamType>& tested) {
        std::string name = std::string(std::get<0>(tested.param)) + "_" +
                           std::string(kDiagnosticStatusTable.toRaw(std::get<1>(tested.param)));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(ProfilesViewTest, InspectorLifecycleDetailsAndControl) {
    AppProfile profile = codexProfile("Work", 1);
    list({profile});
    model().selectedProfileID.set(profile.id);
    ProfileRunMetadata run;
    run.profileID = profile.id;
    run.runID = Uuid::random();
    run.rootPID = 4321;
    run.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    run.logURL = "/tmp/launch.jsonl";
    AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id,
                                 ProfileLifecycleViewState::running(run));
    settle();
    EXPECT_TRUE(showsText("profile.inspector.lifecycle", "4321"));
    EXPECT_TRUE(showsText("profile.inspector.lifecycle", run.runID.lowerString().substr(0, 8)));
    EXPECT_TRUE(shows("profile.inspector.stop"));
    EXPECT_TRUE(enabled("profile.inspector.stop"));
    EXPECT_FALSE(enabled("profile.delete"));

    AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::launching());
    settle();
    EXPECT_TRUE(shows("profile.inspector.progress"));
    EXPECT_FALSE(shows("profile.inspector.stop"));

    // A stopped profile may be deleted; the folder buttons call the model.
    AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, ProfileLifecycleViewState::stopped());
    settle();
    EXPECT_TRUE(enabled("profile.delete"));

    // So may one whose launch failed with nothing running; a failed stop keeps its run.
    const struct {
        const char* name;
        ProfileLifecycleViewState state;
        bool deletable;
    } failures[] = {
        {"a failed launch with a retry",
         ProfileLifecycleViewState::failed({"The embedded Xray helper is missing or unsafe.",
                                            ProfileLifecycleRetry::launch, std::nullopt}),
         true},
        {"a failed launch without a retry",
         ProfileLifecycleViewState::failed({"The Codex installation changed after the launch plan was created.",
                                            std::nullopt, std::nullopt}),
         true},
        {"a failed stop",
         ProfileLifecycleViewState::failed({"The stop timed out.", ProfileLifecycleRetry::stop, run}), false},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        AppModelAccess::publishEntry(model().profileLifecycleStates, profile.id, failure.state);
        settle();
        EXPECT_EQ(enabled("profile.delete"), failure.deletable);
    }
}

}  // namespace
}  // namespace morvanta
