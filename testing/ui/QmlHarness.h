#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

#include "app/AppLanguageController.h"
#include "core/foundation/PreferencesStore.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "ui/LanguageBridge.h"

namespace morvanta::testing {

// One QML window of a test: an engine set up like the program's, a language controller
// over a private preferences store, and the facade the views see as AppModel. Items are
// found by objectName (the views' accessibility identifiers) or by type; input is
// synthesized mouse and key events.
class QmlHarness {
public:
    // `appModel` may be null; `preferredLanguages` stands in for the desktop's list.
    explicit QmlHarness(QObject* appModel = nullptr,
                        std::vector<std::string> preferredLanguages = {"en-US"},
                        QSize windowSize = {800, 600});
    ~QmlHarness();
    QmlHarness(const QmlHarness&) = delete;
    QmlHarness& operator=(const QmlHarness&) = delete;

    // Loads QML source (imports of QtQuick, the controls, Morvanta.Ui and Morvanta.Bridge
    // are added in front) into the window and lets the event loop settle. Fails the test
    // and returns null when it cannot be built.
    QQuickItem* load(const QString& body);

    // The program's main window (MorvantaWindow) in the primary mode around `content` (QML
    // as load() takes it), shown; it lives as long as the harness. Fails the test and
    // returns null when it cannot be built.
    QQuickWindow* showMainWindow(const QString& content);

    // Runs the event loop until no queued work is ready (timers that are due included).
    void settle();

    [[nodiscard]] QQuickItem* find(const QString& objectName) const;
    // The first item named `objectName` anywhere in the window: sheets, alerts and pop-ups
    // draw in its overlay, outside the loaded item.
    [[nodiscard]] QQuickItem* findInWindow(const QString& objectName) const;
    // Whether the pop-up (a sheet, an alert) named `objectName` below the loaded item is open;
    // one that is not there fails the test.
    [[nodiscard]] bool isPopupOpen(const char* objectName) const;
    // Every item below `root` (the loaded item when null) for which `match` holds.
    [[nodiscard]] std::vector<QQuickItem*> items(
        const std::function<bool(QQuickItem*)>& match, QQuickItem* root = nullptr) const;
    // Every Text item (QQuickText) below `root`.
    [[nodiscard]] std::vector<QQuickItem*> texts(QQuickItem* root = nullptr) const;

    void click(QQuickItem* item);
    void press(QQuickItem* item);
    void release(QQuickItem* item);
    void typeText(const QString& text);

    [[nodiscard]] QImage grab();

    [[nodiscard]] QQuickWindow& window() noexcept { return *window_; }
    [[nodiscard]] QQmlEngine& engine() noexcept { return *engine_; }
    [[nodiscard]] QQuickItem* root() const noexcept { return root_; }
    [[nodiscard]] AppLanguageController& language() noexcept { return *controller_; }
    [[nodiscard]] LanguageBridge& languageBridge() noexcept { return *bridge_; }
    [[nodiscard]] PreferencesStore& preferences() noexcept { return *preferences_; }
    [[nodiscard]] std::vector<std::string>& preferredLanguages() noexcept { return preferred_; }

private:
    [[nodiscard]] QPoint centreOf(QQuickItem* item) const;

    TempDirectory directory_;
    std::vector<std::string> preferred_;
    std::unique_ptr<PreferencesStore> preferences_;
    std::unique_ptr<AppLanguageController> controller_;
    std::unique_ptr<LanguageBridge> bridge_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* root_ = nullptr;
    std::unique_ptr<QQmlComponent> mainContent_;
    std::unique_ptr<QQuickWindow> mainWindow_;
};

}  // namespace morvanta::testing
