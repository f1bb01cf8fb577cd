#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/ProfilePaths.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/ProfileWorkflowWorld.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/ModelWindow.h"

// Return and Enter on the control the focus ring is on press that control, in every sheet and
// alert of the main window; the sheet's default action (delete, save, continue or create)
// answers only from a text field or with no control focused. Over the real model and a real
// catalog on disk: what a wrong press would delete or write is looked for there.

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::ModelWindow;
using testing::ProfileWorkflowWorld;
using testing::QmlHarness;

const Uuid kProfileID = *Uuid::parse("6F2C81A4-5B0E-4C39-9D67-2E8F1A3B5C70");

struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
// Return on the main keyboard, Enter on the keypad.
const Key kKeys[] = {{"Return", Qt::Key_Return, Qt::NoModifier}, {"Enter", Qt::Key_Enter, Qt::KeypadModifier}};

// The main window's content over a catalog that holds "Work", loaded and stopped.
class FocusedControlKeysTest : public ::testing::Test {
protected:
    FocusedControlKeysTest() {
        work = world.store(kProfileID, "Work", 1h);
        world.start(model().load());
        settle();
        // A save asks for the live status first: the profile has no run.
        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        window().window().resize(1200, 800);
        window().load(QStringLiteral("MorvantaRootView { anchors.fill: parent }"));
        settle();
    }

    AppModel& model() { return *world.model; }
    QmlHarness& window() { return bench.window(); }
    void settle() { bench.settle(); }
    QQuickItem* find(const std::string& name) { return window().findInWindow(QString::fromStdString(name)); }
    bool isOpen(const char* popup) { return window().isPopupOpen(popup); }
    // A proxy incident of "Work": its alert opens over the window.
    void raiseIncident() {
        AppModelAccess::raiseProxyIncident(model(), kProfileID, "Work");
        settle();
        ASSERT_TRUE(isOpen("alert.proxyIncident"));
    }
    // Moves the ring to the control as a person does; fails the test when Tab never gets there.
    void tabTo(const std::string& name, bool backwards = false) {
        QQuickItem* target = find(name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(::morvanta::testing::tabTo(window(), target, backwards)) << name;
    }
    void press(const Key& key) {
        QTest::keyClick(&window().window(), key.key, key.modifiers);
        settle();
    }
    // Sorted: the catalog's order follows the profiles' random identifiers.
    [[nodiscard]] std::vector<std::string> storedNames() const {
        std::vector<std::string> names;
        for (const AppProfile& profile : world.stored()) {
            names.push_back(profile.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    [[nodiscard]] std::filesystem::path folder() const { return ProfilePaths(kProfileID, world.base).root; }

    ProfileWorkflowWorld world;
    ModelWindow bench{world.harness, *world.model};
    AppProfile work;
};

// With the name typed and the data to go too, Return or Enter on Cancel cancels and on the
// switch toggles it; neither deletes. From the name field Return deletes the profile and its
// folder.
TEST_F(FocusedControlKeysTest, InTheDeletionSheetOnlyTheNameFieldsReturnDeletes) {
    ASSERT_TRUE(std::filesystem::is_directory(folder()));
    const auto open = [this] {
        model().beginProfileDeletion(work);
        model().updateProfileDeletionDataChoice(true);
        settle();
        ASSERT_TRUE(isOpen("sheet.profileDeletion"));
        window().typeText(QStringLiteral("Work"));
        settle();
        ASSERT_TRUE(model().canConfirmProfileDeletion());
    };
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        open();
        tabTo("profile.delete.cancel", /*backwards=*/true);
        press(key);
        EXPECT_EQ(model().profileDeletionRequest(), std::nullopt);
        EXPECT_FALSE(isOpen("sheet.profileDeletion"));
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
        EXPECT_TRUE(std::filesystem::is_directory(folder()));
    }

    open();
    tabTo("profile.delete.deleteData", /*backwards=*/true);
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        const bool before = model().profileDeletionRequest()->deleteData;
        press(key);
        ASSERT_TRUE(model().profileDeletionRequest());
        EXPECT_EQ(model().profileDeletionRequest()->deleteData, !before);
        EXPECT_TRUE(isOpen("sheet.profileDeletion"));
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
        EXPECT_TRUE(std::filesystem::is_directory(folder()));
    }

    ASSERT_TRUE(model().profileDeletionRequest()->deleteData);
    tabTo("profile.delete.confirmation");
    press(kKeys[0]);
    EXPECT_EQ(model().profileDeletionRequest(), std::nullopt);
    EXPECT_TRUE(storedNames().empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

// With the name edited, Return or Enter on Cancel cancels and the catalog keeps "Work"; with
// no control focused, and from the name field, Return saves.
TEST_F(FocusedControlKeysTest, InTheSettingsSheetReturnOnCancelNeverSaves) {
    const auto open = [this](const std::string& name) {
        model().beginProfileSettings(work);
        settle();
        ASSERT_TRUE(isOpen("sheet.profileSettings"));
        model().updateProfileSettingsDraft([&](ProfileDraft& draft) { draft.name = name; });
        settle();
        ASSERT_TRUE(find("profile.settings.save")->isEnabled());
    };
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        open("Research");
        tabTo("profile.settings.cancel");
        press(key);
        EXPECT_EQ(model().profileSettingsDraft(), std::nullopt);
        EXPECT_FALSE(isOpen("sheet.profileSettings"));
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
    }

    open("Research");
    press(kKeys[0]);
    EXPECT_FALSE(isOpen("sheet.profileSettings"));
    EXPECT_EQ(storedNames(), std::vector<std::string>{"Research"});

    work = world.stored().at(0);
    open("Office");
    tabTo("profile.settings.name");
    press(kKeys[1]);
    EXPECT_FALSE(isOpen("sheet.profileSettings"));
    EXPECT_EQ(storedNames(), std::vector<std::string>{"Office"});
}

// On the wizard's last steps Return or Enter on Cancel or the close button closes it, on Back
// steps back; none continues or creates. With no control focused Return creates.
TEST_F(FocusedControlKeysTest, InTheWizardReturnOnCancelOrBackNeverContinuesOrCreates) {
    struct Case {
        const char* control;
        bool backwards;
        bool closes;
    };
    const Case cases[] = {
        {"wizard.cancel", true, true},
        {"wizard.close", false, true},
        {"wizard.back", true, false},
    };
    for (const std::int64_t step : {2, 4}) {
        for (const Case& each : cases) {
            for (const Key& key : kKeys) {
                SCOPED_TRACE(::testing::Message() << "step " << step << ", " << each.control << ", " << key.name);
                model().beginProfileCreation(Uuid::random());
                model().updateDraft([step](ProfileDraft& draft) { draft.step = step; });
                settle();
                ASSERT_TRUE(isOpen("sheet.newProfile"));
                ASSERT_TRUE(find(step == 4 ? "wizard.create" : "wizard.continue")->isEnabled());
                tabTo(each.control, each.backwards);
                press(key);
                if (each.closes) {
                    EXPECT_EQ(model().draft(), std::nullopt);
                    EXPECT_FALSE(isOpen("sheet.newProfile"));
                } else {
                    ASSERT_TRUE(model().draft());
                    EXPECT_EQ(model().draft()->step, step - 1);
                    model().cancelProfileCreation();
                    settle();
                }
                EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
            }
        }
    }

    model().beginProfileCreation(Uuid::random());
    model().updateDraft([](ProfileDraft& draft) {
        draft.step = 4;
        draft.name = "Research";
    });
    settle();
    press(kKeys[0]);
    EXPECT_EQ(model().draft(), std::nullopt);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Research", "Work"}));
}

// In an alert Return with no button focused presses its cancel button; on a focused button
// it presses that one.
TEST_F(FocusedControlKeysTest, InAnAlertReturnPressesTheFocusedButton) {
    const AppSection shown = AppSection::overview;
    model().section.set(shown);
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        raiseIncident();
        tabTo("alert.proxyIncident.button.0");
        press(key);
        EXPECT_EQ(model().proxyIncident(), std::nullopt);
        EXPECT_FALSE(isOpen("alert.proxyIncident"));
        EXPECT_EQ(model().section(), shown);
    }
    // "Open diagnostics" shows the profile.
    raiseIncident();
    tabTo("alert.proxyIncident.button.1");
    press(kKeys[1]);
    EXPECT_EQ(model().proxyIncident(), std::nullopt);
    EXPECT_EQ(model().section(), AppSection::profiles);
    EXPECT_EQ(model().selectedProfileID(), kProfileID);
}

// Each opening of an alert starts with no button focused: one focused at an earlier opening
// must not take Return unseen (no ring shows after the click that opened it), nor move where
// the first Tab lands.
TEST_F(FocusedControlKeysTest, AnAlertOpensAgainWithNoButtonFocused) {
    model().section.set(AppSection::overview);
    raiseIncident();
    tabTo("alert.proxyIncident.button.1");
    QTest::keyClick(&window().window(), Qt::Key_Escape);
    settle();
    ASSERT_FALSE(isOpen("alert.proxyIncident"));

    raiseIncident();
    press(kKeys[0]);
    EXPECT_FALSE(isOpen("alert.proxyIncident"));
    EXPECT_EQ(model().section(), AppSection::overview) << "Return pressed the button focused last time";
}

}  // namespace
}  // namespace morvanta
