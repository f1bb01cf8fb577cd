#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/presentation/ProfilesPresentation.h"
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
constexpr char kLink[] =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality&sni=www.example.org"
    "&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

struct Key {
    std::string name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
// Return on the main keyboard, Enter on the keypad.
const Key kReturn{"Return", Qt::Key_Return, Qt::NoModifier};
const Key kEnter{"Enter", Qt::Key_Enter, Qt::KeypadModifier};
// Each of them alone and with each modifier a person may still hold (Shift after Shift+Tab).
const std::vector<Key> kKeys = [] {
    const std::pair<const char*, Qt::KeyboardModifier> held[] = {{"", Qt::NoModifier},
                                                                 {"Shift+", Qt::ShiftModifier},
                                                                 {"Ctrl+", Qt::ControlModifier},
                                                                 {"Alt+", Qt::AltModifier},
                                                                 {"Meta+", Qt::MetaModifier}};
    std::vector<Key> keys;
    for (const Key& key : {kReturn, kEnter}) {
        for (const auto& [name, modifier] : held) {
            keys.push_back({name + key.name, key.key, key.modifiers | modifier});
        }
    }
    return keys;
}();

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
    // The colour swatches shown now, in their order (the views give them no names of their own).
    std::vector<QQuickItem*> swatches() {
        std::vector<QQuickItem*> found;
        for (QQuickItem* ring : window().items([](QQuickItem* item) { return item->objectName() == "ring"; },
                                               window().window().contentItem())) {
            QQuickItem* swatch = ring->parentItem()->parentItem();
            if (swatch->isVisible()) {
                found.push_back(swatch);
            }
        }
        return found;
    }
    // Return twice on `control`: each presses it (`chosen` holds after it), and it keeps the
    // focus with its ring, so the second one goes to it again too.
    void expectReturnPressesItTwice(QQuickItem* target, const std::function<bool()>& chosen) {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(::morvanta::testing::tabTo(window(), target));
        ASSERT_FALSE(chosen());
        const QPointer<QQuickItem> control(target);
        for (int time = 1; time <= 2; ++time) {
            SCOPED_TRACE(::testing::Message() << "Return " << time);
            press(kReturn);
            EXPECT_TRUE(chosen());
            ASSERT_FALSE(control.isNull()) << "the control was rebuilt";
            EXPECT_TRUE(control->hasActiveFocus());
            EXPECT_NE(::morvanta::testing::shownFocusRing(control), nullptr);
        }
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
        ASSERT_EQ(storedNames(), std::vector<std::string>{"Work"});
        ASSERT_TRUE(std::filesystem::is_directory(folder()));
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
    press(kReturn);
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
        ASSERT_EQ(storedNames(), std::vector<std::string>{"Work"});
    }

    open("Research");
    press(kReturn);
    EXPECT_FALSE(isOpen("sheet.profileSettings"));
    EXPECT_EQ(storedNames(), std::vector<std::string>{"Research"});

    work = world.stored().at(0);
    open("Office");
    tabTo("profile.settings.name");
    press(kEnter);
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
                }
                EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
                if (model().draft()) {
                    model().cancelProfileCreation();
                    settle();
                }
            }
        }
    }

    model().beginProfileCreation(Uuid::random());
    model().updateDraft([](ProfileDraft& draft) {
        draft.step = 4;
        draft.name = "Research";
    });
    settle();
    press(kReturn);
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
    press(kEnter);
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
    press(kReturn);
    EXPECT_FALSE(isOpen("alert.proxyIncident"));
    EXPECT_EQ(model().section(), AppSection::overview) << "Return pressed the button focused last time";
}

// In the connection editor over the wizard, Return or Enter on Cancel closes the editor and
// saves no connection; the wizard stays on its step.
TEST_F(FocusedControlKeysTest, InTheConnectionEditorReturnOnCancelSavesNothing) {
    const std::filesystem::path library = world.base / "ProxyConnections";
    model().beginProfileCreation(Uuid::random());
    model().updateDraft([](ProfileDraft& draft) {
        draft.step = 3;
        draft.networkRoute = ProfileDraft::NetworkRoute::vless;
    });
    settle();
    ASSERT_TRUE(isOpen("sheet.newProfile"));
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        window().click(find("wizard.proxy.add"));
        settle();
        QQuickItem* name = find("proxy.editor.name");
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(name->hasActiveFocus());
        window().typeText(QStringLiteral("France"));
        tabTo("proxy.editor.uri");
        window().typeText(QString::fromLatin1(kLink));
        settle();
        ASSERT_TRUE(find("proxy.editor.save")->isEnabled());
        tabTo("proxy.editor.cancel");
        press(key);
        name = find("proxy.editor.name");
        EXPECT_TRUE(name == nullptr || !name->isVisible()) << "the editor is still open";
        EXPECT_TRUE(model().proxyConnections().empty());
        EXPECT_FALSE(std::filesystem::exists(library / "connections.json"));
        ASSERT_TRUE(model().draft());
        EXPECT_EQ(model().draft()->step, 3);
        if (name != nullptr && name->isVisible()) {
            QTest::keyClick(&window().window(), Qt::Key_Escape);
            settle();
        }
    }
}

// A swatch or a segment chosen with Return keeps the focus and its ring: a second Return
// presses it again and never reaches the sheet's default action (save, continue).
TEST_F(FocusedControlKeysTest, AChosenSwatchOrSegmentKeepsTheFocusForTheNextReturn) {
    {
        SCOPED_TRACE("settings sheet, swatch");
        model().beginProfileSettings(work);
        settle();
        model().updateProfileSettingsDraft([](ProfileDraft& draft) { draft.name = "Research"; });
        settle();
        ASSERT_TRUE(find("profile.settings.save")->isEnabled());
        const auto shown = swatches();
        ASSERT_EQ(shown.size(), 8U);
        expectReturnPressesItTwice(shown[4], [this] {
            return model().profileSettingsDraft() && model().profileSettingsDraft()->color == ProfileColorToken::orange;
        });
        EXPECT_TRUE(isOpen("sheet.profileSettings"));
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
        EXPECT_EQ(world.stored().at(0).color, ProfileColorToken::blue);
    }
    {
        SCOPED_TRACE("settings sheet, route segment");
        expectReturnPressesItTwice(find("profile.settings.network-route.proxy"), [this] {
            return model().profileSettingsDraft() &&
                   model().profileSettingsDraft()->networkRoute == ProfileDraft::NetworkRoute::proxy;
        });
        EXPECT_TRUE(isOpen("sheet.profileSettings"));
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
        model().cancelProfileSettings();
        settle();
    }
    {
        SCOPED_TRACE("wizard, swatch");
        model().beginProfileCreation(Uuid::random());
        model().updateDraft([](ProfileDraft& draft) {
            draft.step = 2;
            draft.name = "Research";
        });
        settle();
        ASSERT_TRUE(find("wizard.continue")->isEnabled());
        const auto shown = swatches();
        ASSERT_EQ(shown.size(), 8U);
        expectReturnPressesItTwice(shown[6], [this] {
            return model().draft() && model().draft()->color == ProfileColorToken::pink;
        });
        ASSERT_TRUE(model().draft());
        EXPECT_EQ(model().draft()->step, 2);
        model().cancelProfileCreation();
        settle();
    }
    {
        SCOPED_TRACE("wizard, application segment");
        model().beginProfileCreation(Uuid::random());
        settle();
        ASSERT_TRUE(find("wizard.continue")->isEnabled());
        expectReturnPressesItTwice(find("wizard.application.claude"), [this] {
            return model().draft() && model().draft()->application == ProfileDraft::Application::claude;
        });
        ASSERT_TRUE(model().draft());
        EXPECT_EQ(model().draft()->step, 1);
    }
}

// ---- Where the focus goes after a press ----

// A list whose rows remove themselves, in the sheet or the wizard that shows it.
struct RowList {
    const char* name;
    bool wizard;
    // "profile.settings.arguments": its add button and each row's remove button are named from it.
    const char* identifier;
    bool variables;
};
const RowList kRowLists[] = {
    {"settings sheet, launch arguments", false, "profile.settings.arguments", false},
    {"settings sheet, environment variables", false, "profile.settings.environment", true},
    {"wizard, launch arguments", true, "wizard.arguments", false},
    {"wizard, environment variables", true, "wizard.environment", true},
};
// The removed row's place among the rows shown.
struct Place {
    const char* name;
    std::size_t rows;
    std::size_t removed;
};
const Place kPlaces[] = {{"first", 3, 0}, {"middle", 3, 1}, {"last", 3, 2}, {"only", 1, 0}};
const Key kSpace{"Space", Qt::Key_Space, Qt::NoModifier};

// A row's remove button pressed from the keyboard hands the focus to the same button of the row
// that takes its place, else of the row before, else to the list's add button, with its ring; a
// second Return presses that control and never saves the sheet nor continues the wizard.
TEST_F(FocusedControlKeysTest, ARemovedRowHandsTheFocusToItsNeighbour) {
    const std::filesystem::path catalog = world.base / "profiles.json";
    for (const RowList& list : kRowLists) {
        for (const Place& place : kPlaces) {
            for (const Key& key : {kReturn, kEnter, kSpace}) {
                SCOPED_TRACE(::testing::Message() << list.name << ", " << place.name << ", " << key.name);
                std::vector<Uuid> rows;
                for (std::size_t n = 0; n < place.rows; ++n) {
                    rows.push_back(Uuid::random());
                }
                const auto fill = [&](ProfileDraft& draft) {
                    draft.name = "Research";
                    for (std::size_t n = 0; n < rows.size(); ++n) {
                        if (list.variables) {
                            draft.environmentVariables.push_back({rows[n], "NAME_" + std::to_string(n), "1", {}});
                        } else {
                            draft.launchArguments.push_back({rows[n], "--flag-" + std::to_string(n)});
                        }
                    }
                };
                if (list.wizard) {
                    model().beginProfileCreation(Uuid::random());
                    model().updateDraft([&](ProfileDraft& draft) {
                        draft.step = 2;
                        fill(draft);
                    });
                    settle();
                    ASSERT_TRUE(find("wizard.continue")->isEnabled());
                } else {
                    model().beginProfileSettings(work);
                    model().updateProfileSettingsDraft(fill);
                    settle();
                    ASSERT_TRUE(find("profile.settings.save")->isEnabled());
                }
                const auto draftRows = [&]() -> std::size_t {
                    const auto& draft = list.wizard ? model().draft() : model().profileSettingsDraft();
                    if (!draft) {
                        return 0;
                    }
                    return list.variables ? draft->environmentVariables.size() : draft->launchArguments.size();
                };
                const auto remove = [&](std::size_t n) {
                    return std::string(list.identifier) + ".remove." + rows[n].upperString();
                };
                const std::string expected = place.rows == 1                  ? std::string(list.identifier) + ".add"
                                             : place.removed + 1 < place.rows ? remove(place.removed + 1)
                                                                              : remove(place.removed - 1);
                tabTo(remove(place.removed));
                press(key);
                ASSERT_EQ(draftRows(), place.rows - 1);
                QQuickItem* focused = window().window().activeFocusItem();
                ASSERT_NE(focused, nullptr);
                EXPECT_EQ(focused->objectName().toStdString(), expected);
                EXPECT_NE(::morvanta::testing::shownFocusRing(focused), nullptr);

                press(kReturn);
                if (list.wizard) {
                    ASSERT_TRUE(model().draft());
                    EXPECT_EQ(model().draft()->step, 2) << "the wizard continued";
                    model().cancelProfileCreation();
                } else {
                    EXPECT_TRUE(isOpen("sheet.profileSettings")) << "the sheet saved";
                    model().cancelProfileSettings();
                }
                settle();
                EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
                EXPECT_TRUE(world.stored().at(0).launchArguments.empty());
                EXPECT_TRUE(world.stored().at(0).environmentVariables.empty());
            }
        }
    }
}

// A stored variable's Replace hides itself: pressed from the keyboard it hands the focus to its
// row's remove button, and the next Return presses that, saving nothing.
TEST_F(FocusedControlKeysTest, ReplaceHandsTheFocusToItsRowsRemove) {
    for (const Key& key : {kReturn, kEnter, kSpace}) {
        SCOPED_TRACE(key.name);
        const Uuid row = Uuid::random();
        model().beginProfileSettings(work);
        model().updateProfileSettingsDraft([&](ProfileDraft& draft) {
            draft.name = "Research";
            draft.environmentVariables.push_back({row, "TOKEN", "", std::string("stored")});
        });
        settle();
        const std::string replace = "profile.settings.environment.replace." + row.upperString();
        tabTo(replace);
        press(key);
        ASSERT_FALSE(model().profileSettingsDraft()->environmentVariables.at(0).preservedValue);
        QQuickItem* focused = window().window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), "profile.settings.environment.remove." + row.upperString());
        EXPECT_NE(::morvanta::testing::shownFocusRing(focused), nullptr);

        press(kReturn);
        EXPECT_TRUE(isOpen("sheet.profileSettings")) << "the sheet saved";
        EXPECT_TRUE(model().profileSettingsDraft()->environmentVariables.empty());
        model().cancelProfileSettings();
        settle();
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
    }
}

// A profile deleted from the keyboard (the inspector's Delete, then the name and Return in the
// sheet) hands the focus to the card listed after it, else before it, else to New profile; a
// deletion cancelled gives it back to Delete. The next Return deletes, saves or creates nothing.
TEST_F(FocusedControlKeysTest, ADeletedProfileHandsTheFocusToItsNeighboursCard) {
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        const Uuid id = Uuid::random();
        world.store(id, name, 2h);
        world.lifecycle->answerStatus(id, std::nullopt);
    }
    world.start(model().load());
    settle();
    model().section.set(AppSection::profiles);
    settle();
    const auto order = [this] {
        std::vector<Uuid> ids;
        for (const ProfileGroupPresentation& group : profilesPagePresentation(model()).groups) {
            ids.insert(ids.end(), group.profileIDs.begin(), group.profileIDs.end());
        }
        return ids;
    };
    const auto nameOf = [this](const Uuid& id) {
        for (const AppProfile& profile : world.stored()) {
            if (profile.id == id) {
                return profile.name;
            }
        }
        return std::string();
    };
    struct Step {
        const char* place;
        std::size_t removed;
        Key key;
    };
    // Over four profiles: the middle of four, the first of three, the last of two, the only one.
    const Step steps[] = {{"middle", 1, kReturn}, {"first", 0, kEnter}, {"last", 1, kSpace}, {"only", 0, kReturn}};
    for (const Step& step : steps) {
        const std::vector<Uuid> shown = order();
        SCOPED_TRACE(::testing::Message() << step.place << " of " << shown.size() << ", " << step.key.name);
        const Uuid deleted = shown.at(step.removed);
        model().selectedProfileID.set(deleted);
        settle();

        // Cancelled: Delete has the focus again.
        tabTo("profile.delete");
        press(step.key);
        ASSERT_TRUE(isOpen("sheet.profileDeletion"));
        QTest::keyClick(&window().window(), Qt::Key_Escape);
        settle();
        ASSERT_FALSE(isOpen("sheet.profileDeletion"));
        QQuickItem* focused = window().window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), "profile.delete");

        tabTo("profile.delete");
        press(step.key);
        ASSERT_TRUE(isOpen("sheet.profileDeletion"));
        window().typeText(QString::fromStdString(nameOf(deleted)));
        settle();
        press(kReturn);
        ASSERT_EQ(order().size(), shown.size() - 1);
        const std::string expected =
            shown.size() == 1                  ? std::string("profiles.new-profile")
            : step.removed + 1 < shown.size() ? profileCardIdentifier(shown[step.removed + 1]) + ".select"
                                               : profileCardIdentifier(shown[step.removed - 1]) + ".select";
        focused = window().window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), expected);
        EXPECT_NE(::morvanta::testing::shownFocusRing(focused), nullptr);
        // The card the ring is on is the one the inspector shows.
        if (shown.size() > 1) {
            const Uuid neighbour = step.removed + 1 < shown.size() ? shown[step.removed + 1] : shown[step.removed - 1];
            EXPECT_EQ(model().selectedProfileID(), std::optional(neighbour));
        }

        // The next Return on the selected neighbour (or the wizard's opener): nothing is written.
        const std::vector<std::string> names = storedNames();
        press(kReturn);
        EXPECT_EQ(storedNames(), names);
        EXPECT_FALSE(isOpen("sheet.profileDeletion"));
        if (model().profileSettingsDraft()) {
            model().cancelProfileSettings();
        }
        if (model().draft()) {
            model().cancelProfileCreation();
        }
        settle();
    }
    EXPECT_TRUE(storedNames().empty());
}

// Back from the keyboard: on step 3 it steps back and keeps the focus, and step 2 arrived at
// backwards takes none for its name field, so a second Return steps back again; on step 2 it
// hides itself and the chosen application takes the focus. No Return continues or creates.
TEST_F(FocusedControlKeysTest, BackKeepsTheFocusOnAControlTheUserSees) {
    for (const Key& key : {kReturn, kEnter, kSpace}) {
        SCOPED_TRACE(key.name);
        model().beginProfileCreation(Uuid::random());
        model().updateDraft([](ProfileDraft& draft) {
            draft.step = 3;
            draft.name = "Research";
        });
        settle();
        ASSERT_TRUE(find("wizard.continue")->isEnabled());
        tabTo("wizard.back", /*backwards=*/true);
        const QPointer<QQuickItem> back(find("wizard.back"));

        press(key);
        ASSERT_TRUE(model().draft());
        EXPECT_EQ(model().draft()->step, 2);
        ASSERT_FALSE(back.isNull());
        EXPECT_TRUE(back->hasActiveFocus()) << "step 2 took the focus from Back";
        EXPECT_NE(::morvanta::testing::shownFocusRing(back), nullptr);

        press(kReturn);
        ASSERT_TRUE(model().draft());
        EXPECT_EQ(model().draft()->step, 1) << "the second Return did not press Back";
        QQuickItem* focused = window().window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), "wizard.application.codex");
        EXPECT_TRUE(focused->isVisible());
        EXPECT_NE(::morvanta::testing::shownFocusRing(focused), nullptr);

        press(kReturn);
        ASSERT_TRUE(model().draft());
        EXPECT_EQ(model().draft()->step, 1) << "the wizard continued";
        EXPECT_EQ(storedNames(), std::vector<std::string>{"Work"});
        model().cancelProfileCreation();
        settle();
    }
}

// The default action (save, delete, continue, an alert's cancel) answers a modified Return from a
// text field as the plain one, in every sheet and alert alike; a held Return's repeats never
// reach it.
TEST_F(FocusedControlKeysTest, EveryDefaultActionTakesAModifiedReturnAndIgnoresRepeats) {
    const std::vector<Key> modified(kKeys.begin() + 1, kKeys.begin() + 5);
    // A repeat of a Return held since before the sheet opened, then its release.
    const auto repeat = [this] {
        QTest::simulateEvent(&window().window(), true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                             /*repeat=*/true);
        settle();
        QTest::simulateEvent(&window().window(), false, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                             /*repeat=*/false);
        settle();
    };
    {
        SCOPED_TRACE("settings sheet");
        for (const Key& key : modified) {
            SCOPED_TRACE(key.name);
            const std::vector<std::string> before = storedNames();
            const std::string name = "Research " + key.name;
            model().beginProfileSettings(work);
            settle();
            tabTo("profile.settings.name");
            model().updateProfileSettingsDraft([&](ProfileDraft& draft) { draft.name = name; });
            settle();
            repeat();
            EXPECT_TRUE(isOpen("sheet.profileSettings")) << "a repeat saved";
            EXPECT_EQ(storedNames(), before);
            press(key);
            EXPECT_FALSE(isOpen("sheet.profileSettings"));
            ASSERT_EQ(storedNames(), std::vector<std::string>{name});
            work = world.stored().at(0);
        }
    }
    {
        SCOPED_TRACE("wizard");
        for (const Key& key : modified) {
            SCOPED_TRACE(key.name);
            model().beginProfileCreation(Uuid::random());
            model().updateDraft([](ProfileDraft& draft) {
                draft.step = 2;
                draft.name = "Research";
            });
            settle();
            ASSERT_TRUE(find("wizard.profile-name")->hasActiveFocus());
            repeat();
            ASSERT_TRUE(model().draft());
            EXPECT_EQ(model().draft()->step, 2) << "a repeat continued";
            press(key);
            ASSERT_TRUE(model().draft());
            EXPECT_EQ(model().draft()->step, 3);
            model().cancelProfileCreation();
            settle();
        }
    }
    {
        SCOPED_TRACE("alert");
        model().section.set(AppSection::overview);
        for (const Key& key : modified) {
            SCOPED_TRACE(key.name);
            raiseIncident();
            repeat();
            EXPECT_TRUE(isOpen("alert.proxyIncident")) << "a repeat pressed its cancel";
            press(key);
            EXPECT_FALSE(isOpen("alert.proxyIncident"));
            EXPECT_EQ(model().section(), AppSection::overview);
        }
    }
    {
        SCOPED_TRACE("deletion sheet");
        work = world.stored().at(0);
        model().beginProfileDeletion(work);
        settle();
        window().typeText(QString::fromStdString(work.name));
        settle();
        ASSERT_TRUE(model().canConfirmProfileDeletion());
        repeat();
        EXPECT_TRUE(isOpen("sheet.profileDeletion")) << "a repeat deleted";
        EXPECT_EQ(storedNames(), std::vector<std::string>{work.name});
        press(modified.back());
        EXPECT_TRUE(storedNames().empty());
    }
}

}  // namespace
}  // namespace morvanta
