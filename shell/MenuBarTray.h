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

// What the tray shows, rebuilt after every change of the label (the model, the stored name
// mode) and of the interface language: the menu's texts, the tooltip (the whole label and
// every spoken text) and the short text drawn beside the symbol. Apart from the tray, so it
// is tested where no desktop shows one.
class MenuBarTrayContent final : public QObject {
    Q_OBJECT

public:
    struct Texts {
        QString open;
        QString checkForUpdates;
        QString unavailable;
        QString quit;
        QString toolTip;
        // The first entry's short text; empty while no profile is shown.
        QString iconText;

        bool operator==(const Texts&) const = default;
    };

    // `menuBar` null: the unavailable variant.
    MenuBarTrayContent(MenuBarBridge* menuBar, LanguageBridge& language, QObject* parent = nullptr);

    [[nodiscard]] const Texts& texts() const noexcept { return texts_; }

signals:
    void changed();

private:
    void render();

    MenuBarBridge* menuBar_;
    LanguageBridge& language_;
    Texts texts_;
};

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
    void show();
    void togglePopover();

    MenuBarBridge* menuBar_;
    MenuBarTrayContent content_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* unavailable_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<QQuickView> popover_;
};

}  // namespace morvanta
