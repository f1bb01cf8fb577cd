#include <QQuickItem>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ui/QmlHarness.h"
#include "testing/ui/RecordingFacade.h"

namespace morvanta {
namespace {

using testing::FakeModel;
using testing::FakeModelField;
using testing::QmlHarness;
using testing::RecordingFacade;

QStringList stringList(const QVariant& value) {
    QStringList list;
    for (const QVariant& entry : value.toList()) {
        list.append(entry.toString());
    }
    return list;
}

// Bindings and handlers read the model only after it stored: every store in one turn
// gives one signal, and whatever runs on it sees the latest value, never an older one.
TEST(ModelBridgeTest, BindingsSeeTheStoredValueOncePerTurn) {
    FakeModel model;
    RecordingFacade facade(model);
    QmlHarness harness(&facade);
    QQuickItem* root = harness.load(R"(
        Text {
            id: label
            property var shown: []
            property var heard: []
            text: AppModel.name
            onTextChanged: label.shown.push(label.text)
            Connections {
                target: AppModel
                function onNameChanged() { label.heard.push(AppModel.name) }
            }
        })");
    ASSERT_NE(root, nullptr);

    model.name.set("first");
    model.name.set("second");
    // Nothing runs in the middle of the model's work.
    EXPECT_TRUE(stringList(root->property("shown")).isEmpty());
    harness.settle();
    EXPECT_EQ(stringList(root->property("shown")), QStringList{"second"});
    EXPECT_EQ(stringList(root->property("heard")), QStringList{"second"});
    EXPECT_EQ(facade.signalsOf(FakeModelField::name), 1);

    // A store of an equal value signals again (the model announces every store), and the
    // binding keeps the value.
    model.name.set("second");
    harness.settle();
    EXPECT_EQ(root->property("text").toString(), "second");
    EXPECT_EQ(facade.signalsOf(FakeModelField::name), 2);
}

// A change of one profile (its entry in a per-profile map, its name) updates that row in
// place: every delegate survives, only the changed one shows something new.
TEST(ModelBridgeTest, ListRowsKeepTheirIdentityWhenOneProfileChanges) {
    FakeModel model;
    model.profiles.set({{"A1", "Alpha"}, {"B2", "Beta"}, {"C3", "Gamma"}});
    model.statuses.set({{"A1", "Stopped"}, {"B2", "Stopped"}, {"C3", "Running"}});
    RecordingFacade facade(model);
    QmlHarness harness(&facade);
    ASSERT_NE(harness.load(R"(
        Column {
            Repeater {
                model: AppModel.profiles
                delegate: Text {
                    required property string key
                    required property string name
                    required property string status
                    property int rebinds: 0
                    objectName: "profile." + key
                    text: name + ":" + status
                    onTextChanged: rebinds += 1
                }
            }
        })"),
              nullptr);
    const std::vector<QString> keys = {"A1", "B2", "C3"};
    std::vector<QQuickItem*> before;
    for (const QString& key : keys) {
        before.push_back(harness.find("profile." + key));
        ASSERT_NE(before.back(), nullptr);
        before.back()->setProperty("rebinds", 0);
    }

    model.statuses.modify([](auto& statuses) { statuses["B2"] = "Launching…"; });
    harness.settle();
    model.profiles.modify([](auto& profiles) { profiles[2].name = "Gamma 2"; });
    harness.settle();

    const std::vector<QString> expected = {"Alpha:Stopped", "Beta:Launching…", "Gamma 2:Running"};
    const std::vector<int> rebinds = {0, 1, 1};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(harness.find("profile." + keys[i]), before[i]) << keys[i].toStdString();
        EXPECT_EQ(before[i]->property("text").toString(), expected[i]);
        EXPECT_EQ(before[i]->property("rebinds").toInt(), rebinds[i]) << keys[i].toStdString();
    }

    // Removing one profile leaves the other delegates as they were.
    model.profiles.modify([](auto& profiles) { profiles.erase(profiles.begin()); });
    harness.settle();
    EXPECT_EQ(harness.find("profile.A1"), nullptr);
    EXPECT_EQ(harness.find("profile.B2"), before[1]);
    EXPECT_EQ(harness.find("profile.C3"), before[2]);
}

// A clicked switch loses its binding. After asking the model it binds again, so it shows
// what the model holds: the new value when the model stores it, the old one when the model
// refuses, and it keeps following the model afterwards.
TEST(ModelBridgeTest, AClickedSwitchShowsTheModelsValueAgain) {
    struct Case {
        const char* name;
        bool refuses;
        bool shownAfterClick;
    };
    for (const Case& c : {Case{"accepted", false, true}, Case{"refused", true, false}}) {
        FakeModel model;
        model.refusesFlagChanges = c.refuses;
        RecordingFacade facade(model);
        QmlHarness harness(&facade);
        ASSERT_NE(harness.load(R"(
            BoundSwitch {
                objectName: "switch"
                value: AppModel.flag
                onRequested: function (wanted) { AppModel.setFlag(wanted) }
            })"),
                  nullptr);
        QQuickItem* control = harness.find("switch");
        ASSERT_NE(control, nullptr);

        harness.click(control);
        EXPECT_EQ(facade.calls(), QStringList{"setFlag(true)"}) << c.name;
        EXPECT_EQ(control->property("checked").toBool(), c.shownAfterClick) << c.name;
        EXPECT_EQ(model.flag(), c.shownAfterClick) << c.name;

        // The binding is back: a change the model makes on its own shows.
        const bool next = !model.flag();
        model.flag.set(next);
        harness.settle();
        EXPECT_EQ(control->property("checked").toBool(), next) << c.name;
    }
}

// Rows edited in place keep the keyboard: typing into one row writes each character to
// the model, whose update reaches the same delegate, so focus and cursor stay put.
TEST(ModelBridgeTest, TypingIntoAnEditableRowKeepsFocusAndCursor) {
    FakeModel model;
    model.rows.set({{"row-1", "HOME"}, {"row-2", ""}, {"row-3", "PATH"}});
    RecordingFacade facade(model);
    QmlHarness harness(&facade);
    ASSERT_NE(harness.load(R"(
        ListView {
            width: 400
            height: 300
            model: AppModel.rows
            delegate: TextField {
                required property string key
                required property string value
                objectName: key
                width: 300
                text: value
                onTextEdited: AppModel.setRowValue(key, text)
            }
        })"),
              nullptr);
    QQuickItem* field = harness.find("row-2");
    ASSERT_NE(field, nullptr);
    harness.click(field);
    ASSERT_EQ(harness.window().activeFocusItem(), field);

    harness.typeText("proxy");

    EXPECT_EQ(model.rows()[1].value, "proxy");
    EXPECT_EQ(facade.calls().size(), 5);
    EXPECT_EQ(facade.calls().last(), "setRowValue(row-2, proxy)");
    EXPECT_EQ(harness.find("row-2"), field);
    EXPECT_EQ(harness.window().activeFocusItem(), field);
    EXPECT_EQ(field->property("text").toString(), "proxy");
    EXPECT_EQ(field->property("cursorPosition").toInt(), 5);
    // The other rows are untouched.
    EXPECT_EQ(harness.find("row-1")->property("text").toString(), "HOME");
    EXPECT_EQ(harness.find("row-3")->property("text").toString(), "PATH");
}

}  // namespace
}  // namespace morvanta
