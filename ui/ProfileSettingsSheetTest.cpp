#include <QAccessible>
#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "testing/app/AppModelAccess.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/app/ProfileWorkflowWorld.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::ModelWindow;
using testing::ProfileWorkflowWorld;
using testing::QmlHarness;

const Uuid kProfileID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
constexpr char kMask[] = "••••••••";
const QString kNotEditable = QStringLiteral("Stop this profile before changing its settings.");
const QString kChecking =
    QStringLiteral("Morvanta is checking whether this profile has an active managed application run.");
const QString kRecovery = QStringLiteral("Saved runtime evidence must be checked before this profile can launch again.");

// The sheet over the real model and a real catalog: "Work" is stored with two variables,
// loaded, stopped, and its settings are open.
class ProfileSettingsSheetTest : public ::testing::Test {
protected:
    ProfileSettingsSheetTest() {
        work = world.store(kProfileID, "Work", 1h, std::nullopt, {{"A", "1"}, {"B", "2"}});
        world.start(model().load());
        settle();
        // A save asks for the live status first: the profile has no run.
        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        window().window().resize(760, 700);
        model().beginProfileSettings(work);
        settle();
        window().load(QStringLiteral("ProfileSettingsSheet { width: 760; height: 700 }"));
        settle();
    }

    AppModel& model() { return *world.model; }
    QmlHarness& window() { return bench.window(); }
    void settle() { bench.settle(); }
    QQuickItem* find(const std::string& name) { return window().find(QString::fromStdString(name)); }
    const ProfileDraft& draft() { return *model().profileSettingsDraft(); }
    std::string replaceButton(std::size_t row) {
        return "profile.settings.environment.replace." + draft().environmentVariables.at(row).id.upperString();
    }
    // How many visible items show `text`.
    int showing(const QString& text) {
        int count = 0;
        for (QQuickItem* item : window().texts()) {
            count += item->isVisible() && item->property("text").toString() == text ? 1 : 0;
        }
        return count;
    }
    // The visible text fields, in tree order (name, value, ...; then the arguments).
    std::vector<QQuickItem*> fields() {
        return window().items([](QQuickItem* item) {
            return item->isVisible() && item->inherits("QQuickTextField");
        });
    }
    QQuickItem* fieldShowing(const QString& text) {
        for (QQuickItem* field : fields()) {
            if (field->property("text").toString() == text) {
                return field;
            }
        }
        return nullptr;
    }
    void retype(QQuickItem* field, const QString& text) {
        window().click(field);
        QTest::keySequence(&window().window(), QKeySequence::SelectAll);
        window().typeText(text);
        settle();
    }
    void save() {
        window().click(find("profile.settings.save"));
        settle();
    }
    std::vector<ProfileEnvironmentVariable> storedVariables() { return world.stored().at(0).environmentVariables; }

    ProfileWorkflowWorld world;
    ModelWindow bench{world.harness, *world.model};
    AppProfile work;
};

// Tab walks every control of the sheet (the name, the swatches, the variables' rows, the
// route, the footer), each drawing the focus ring whole even where the sheet has to scroll to
// it; a click into a field rings none.
TEST_F(ProfileSettingsSheetTest, TabRingsEveryControlAndAClickRingsNone) {
    const auto stops = ::morvanta::testing::walkWithTab(window());
    EXPECT_TRUE(::morvanta::testing::everyStopDrawsItsRingWhole(stops));
    EXPECT_TRUE(::morvanta::testing::everyStopIsNamed(stops));
    std::vector<QQuickItem*> reached;
    for (const auto& stop : stops) {
        reached.push_back(stop.item);
    }
    for (const char* name : {"profile.settings.save", "profile.settings.cancel"}) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), find(name)), reached.end()) << name;
    }
    for (QQuickItem* field : fields()) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), field), reached.end());
    }

    window().click(fieldShowing("A"));
    EXPECT_TRUE(fieldShowing("A")->hasActiveFocus());
    EXPECT_TRUE(::morvanta::testing::shownFocusRings(window()).empty());
}

// Save pressed from the keyboard keeps the focus, with its ring, through a save the live status
// refuses: the draft stays, and so does the user's place in the sheet.
TEST_F(ProfileSettingsSheetTest, SaveFromTheKeyboardKeepsTheFocusThroughARefusedSave) {
    world.lifecycle->failStatus(kProfileID, MorvantaCoreError::profileUpdateBlocked(kProfileID));
    retype(fieldShowing("Work"), "Research");
    QQuickItem* save = find("profile.settings.save");
    ASSERT_TRUE(::morvanta::testing::tabTo(window(), save, /*backwards=*/false, /*limit=*/80));
    QTest::keyClick(&window().window(), Qt::Key_Return);
    settle();
    EXPECT_NE(model().actionError(), std::nullopt);
    ASSERT_TRUE(model().profileSettingsDraft().has_value());
    EXPECT_EQ(draft().name, "Research");
    EXPECT_EQ(world.stored().at(0).name, "Work");
    EXPECT_EQ(window().window().activeFocusItem(), save);
    EXPECT_NE(::morvanta::testing::shownFocusRing(save), nullptr);
}

TEST_F(ProfileSettingsSheetTest, StoredVariablesOpenMaskedAndAnUntouchedSaveKeepsThem) {
    ASSERT_EQ(draft().environmentVariables.size(), 2U);
    EXPECT_EQ(showing(kMask), 2);
    EXPECT_NE(fieldShowing("A"), nullptr);
    EXPECT_NE(fieldShowing("B"), nullptr);
    for (std::size_t row = 0; row < 2; ++row) {
        ASSERT_NE(find(replaceButton(row)), nullptr);
        EXPECT_TRUE(find(replaceButton(row))->isVisible());
    }
    // No stored value reaches any field.
    for (QQuickItem* field : fields()) {
        EXPECT_NE(field->property("text").toString(), "1");
        EXPECT_NE(field->property("text").toString(), "2");
    }
    EXPECT_EQ(find("profile.settings.save")->property("text").toString(), "Save changes");

    save();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(model().actionError(), std::nullopt);
    EXPECT_EQ(storedVariables(), (std::vector<ProfileEnvironmentVariable>{{"A", "1"}, {"B", "2"}}));
}

TEST_F(ProfileSettingsSheetTest, ReplaceShowsAnEmptySecureFieldAndOnlyASaveStoresTheNewValue) {
    window().click(find(replaceButton(0)));
    settle();
    EXPECT_EQ(draft().environmentVariables[0].preservedValue, std::nullopt);
    EXPECT_EQ(draft().environmentVariables[0].value, "");
    EXPECT_EQ(showing(kMask), 1);
    // The profile name, the row's name, then an empty secure field in place of the mask.
    const auto shown = fields();
    ASSERT_GE(shown.size(), 4U);
    EXPECT_EQ(shown[1]->property("text").toString(), "A");
    EXPECT_EQ(shown[2]->property("text").toString(), "");
    EXPECT_EQ(shown[2]->property("echoMode").toInt(), 2);  // TextInput.Password

    // Cancel: the stored value stays, and the sheet opens masked again.
    window().click(find("profile.settings.cancel"));
    settle();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(storedVariables(), (std::vector<ProfileEnvironmentVariable>{{"A", "1"}, {"B", "2"}}));
    model().beginProfileSettings(world.stored().at(0));
    settle();
    EXPECT_EQ(showing(kMask), 2);

    // Replace, type, save: the new value only for that row.
    window().click(find(replaceButton(1)));
    settle();
    ASSERT_EQ(fields().size(), 4U);
    retype(fields()[3], "fresh");
    EXPECT_EQ(draft().environmentVariables[1].value, "fresh");
    save();
    EXPECT_EQ(storedVariables(), (std::vector<ProfileEnvironmentVariable>{{"A", "1"}, {"B", "fresh"}}));
}

// Replaced by a click or from the keyboard, a row lays out again: its name, then its new value
// field beside it, then its remove button, none drawn over another.
TEST_F(ProfileSettingsSheetTest, AReplacedRowLaysItsFieldsOutSideBySide) {
    const auto area = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "keyboard" : "click");
        const std::size_t row = byKeyboard ? 1 : 0;
        const std::string id = draft().environmentVariables.at(row).id.upperString();
        QQuickItem* replace = find(replaceButton(row));
        ASSERT_NE(replace, nullptr);
        (void)window().grab();
        if (byKeyboard) {
            ASSERT_TRUE(::morvanta::testing::tabTo(window(), replace));
            QTest::keyClick(&window().window(), Qt::Key_Space);
            settle();
        } else {
            window().click(replace);
            settle();
        }
        ASSERT_EQ(draft().environmentVariables.at(row).preservedValue, std::nullopt);
        (void)window().grab();
        // The sheet names the row's buttons only; its fields are the row's two text fields.
        QQuickItem* remove = find("profile.settings.environment.remove." + id);
        ASSERT_NE(remove, nullptr);
        const auto rowFields = window().items([](QQuickItem* item) { return item->inherits("QQuickTextField"); },
                                              remove->parentItem());
        ASSERT_EQ(rowFields.size(), 2U);
        QQuickItem* name = rowFields[0];
        QQuickItem* value = rowFields[1];
        ASSERT_TRUE(value->isVisible());
        EXPECT_GT(value->width(), 0);
        EXPECT_LE(area(name).right(), area(value).left());
        EXPECT_LE(area(value).right(), area(remove).left());
        EXPECT_DOUBLE_EQ(area(name).top(), area(value).top());
        // The value field is where a click lands.
        window().click(value);
        EXPECT_TRUE(value->hasActiveFocus());
    }
}

TEST_F(ProfileSettingsSheetTest, RenamingAMaskedRowKeepsItsHiddenValueAndRemovingOneDropsIt) {
    QQuickItem* name = fieldShowing("A");
    ASSERT_NE(name, nullptr);
    retype(name, "RENAMED");
    EXPECT_EQ(draft().environmentVariables[0].name, "RENAMED");
    EXPECT_EQ(draft().environmentVariables[0].preservedValue, "1");
    EXPECT_EQ(showing(kMask), 2);
    EXPECT_TRUE(name->hasActiveFocus());

    // The second row's remove button, labelled with its name.
    const auto removes = window().items([](QQuickItem* item) {
        return item->isVisible() && item->property("symbol").toString() == "minus.circle";
    });
    ASSERT_GE(removes.size(), 2U);
    window().click(removes[1]);
    settle();
    ASSERT_EQ(draft().environmentVariables.size(), 1U);

    // Return in a field saves.
    window().click(name);
    QTest::keyClick(&window().window(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(storedVariables(), (std::vector<ProfileEnvironmentVariable>{{"RENAMED", "1"}}));
}

// Until the profile is known to be stopped, the panels and Save are disabled under a line that
// says why: a running profile is to be stopped, one where nothing runs is not: its status is
// still being read (the sheet opened before the first status read came back), or its saved
// evidence must be recovered first. A press of Save meanwhile, as assistive
// technology gives it (the toolkit tells it every control as enabled), saves nothing; once the
// profile is stopped the same sheet saves.
TEST_F(ProfileSettingsSheetTest, UntilTheProfileIsKnownStoppedThePanelsAreDisabledAndSayWhy) {
    QQuickItem* content = find("profile.settings.content");
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->isEnabled());
    EXPECT_EQ(showing(kNotEditable), 0);
    EXPECT_EQ(showing(kChecking), 0);
    const auto pressSave = [this] {
        QAccessible::queryAccessibleInterface(find("profile.settings.save"))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        settle();
    };

    struct Case {
        const char* name;
        ProfileLifecycleViewState state;
        QString says;
        QString saysNot;
    };
    for (const Case& c : {Case{"running", ProfileLifecycleViewState::running({}), kNotEditable, kChecking},
                          Case{"checking", ProfileLifecycleViewState::checking(), kChecking, kNotEditable},
                          // Nothing runs: the saved evidence is what holds it back.
                          Case{"recovery required",
                               ProfileLifecycleViewState::recoveryRequired("Profile Work requires recovery before launch."),
                               kRecovery, kNotEditable}}) {
        SCOPED_TRACE(c.name);
        AppModelAccess::publishEntry(model().profileLifecycleStates, kProfileID, c.state);
        settle();
        EXPECT_FALSE(content->isEnabled());
        EXPECT_EQ(showing(c.says), 1);
        EXPECT_EQ(showing(c.saysNot), 0);
        for (const char* control : {"profile.settings.name", "profile.settings.environment.import",
                                    "profile.settings.environment.add", "profile.settings.arguments.add",
                                    "profile.settings.network-route"}) {
            SCOPED_TRACE(control);
            ASSERT_NE(find(control), nullptr);
            EXPECT_FALSE(find(control)->isEnabled());
        }
        EXPECT_FALSE(find(replaceButton(0))->isEnabled());
        EXPECT_FALSE(find("profile.settings.save")->isEnabled());
        EXPECT_TRUE(find("profile.settings.cancel")->isEnabled());
        pressSave();
        EXPECT_FALSE(model().isSavingProfileSettings());
        EXPECT_TRUE(model().profileSettingsDraft().has_value());
        EXPECT_EQ(showing(c.says), 1);

        // Stopped again: the same sheet becomes usable.
        AppModelAccess::publishEntry(model().profileLifecycleStates, kProfileID,
                                     ProfileLifecycleViewState::stopped());
        settle();
        EXPECT_TRUE(content->isEnabled());
        EXPECT_EQ(showing(c.says), 0);
        EXPECT_TRUE(find("profile.settings.name")->isEnabled());
        EXPECT_TRUE(find("profile.settings.save")->isEnabled());
    }
    retype(find("profile.settings.name"), QStringLiteral("Research"));
    pressSave();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(world.stored().at(0).name, "Research");
}

// A launch that failed with nothing running (its proxy was unavailable) leaves a profile that
// is not told to stop: its route, the cause, can be changed and saved at once.
TEST_F(ProfileSettingsSheetTest, AProfileWhoseLaunchFailedWithNothingRunningIsEditable) {
    AppModelAccess::publishEntry(
        model().profileLifecycleStates, kProfileID,
        ProfileLifecycleViewState::failed(
            {"The embedded Xray helper is missing or unsafe.", ProfileLifecycleRetry::launch, std::nullopt}));
    settle();
    EXPECT_TRUE(find("profile.settings.content")->isEnabled());
    EXPECT_EQ(showing(kNotEditable), 0);
    for (const char* control : {"profile.settings.name", "profile.settings.network-route",
                                "profile.settings.network-route.proxy", "profile.settings.save"}) {
        SCOPED_TRACE(control);
        ASSERT_NE(find(control), nullptr);
        EXPECT_TRUE(find(control)->isEnabled());
    }

    window().click(find("profile.settings.network-route.proxy"));
    settle();
    EXPECT_EQ(draft().networkRoute, ProfileDraft::NetworkRoute::proxy);
    window().click(find("profile.settings.network-route.system"));
    retype(find("profile.settings.name"), QStringLiteral("Routed"));
    settle();
    window().click(find("profile.settings.save"));
    settle();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(model().actionError(), std::nullopt);
    EXPECT_EQ(world.stored().at(0).name, "Routed");
}

TEST_F(ProfileSettingsSheetTest, TheNameCaptionAndSaveFollowTheTrimmedLength) {
    const QString sixty(60, QLatin1Char('n'));
    struct Case {
        QString name;
        bool valid;
    };
    for (const Case& c : {Case{sixty + "n", false}, Case{"   ", false}, Case{"  " + sixty + "  ", true}}) {
        SCOPED_TRACE(c.name.toStdString());
        retype(find("profile.settings.name"), c.name);
        EXPECT_EQ(draft().name, c.name.toStdString());
        EXPECT_EQ(find("profile.settings.nameError")->isVisible(), !c.valid);
        EXPECT_EQ(find("profile.settings.save")->isEnabled(), c.valid);
    }
}

TEST_F(ProfileSettingsSheetTest, DuringASaveTypingChangesNothingAndTheFooterShowsProgress) {
    window().click(find("profile.settings.save"));
    // The save waits for the live status, which the background has not answered yet.
    world.harness.main->drain();
    window().settle();
    ASSERT_TRUE(model().isSavingProfileSettings());
    QQuickItem* saveButton = find("profile.settings.save");
    EXPECT_EQ(saveButton->property("text").toString(), "Saving…");
    EXPECT_TRUE(saveButton->property("busy").toBool());
    // Busy, it stays enabled (so a focus on it stays) and a press does nothing.
    EXPECT_TRUE(saveButton->isEnabled());
    window().click(saveButton);
    world.harness.main->drain();
    window().settle();
    EXPECT_TRUE(model().isSavingProfileSettings());
    EXPECT_FALSE(find("profile.settings.cancel")->isEnabled());

    // The controls stay enabled; the model drops every edit and the field shows the draft.
    QQuickItem* name = find("profile.settings.name");
    EXPECT_TRUE(name->isEnabled());
    window().click(name);
    window().typeText("X");
    world.harness.main->drain();
    window().settle();
    EXPECT_EQ(draft().name, "Work");
    EXPECT_EQ(name->property("text").toString(), "Work");
    QQuickItem* rowName = fieldShowing("A");
    ASSERT_NE(rowName, nullptr);
    window().click(rowName);
    window().typeText("Y");
    world.harness.main->drain();
    window().settle();
    EXPECT_EQ(draft().environmentVariables[0].name, "A");
    EXPECT_EQ(rowName->property("text").toString(), "A");
    window().click(find("profile.settings.environment.add"));
    world.harness.main->drain();
    window().settle();
    EXPECT_EQ(draft().environmentVariables.size(), 2U);

    settle();
    EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(world.stored().at(0).name, "Work");
}

// The file picker hands its file to the model: the rows are replaced, hidden ones included;
// a file that fails leaves them and goes to the window's alert.
TEST_F(ProfileSettingsSheetTest, AnImportReplacesHiddenRowsAndAFailedOneKeepsThem) {
    const auto broken = world.temp.path() / "broken.env";
    std::ofstream(broken) << "NOT A VARIABLE\n";
    bench.facade().importProfileSettingsEnvironment(QString::fromStdString(broken.string()));
    settle();
    EXPECT_TRUE(model().actionError());
    EXPECT_EQ(showing(kMask), 2);
    model().dismissActionError();

    const auto file = world.temp.path() / "work.env";
    std::ofstream(file) << "C=3\n";
    bench.facade().importProfileSettingsEnvironment(QString::fromStdString(file.string()));
    settle();
    EXPECT_EQ(showing(kMask), 0);
    EXPECT_NE(fieldShowing("C"), nullptr);
    save();
    EXPECT_EQ(storedVariables(), (std::vector<ProfileEnvironmentVariable>{{"C", "3"}}));
}

// While the sheet closes the model holds no draft: the default one shows, nothing can be
// edited and nothing saved.
TEST_F(ProfileSettingsSheetTest, WithoutADraftTheDefaultShowsDisabled) {
    window().click(find("profile.settings.cancel"));
    settle();
    ASSERT_EQ(model().profileSettingsDraft(), std::nullopt);
    EXPECT_EQ(find("profile.settings.name")->property("text").toString(), "Work");
    EXPECT_EQ(showing(kNotEditable), 1);
    EXPECT_EQ(showing("No custom variables"), 1);
    EXPECT_FALSE(find("profile.settings.content")->isEnabled());
    EXPECT_FALSE(find("profile.settings.save")->isEnabled());
    EXPECT_FALSE(find("profile.settings.nameError")->isVisible());
}

TEST_F(ProfileSettingsSheetTest, TheRoutesShowNoWizardNotesAndTheVLESSRouteNoAddButton) {
    // The endpoint: the red rule while the host is empty, and no blue note.
    window().click(find("profile.settings.network-route.proxy"));
    settle();
    EXPECT_EQ(draft().networkRoute, ProfileDraft::NetworkRoute::proxy);
    EXPECT_EQ(showing("Enter a valid ASCII hostname or IP address and port 1–65535."), 1);
    EXPECT_EQ(showing("Authenticated proxies are not supported yet. Endpoint and application traffic are not "
                      "checked during creation."),
              0);
    EXPECT_FALSE(find("profile.settings.save")->isEnabled());

    window().click(find("profile.settings.network-route.vless"));
    settle();
    EXPECT_EQ(draft().networkRoute, ProfileDraft::NetworkRoute::vless);
    EXPECT_EQ(showing("Add a named VLESS connection in Settings before selecting this route."), 1);
    EXPECT_FALSE(find("profile.settings.save")->isEnabled());

    AppModelAccess::publish(model().proxyConnections, testing::savedConnections(50));
    settle();
    EXPECT_EQ(showing("Add a named VLESS connection in Settings before selecting this route."), 0);
    EXPECT_EQ(showing("Allow system route when proxy is unavailable (at your own risk)"), 1);
    EXPECT_EQ(showing("50 connections saved. Delete an unused connection in Settings to add another."), 0);
    EXPECT_EQ(showing("Fail-closed: the application launches only after this VLESS route passes preflight."), 0);
    EXPECT_TRUE(window()
                    .items([](QQuickItem* item) {
                        return item->isVisible() && item->property("symbol").toString() == "plus" &&
                               item->objectName().isEmpty();
                    })
                    .empty());
}

}  // namespace
}  // namespace morvanta
