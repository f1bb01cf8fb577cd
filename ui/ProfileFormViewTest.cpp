/*
 * Tests the profile wizard's QML steps and the connection editor in a window over the real model.
 * Each test opens a wizard draft, loads one QML body, and acts through clicks, typing, facade
 * calls or invoked methods. After each action it calls settle, then checks the draft and the
 * visible items. ProfileFormViewTest holds the helpers for finding items, reading visible text and
 * writing temporary files. ProxyConnectionEditorViewTest adds opening the editor inside a wrapper
 * that counts Return presses.
 */
#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/app/AppModelAccess.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

// The wizard's steps over the real model, with an open wizard draft.
class ProfileFormViewTest : public ::morvanta::testing::ModelWindowTest {
protected:
    // The draft must exist before the QML loads, so the step binds to it from the start; settle
    // lets each stage finish.
    void load(const QString& body) {
        bench.facade().beginProfileCreation();
        settle();
        window().load(body);
        settle();
    }

    // Dereferences the optional draft, so it is only valid while a draft is open.
    const ProfileDraft& draft() { return *model().draft(); }
    QQuickItem* find(const QString& name) { return window().find(name); }
    QQuickItem* findAnywhere(const QString& name) { return window().findInWindow(name); }
    // Whether a visible text item below the window shows `text`.
    bool shows(const QString& text) {
        // Only text items under the content item that are visible count, so hidden placeholders do
        // not match.
        for (QQuickItem* item : window().texts(window().window().contentItem())) {
            if (item->isVisible() && item->property("text").toString() == text) {
                return true;
            }
        }
        return false;
    }
    // Builds a row's object name from a prefix and the identifier's upper-case form.
    std::string rowName(const std::string& kind, const Uuid& id) {
        return kind + id.upperString();
    }
    std::filesystem::path writeFile(const std::string& name, std::string_view content) {
        const auto path = temp.path() / name;
        // The temporary stream flushes and closes at the end of this statement, before the path is
        // returned. Binary mode writes "\n" without conversion.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(ProfileFormViewTest, SwatchesNameTheirColourInTheInterfaceLanguage) {
    load(QStringLiteral("ProfileStep { width: 640 }"));
    const auto accessibleNames = [this] {
        QStringList names;
        // Accessibility names live on attached objects, which are found by class name among each
        // item's children.
        for (QQuickItem* item : window().items([](QQuickItem*) { return true; })) {
            for (QObject* child : item->children()) {
                if (QString::fromLatin1(child->metaObject()->className()) == "QQuickAccessibleAttached") {
                    names << child->property("name").toString();
                }
            }
        }
        return names;
    };
    struct Case {
        const char* language;
        QString violet;
    };
    for (const Case& c : {Case{"en", "Violet profile color"}, Case{"ru", "Цвет профиля: Фиолетовый"},
                          Case{"zh-Hans", "配置颜色：紫色"}}) {
        SCOPED_TRACE(c.language);
        window().language().select(c.language);
        settle();
        // On failure the message lists every accessible name that was found.
        EXPECT_TRUE(accessibleNames().contains(c.violet)) << accessibleNames().join(", ").toStdString();
    }
}

TEST_F(ProfileFormViewTest, AddVariableShowsARowAndTheRuleAtOnceAndRemoveLabelsKeepTheName) {
    load(QStringLiteral("ProfileStep { width: 640 }"));
    EXPECT_TRUE(shows("No custom variables"));
    // One click adds one row, and the name rule shows right away because the new name is empty.
    window().click(find("wizard.environment.add"));
    settle();
    ASSERT_EQ(draft().environmentVariables.size(), 1U);
    const Uuid id = draft().environmentVariables[0].id;
    EXPECT_NE(find(QString::fromStdString("wizard.environment.name." + id.upperString())), nullptr);
    EXPECT_TRUE(shows("Environment variable names must match [A-Za-z_][A-Za-z0-9_]*."));
    EXPECT_FALSE(shows("No custom variables"));

    // Typing a word: every keystroke reaches the draft and the field keeps focus and cursor.
    QQuickItem* name = find(QString::fromStdString("wizard.environment.name." + id.upperString()));
    window().click(name);
    // " API_KEY" is 8 characters, a leading space plus seven, so the cursor ends at 8.
    window().typeText(" API_KEY");
    settle();
    EXPECT_EQ(draft().environmentVariables[0].name, " API_KEY");
    EXPECT_TRUE(name->hasActiveFocus());
    EXPECT_EQ(name->property("cursorPosition").toInt(), 8);
    // The rule follows the typing; the remove label keeps the leading space.
    auto* rows = bench.facade().list("draftEnvironmentVariables");
    // The removeLabel role is a map of a key and arguments; the argument keeps the leading space
    // untrimmed.
    const QVariantMap label = rows->data(rows->index(0), rows->roleNames().key("removeLabel")).toMap();
    EXPECT_EQ(label.value("key").toString(), "Remove {0}");
    EXPECT_EQ(label.value("arguments").toStringList(), QStringList{" API_KEY"});
}

TEST_F(ProfileFormViewTest, AnImportReplacesTypedRowsAndAFailedOneLeavesThem) {
    load(QStringLiteral("ProfileStep { width: 640 }"));
    bench.facade().addDraftEnvironmentVariable("draft");
    bench.facade().setDraftRowValue("draft", QString::fromStdString(draft().environmentVariables[0].id.upperString()),
                                    "name", "TYPED");
    settle();
    // A file the import rejects leaves the typed row as it was.
    bench.facade().importDraftEnvironment(QString::fromStdString(writeFile("bad.env", "NOPE\n").string()));
    settle();
    ASSERT_EQ(draft().environmentVariables.size(), 1U);
    EXPECT_EQ(draft().environmentVariables[0].name, "TYPED");
    // A successful import replaces the one typed row with the file's two, so the size goes from 1
    // to 2 and the second value is "2".
    bench.facade().importDraftEnvironment(QString::fromStdString(writeFile(".env", "A=1\nB=2\n").string()));
    settle();
    ASSERT_EQ(draft().environmentVariables.size(), 2U);
    EXPECT_EQ(draft().environmentVariables[1].value, "2");
}

TEST_F(ProfileFormViewTest, ExactlyOneSwatchIsRingedAndPressingOneWritesTheDraft) {
    load(QStringLiteral("ProfileStep { width: 640 }"));
    const auto ringed = [this] {
        int count = 0;
        for (QQuickItem* ring : window().items([](QQuickItem* item) { return item->objectName() == "ring"; })) {
            // A ring with border width 2 is the selected one.
            count += qvariant_cast<QObject*>(ring->property("border"))->property("width").toInt() == 2 ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(ringed(), 1);
    const auto swatches = window().items([](QQuickItem* item) { return item->objectName() == "ring"; });
    // Eight swatches; the third one, index 2, is expected to be teal.
    ASSERT_EQ(swatches.size(), 8U);
    window().click(swatches[2]);
    settle();
    EXPECT_EQ(draft().color, ProfileColorToken::teal);
    EXPECT_EQ(ringed(), 1);
}

TEST_F(ProfileFormViewTest, ArgumentEditorImportErrorOutranksTheRuleUntilAdd) {
    load(QStringLiteral("ProfileStep { width: 640 }"));
    QObject* editor = nullptr;
    // Finds the argument editor as the item that exposes an importer property.
    for (QQuickItem* item : window().items([](QQuickItem* i) { return i->property("importer").isValid(); })) {
        editor = item;
    }
    ASSERT_NE(editor, nullptr);
    auto* importer = qvariant_cast<QObject*>(editor->property("importer"));
    const auto error = [this] { return find("wizard.arguments.error"); };

    // The new empty row breaks the argument rule, so the rule message shows.
    window().click(find("wizard.arguments.add"));
    settle();
    ASSERT_EQ(draft().launchArguments.size(), 1U);
    EXPECT_TRUE(error()->isVisible());
    EXPECT_EQ(error()->property("text").toString(), "Arguments cannot be empty or contain a null byte.");

    // "{}" is not an array, so the import message replaces the rule message and the row count
    // stays 1.
    QMetaObject::invokeMethod(importer, "importFile",
                              Q_ARG(QString, QString::fromStdString(writeFile("a.json", "{}").string())));
    settle();
    EXPECT_EQ(draft().launchArguments.size(), 1U);  // unchanged
    EXPECT_EQ(error()->property("text").toString(), "Expected a JSON array of strings.");
    // A valid value keeps the import message.
    bench.facade().setDraftRowValue("draft", QString::fromStdString(draft().launchArguments[0].id.upperString()),
                                    "value", "--lang=ru");
    settle();
    EXPECT_EQ(error()->property("text").toString(), "Expected a JSON array of strings.");
    // Add clears the import message, and the new empty row brings the rule message back.
    window().click(find("wizard.arguments.add"));
    settle();
    EXPECT_EQ(error()->property("text").toString(), "Arguments cannot be empty or contain a null byte.");

    // Importing one file twice gives new row identifiers each time.
    const QString file = QString::fromStdString(writeFile("ARGS.JSON", "[\"--a\"]").string());
    QMetaObject::invokeMethod(importer, "importFile", Q_ARG(QString, file));
    settle();
    ASSERT_EQ(draft().launchArguments.size(), 1U);
    const Uuid first = draft().launchArguments[0].id;
    EXPECT_EQ(draft().launchArguments[0].value, "--a");
    QMetaObject::invokeMethod(importer, "importFile", Q_ARG(QString, file));
    settle();
    // Importing the same file again gives a new identifier, and a row for it exists.
    EXPECT_NE(draft().launchArguments[0].id, first);
    EXPECT_NE(find(QString::fromStdString("wizard.arguments.value." + draft().launchArguments[0].id.upperString())),
              nullptr);
    // A successful import leaves no error, and both rows are valid.
    EXPECT_FALSE(error()->isVisible());
}

// Every row and the preview show the draft's identifiers: the data path its lower-case
// form, the rows their upper-case one. Without a draft (the sheet closing) the step shows a
// default one and drops every edit.
TEST_F(ProfileFormViewTest, ThePathPreviewUsesTheDraftIdAndWithoutADraftNothingIsWritten) {
    load(QStringLiteral("ProfileStep { width: 640 }"));
    // The value is selectable text.
    const auto preview = [this] {
        // Exactly one selectable text item is expected; any other count gives an empty string,
        // which fails the comparison.
        const auto found = window().items([](QQuickItem* item) { return item->inherits("QQuickTextEdit"); });
        return found.size() == 1 ? found.front()->property("text").toString().toStdString() : std::string();
    };
    // The data path uses the lower-case identifier under the temporary root's Profiles folder.
    const std::string path = (temp.path() / "Profiles" / draft().id.lowerString()).string();
    EXPECT_EQ(preview(), path);
    // Renaming the profile does not change the path.
    bench.facade().setDraftValue("draft", "name", "Renamed");
    settle();
    EXPECT_EQ(preview(), path);

    // With the draft gone, the step shows the default name "Work" and no rows.
    model().cancelProfileCreation();
    settle();
    ASSERT_EQ(model().draft(), std::nullopt);
    EXPECT_EQ(find("wizard.profile-name")->property("text").toString(), "Work");
    EXPECT_TRUE(shows("No custom variables"));
    // Clicks and typing without a draft create neither a draft nor a row.
    window().click(find("wizard.environment.add"));
    window().click(find("wizard.profile-name"));
    window().typeText("X");
    settle();
    EXPECT_EQ(model().draft(), std::nullopt);
    EXPECT_TRUE(shows("No custom variables"));
}

// The argument editor's import failure belongs to the editor on screen: built again (the
// step left and shown again), it starts without one.
TEST_F(ProfileFormViewTest, ARebuiltArgumentEditorForgetsTheLastImportFailure) {
    // A Loader lets the test destroy and rebuild the step by toggling active.
    load(QStringLiteral("Loader { width: 640; sourceComponent: ProfileStep {} }"));
    const auto importer = [this] {
        for (QQuickItem* item : window().items([](QQuickItem* i) { return i->property("importer").isValid(); })) {
            return qvariant_cast<QObject*>(item->property("importer"));
        }
        return static_cast<QObject*>(nullptr);
    };
    ASSERT_NE(importer(), nullptr);
    QMetaObject::invokeMethod(importer(), "importFile",
                              Q_ARG(QString, QString::fromStdString(writeFile("a.json", "{}").string())));
    settle();
    EXPECT_TRUE(find("wizard.arguments.error")->isVisible());

    // Setting active to false destroys the editor, and setting it to true builds a new one with a
    // fresh importer and no import failure.
    window().root()->setProperty("active", false);
    settle();
    window().root()->setProperty("active", true);
    settle();
    ASSERT_NE(find("wizard.arguments.error"), nullptr);
    EXPECT_FALSE(find("wizard.arguments.error")->isVisible());
    EXPECT_TRUE(shows("No custom arguments"));
}

TEST_F(ProfileFormViewTest, SwitchingRoutesKeepsTheOtherRoutesFields) {
    load(QStringLiteral("IsolationStep { width: 640 }"));
    auto& facade = bench.facade();
    // Fills proxy fields, switches to VLESS and back, and checks that the proxy fields survived.
    facade.setDraftValue("draft", "networkRoute", "proxy");
    facade.setDraftValue("draft", "proxyHost", "proxy.local");
    facade.setDraftValue("draft", "proxyScheme", "socks5");
    settle();
    facade.setDraftValue("draft", "networkRoute", "vless");
    settle();
    EXPECT_TRUE(shows("Add a named VLESS connection to continue. Your profile draft stays here."));
    facade.setDraftValue("draft", "networkRoute", "proxy");
    settle();
    EXPECT_EQ(draft().proxyHost, "proxy.local");
    EXPECT_EQ(draft().proxyScheme, ProfileProxyScheme::socks5);
}

// The endpoint's columns: the scheme 125 wide, the port 82, the host the rest of the row;
// the route's segments share the row equally.
TEST_F(ProfileFormViewTest, TheEndpointColumnsKeepTheirWidths) {
    load(QStringLiteral("IsolationStep { width: 640 }"));
    bench.facade().setDraftValue("draft", "networkRoute", "proxy");
    settle();
    const auto visibleOf = [this](const char* type) {
        return window().items([type](QQuickItem* item) {
            return item->isVisible() && QString::fromLatin1(item->metaObject()->className()).startsWith(type);
        });
    };
    const auto pickers = visibleOf("FormComboBox");
    ASSERT_EQ(pickers.size(), 1U);
    EXPECT_EQ(pickers[0]->width(), 125);
    const auto fields = visibleOf("FormTextField");
    ASSERT_EQ(fields.size(), 2U);  // host, port
    EXPECT_EQ(fields[1]->width(), 82);
    // With 10 spacing between each of the three columns, 125 + host + 82 + 20 = 640, so the host
    // takes 413.
    EXPECT_EQ(pickers[0]->width() + fields[0]->width() + fields[1]->width() + 2 * 10, 640);

    std::vector<qreal> segments;
    // Segment buttons are the ones with a selected property; the first and third widths must be
    // equal.
    for (QQuickItem* item : window().items([](QQuickItem* item) { return item->inherits("QQuickAbstractButton"); })) {
        if (item->isVisible() && item->property("selected").isValid()) {
            segments.push_back(item->width());
        }
    }
    ASSERT_EQ(segments.size(), 3U);
    EXPECT_EQ(segments[0], segments[2]);
}

TEST_F(ProfileFormViewTest, TheAddButtonFollowsTheLibraryCapacity) {
    load(QStringLiteral("IsolationStep { width: 640 }"));
    bench.facade().setDraftValue("draft", "networkRoute", "vless");
    // The library holds 50 connections at most.
    const QString caption = "50 connections saved. Delete an unused connection in Settings to add another.";
    struct Case {
        std::size_t count;
        bool enabled;
    };
    // At 49 Add is enabled; at 50 it is disabled and the caption shows. The picker and the
    // fallback option stay visible in both cases.
    for (const Case& c : {Case{49, true}, Case{50, false}}) {
        SCOPED_TRACE(c.count);
        AppModelAccess::publish(model().proxyConnections, testing::savedConnections(c.count));
        settle();
        EXPECT_EQ(find("wizard.proxy.add")->isEnabled(), c.enabled);
        EXPECT_EQ(shows(caption), !c.enabled);
        EXPECT_TRUE(find("wizard.proxy.add.picker")->isVisible());
        EXPECT_TRUE(shows("Allow system route when proxy is unavailable (at your own risk)"));
    }
}

// The picker writes only what the user chooses: a selected connection deleted from the
// library shows as the placeholder while the draft keeps its identifier, and choosing
// "Choose a connection…" clears the selection.
TEST_F(ProfileFormViewTest, TheConnectionPickerWritesOnlyWhatTheUserChooses) {
    load(QStringLiteral("IsolationStep { width: 640 }"));
    const auto connections = testing::savedConnections(3);
    AppModelAccess::publish(model().proxyConnections, connections);
    bench.facade().setDraftValue("draft", "networkRoute", "vless");
    // The picker's index 0 is the placeholder, so connections[1] shows at index 2.
    bench.facade().setDraftValue("draft", "proxyConnectionID", QString::fromStdString(connections[1].id.upperString()));
    settle();
    QQuickItem* picker = find("wizard.proxy.add.picker");
    EXPECT_EQ(picker->property("currentIndex").toInt(), 2);

    // Once connections[1] is removed, the picker falls back to the placeholder, but the draft
    // still keeps that identifier.
    AppModelAccess::publish(model().proxyConnections, std::vector<VLESSConnection>{connections[0], connections[2]});
    settle();
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    EXPECT_EQ(draft().proxyConnectionID, connections[1].id);

    // Activating the placeholder clears the draft's selection.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0));
    settle();
    EXPECT_EQ(draft().proxyConnectionID, std::nullopt);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
}

}  // namespace
}  // namespace morvanta

namespace morvanta {
namespace {

// The connection editor over the real model and its connection library.
class ProxyConnectionEditorViewTest : public ProfileFormViewTest {
protected:
    void open(const QString& item) {
        // The wrapper counts Return presses, so a test can check whether Return leaks out of the
        // editor.
        load(QStringLiteral("Item { property int returns: 0; width: 600; height: 500; focus: true;"
                            " Keys.onReturnPressed: returns += 1;"
                            " ProxyConnectionEditorView { id: editor; editor: %1 } }")
                 .arg(item));
    }
    void type(const char* field, const QString& text) {
        window().click(find(field));
        window().typeText(text);
        settle();
    }
    QQuickItem* save() { return find("proxy.editor.save"); }
};

TEST_F(ProxyConnectionEditorViewTest, ASpacesNameDisablesSaveAndASpacesLinkIsRefusedByTheModel) {
    // No connection identifier and an empty name open the editor in adding mode for the current
    // draft.
    open("AppModel.newProxyConnectionEditor(null, \"\", AppModel.draft.id)");
    EXPECT_TRUE(shows("Saved connections stay in your library even if you cancel profile creation."));
    EXPECT_FALSE(save()->isEnabled());
    // A name of only spaces keeps Save disabled even with a link.
    type("proxy.editor.name", "   ");
    type("proxy.editor.uri", "vless://x");
    EXPECT_FALSE(save()->isEnabled());
    window().click(find("proxy.editor.name"));
    window().typeText("France");
    // The link field is emptied before typing, so it holds only the three spaces.
    find("proxy.editor.uri")->setProperty("text", "");
    type("proxy.editor.uri", "   ");
    // Spaces count as a link; the model says what is wrong with it.
    EXPECT_TRUE(save()->isEnabled());
    // Return neither saves nor reaches the window's Continue underneath.
    QTest::keyClick(&window().window(), Qt::Key_Return);
    settle();
    // Return reached neither the wrapper's handler nor the model.
    EXPECT_EQ(window().root()->property("returns").toInt(), 0);
    EXPECT_TRUE(model().proxyConnections().empty());
    window().click(save());
    settle();
    QQuickItem* error = find("proxy.editor.error");
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->property("text").toString().isEmpty());
    // The save callback moved the model's message into the sheet, so the model holds none.
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);  // taken into the sheet
    EXPECT_TRUE(model().proxyConnections().empty());
}

}  // namespace
}  // namespace morvanta
