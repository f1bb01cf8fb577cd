#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>

#include <memory>

#include "ui/LanguageBridge.h"
#include "ui/MenuBarBridge.h"

class QQmlEngine;

namespace morvanta {

// The tray stands in for the menu-bar extra: its icon draws the chart symbol and, while
// profiles run, the first entry's short text; its tooltip holds the whole label and every
// spoken text; a click opens the usage popover in a frameless window that hides when it
// loses focus. Its menu holds "Open Morvanta", "Check for Updates..." (primary only) and
// "Quit". A secondary or blocked process shows the symbol and "Morvanta is unavailable".
class MenuBarTray final : public QObject {
    Q_OBJECT

public:
    // `menuBar` null: the unavailable variant. `engine` must be set up by InterfaceEngine.
    MenuBarTray(MenuBarBridge* menuBar, QQmlEngine& engine, LanguageBridge& language,
                QObject* parent = nullptr);
    ~MenuBarTray() override;

    [[nodiscard]] static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void setUpdateCommandEnabled(bool enabled);

signals:
    void openMainWindowRequested();
    void checkForUpdatesRequested();
    void quitRequested();

private:
    void render();
    void togglePopover();

    MenuBarBridge* menuBar_;
    LanguageBridge& language_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* unavailable_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<QQuickView> popover_;
};

}  // namespace morvanta
