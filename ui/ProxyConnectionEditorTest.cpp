#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/app/AppModelAccess.h"
#include "testing/ui/KeyboardFocus.h"
#include "testing/ui/ModelWindow.h"
#include "ui/ProfileFormControls.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

constexpr char kLink[] =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality&sni=www.example.org"
    "&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";
constexpr char kSaveFailed[] = "The connection could not be saved.";

// The connection editor over the real model and its connection library under a private
// base. From the isolation step it opens over the wizard's sheet, which (as the main
// window's sheet host does) closes on Escape and cancels the wizard, and presses Continue on
// Return.
class ProxyConnectionEditorTest : public ::morvanta::testing::ModelWindowTest {
protected:
    // Runs what waits on the main thread, leaving the library's background work pending, so
    // a save stays in progress.
    void settleMainOnly() {
        do {
            window().settle();
        } while (harness.main->drain() > 0);
    }

    QQuickItem* find(const char* name) { return window().findInWindow(QLatin1String(name)); }
    // The open editor's own state (the view's `session`).
    ProxyConnectionEditorSession* editorSession() {
        const auto views = window().items(
            [](QQuickItem* item) {
                return QString::fromLatin1(item->metaObject()->className()).startsWith("ProxyConnectionEditorView");
            },
            window().window().contentItem());
        return views.empty() ? nullptr
                             : qobject_cast<ProxyConnectionEditorSession*>(
                                   qvariant_cast<QObject*>(views.front()->property("session")));
    }
    bool editorOpen() {
        QQuickItem* field = find("proxy.editor.name");
        return field != nullptr && field->isVisible();
    }
    void type(const char* field, const QString& text) {
        window().click(find(field));
        window().typeText(text);
        settle();
    }
    void press(Qt::Key key) {
        QTest::keyClick(&window().window(), key);
        settleMainOnly();
    }
    QString errorLine() {
        QQuickItem* error = find("proxy.editor.error");
        return error != nullptr && error->isVisible() ? error->property("text").toString() : QString();
    }

    // The wizard on its isolation step with the VLESS route, and the editor opened there.
    void openFromWizard() {
        bench.facade().beginProfileCreation();
        model().updateDraft([](ProfileDraft& draft) {
            draft.step = 3;
            draft.networkRoute = ProfileDraft::NetworkRoute::vless;
        });
        window().load(QStringLiteral(
            "Item { id: host; property int continues: 0; width: 1000; height: 800;"
            " function openSheet() { sheet.open() }"
            " Popup { id: sheet; modal: true; focus: true; closePolicy: Popup.CloseOnEscape; width: 900; height: 700;"
            "  onClosed: AppModel.cancelProfileCreation();"
            "  contentItem: Item {"
            "   Shortcut { sequences: [\"Return\", \"Enter\"]; onActivated: host.continues += 1 }"
            "   IsolationStep { anchors.fill: parent } } } }"));
        QMetaObject::invokeMethod(window().root(), "openSheet");
        settle();
        ASSERT_NE(find("wizard.step.isolation"), nullptr);
        window().click(find("wizard.proxy.add"));
        settle();
        ASSERT_TRUE(editorOpen());
    }

    // A connection saved in the real library.
    Uuid saveConnection(const QString& name) {
        bench.facade().addProxyConnection(name, kLink, QVariant());
        settle();
        EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
        return model().proxyConnections().back().id;
    }
    // The editor as the library opens it for a saved connection.
    void openForEditing(const Uuid& id, const QString& name) {
        window().load(QStringLiteral("Item { id: host; property var item: AppModel.newProxyConnectionEditor(\"%1\", \"%2\", null);"
                                     " ProxyConnectionEditorSheet { item: host.item;"
                                     " onCloseRequested: host.item = null } }")
                          .arg(QString::fromStdString(id.upperString()), name));
        settle();
        EXPECT_TRUE(editorOpen());
    }
};

TEST_F(ProxyConnectionEditorTest, ASaveFromTheWizardCannotBeDismissedAndSelectsTheNewConnection) {
    openFromWizard();
    EXPECT_FALSE(find("proxy.editor.copy")->isVisible());
    type("proxy.editor.name", "France");
    type("proxy.editor.uri", kLink);
    // Return in a field neither saves nor presses the wizard's Continue underneath.
    press(Qt::Key_Return);
    settle();
    EXPECT_TRUE(editorOpen());
    EXPECT_EQ(window().root()->property("continues").toInt(), 0);
    EXPECT_TRUE(model().proxyConnections().empty());

    // What the editor holds as its link, until it goes.
    ProxyConnectionEditorSession* session = editorSession();
    ASSERT_NE(session, nullptr);
    std::vector<QString> links;
    const QObject scope;  // the recordings end with the test
    QObject::connect(session, &ProxyConnectionEditorSession::changed, &scope,
                     [&links, session] { links.push_back(session->uri()); });

    window().click(find("proxy.editor.save"));
    settleMainOnly();
    // Saving: the inputs are disabled, and neither Escape nor a click outside dismisses
    // the editor or the wizard beneath it.
    EXPECT_FALSE(find("proxy.editor.name")->isEnabled());
    EXPECT_FALSE(find("proxy.editor.cancel")->isEnabled());
    press(Qt::Key_Escape);
    QTest::mouseClick(&window().window(), Qt::LeftButton, {}, QPoint(3, 3));
    settleMainOnly();
    EXPECT_TRUE(editorOpen());
    ASSERT_TRUE(model().draft().has_value());
    EXPECT_TRUE(find("wizard.step.isolation")->isVisible());

    settle();
    EXPECT_FALSE(editorOpen());
    // The link was emptied as the editor closed.
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.back().toStdString(), "");
    ASSERT_EQ(model().proxyConnections().size(), 1U);
    const VLESSConnection& saved = model().proxyConnections().front();
    EXPECT_EQ(saved.name, "France");
    EXPECT_EQ(model().draft()->proxyConnectionID, saved.id);
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
    QQuickItem* picker = find("wizard.proxy.add.picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
    // The wizard stays open.
    EXPECT_TRUE(find("wizard.step.isolation")->isVisible());
}

// Save pressed from the keyboard keeps the focus, with its ring, while it saves (busy, taking
// no second press) and after the library refused the link, so the next key goes on from it.
TEST_F(ProxyConnectionEditorTest, SaveFromTheKeyboardKeepsTheFocusThroughTheSaveAndItsRefusal) {
    openFromWizard();
    type("proxy.editor.name", "France");
    type("proxy.editor.uri", "vless://broken");
    QQuickItem* save = find("proxy.editor.save");
    ASSERT_TRUE(::morvanta::testing::tabTo(window(), save));
    const auto focusedOnSave = [this, save] {
        EXPECT_EQ(window().window().activeFocusItem(), save);
        EXPECT_NE(::morvanta::testing::shownFocusRing(save), nullptr);
    };

    press(Qt::Key_Return);
    ASSERT_TRUE(editorSession()->saving());
    EXPECT_TRUE(save->property("busy").toBool());
    focusedOnSave();
    press(Qt::Key_Return);

    settle();
    EXPECT_FALSE(errorLine().isEmpty());
    EXPECT_FALSE(save->property("busy").toBool());
    focusedOnSave();
    EXPECT_TRUE(model().proxyConnections().empty());
    EXPECT_EQ(window().root()->property("continues").toInt(), 0);
}

TEST_F(ProxyConnectionEditorTest, ABusyLibraryRefusesWithoutAMessageAndTheEditorSaysSo) {
    openFromWizard();
    type("proxy.editor.name", "France");
    type("proxy.editor.uri", kLink);
    // Another change of the library is still running.
    bench.facade().addProxyConnection("Elsewhere", kLink, QVariant());
    settleMainOnly();
    window().click(find("proxy.editor.save"));
    settleMainOnly();
    EXPECT_EQ(errorLine(), kSaveFailed);
    EXPECT_TRUE(editorOpen());
    EXPECT_TRUE(find("proxy.editor.save")->isEnabled());

    settle();
    ASSERT_EQ(model().proxyConnections().size(), 1U);
    EXPECT_EQ(model().proxyConnections().front().name, "Elsewhere");
    EXPECT_EQ(model().draft()->proxyConnectionID, std::nullopt);
    EXPECT_EQ(errorLine(), kSaveFailed);
}

// Edit mode never loads the stored link: an empty field keeps it, anything typed (spaces
// too) is sent as a new link, and the copy button reads it out of the library.
TEST_F(ProxyConnectionEditorTest, EditModeKeepsTheStoredLinkOnlyWhenTheFieldIsEmpty) {
    const Uuid id = saveConnection("Office");
    openForEditing(id, "Office");
    EXPECT_EQ(find("proxy.editor.uri")->property("text").toString(), "");
    EXPECT_EQ(find("proxy.editor.name")->property("text").toString(), "Office");

    // Spaces are a link: the model refuses it and nothing changes.
    window().click(find("proxy.editor.name"));
    window().typeText(" Paris");
    type("proxy.editor.uri", "   ");
    ASSERT_TRUE(find("proxy.editor.save")->isEnabled());
    window().click(find("proxy.editor.save"));
    settle();
    EXPECT_TRUE(editorOpen());
    EXPECT_FALSE(errorLine().isEmpty());
    EXPECT_NE(errorLine(), kSaveFailed);
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);  // taken into the editor
    EXPECT_EQ(model().proxyConnections().front().name, "Office");

    // An empty link: renamed, the stored link kept.
    window().click(find("proxy.editor.uri"));
    QTest::keyClick(&window().window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&window().window(), Qt::Key_Backspace);
    settle();
    ASSERT_EQ(find("proxy.editor.uri")->property("text").toString(), "");
    window().click(find("proxy.editor.save"));
    settle();
    EXPECT_FALSE(editorOpen());
    ASSERT_EQ(model().proxyConnections().size(), 1U);
    EXPECT_EQ(model().proxyConnections().front().name, "Office Paris");

    openForEditing(id, "Office Paris");
    QQuickItem* copy = find("proxy.editor.copy");
    EXPECT_EQ(copy->property("text").toString(), "Copy saved link");
    window().click(copy);
    settle();
    EXPECT_EQ(harness.pasteboard->contents, std::optional<std::string>(kLink));
    EXPECT_EQ(copy->property("text").toString(), "Copied");
    EXPECT_EQ(errorLine(), "");

    // A refused copy shows the model's message, and "Copied" goes.
    harness.pasteboard->refuses = true;
    window().click(copy);
    settle();
    EXPECT_EQ(copy->property("text").toString(), "Copy saved link");
    EXPECT_FALSE(errorLine().isEmpty());
    EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
}

// The editor opens with its name field taking the keyboard, from every opener: what the
// user types at once is the name (after an edited connection's own), and nothing of it
// reaches the link.
TEST_F(ProxyConnectionEditorTest, WhatIsTypedAtOnceLandsInTheNameFromEveryOpener) {
    const Uuid office = saveConnection("Office");
    // The library's button, pressed as a person does: on the button as drawn.
    const auto fromLibrary = [this](const std::string& name) {
        window().load(QStringLiteral("Item { width: 800; height: 700; ProxyConnectionsSettingsView { width: 700 } }"));
        settle();
        QQuickItem* button = find(name.c_str());
        ASSERT_NE(button, nullptr) << name;
        (void)window().grab();
        window().click(button);
        settle();
    };
    struct Opener {
        const char* name;
        std::function<void()> open;
        QString before;
    };
    const Opener openers[] = {
        {"Add VLESS", [&] { fromLibrary("settings.proxy.add"); }, QString()},
        {"Edit", [&] { fromLibrary("settings.proxy.edit." + office.upperString()); }, QStringLiteral("Office")},
        {"wizard", [this] { openFromWizard(); }, QString()},
    };
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        opener.open();
        ASSERT_TRUE(editorOpen());
        QQuickItem* name = find("proxy.editor.name");
        EXPECT_TRUE(name->hasActiveFocus());
        window().typeText(QStringLiteral(" Paris"));
        settle();
        EXPECT_EQ(name->property("text").toString(), opener.before + QStringLiteral(" Paris"));
        ASSERT_NE(editorSession(), nullptr);
        EXPECT_EQ(editorSession()->name(), opener.before + QStringLiteral(" Paris"));
        EXPECT_EQ(editorSession()->uri(), QString());
        press(Qt::Key_Escape);
        EXPECT_FALSE(editorOpen());
    }
}

// The library shows the model's connection message as an alert; the editor clears it when
// it comes up and again when it goes, however it goes.
TEST_F(ProxyConnectionEditorTest, TheModelsMessageIsClearedWhenTheEditorOpensAndCloses) {
    const Uuid id = saveConnection("Office");
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        AppModelAccess::publish(model().proxyConnectionError, std::optional<std::string>("Earlier failure."));
        openForEditing(id, "Office");
        EXPECT_EQ(model().proxyConnectionError(), std::nullopt);

        AppModelAccess::publish(model().proxyConnectionError, std::optional<std::string>("Later failure."));
        settle();
        if (escape) {
            press(Qt::Key_Escape);
        } else {
            window().click(find("proxy.editor.cancel"));
        }
        settle();
        EXPECT_FALSE(editorOpen());
        EXPECT_EQ(model().proxyConnectionError(), std::nullopt);
    }
}

}  // namespace
}  // namespace morvanta
