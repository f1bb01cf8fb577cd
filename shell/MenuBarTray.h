#pragma once

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

#include "ui/LanguageBridge.h"
#include "ui/MenuBarBridge.h"

class QQmlEngine;

namespace morvanta {

// What the tray icon draws in its square: `initials` in `ink` on a rounded square of
// `fill`, or the chart symbol when `initials` is empty.
struct TrayIconFace {
    QString initials;
    QColor fill;
    QColor ink;

    bool operator==(const TrayIconFace&) const = default;
};

// The icon drawn at `pixels` (a tray's slot times its device pixel ratio): the initials or
// the symbol as large as the square holds them, never cut off.
[[nodiscard]] QImage drawTrayIcon(const TrayIconFace& face, QSize pixels);
// An icon that draws `face` afresh at every size and device pixel ratio a tray asks for.
[[nodiscard]] QIcon trayIcon(const TrayIconFace& face);
// Black or white, whichever reads better on `fill`.
[[nodiscard]] QColor inkOn(const QColor& fill);

// What the tray shows, rebuilt after every change of the label (the model, the stored name
// mode) and of the interface language: the menu's texts, the tooltip (the whole label and
// every spoken text) and what the icon draws. Apart from the tray, so it is tested where no
// desktop shows one.
class MenuBarTrayContent final : public QObject {
    Q_OBJECT

public:
    struct Texts {
        QString open;
        QString checkForUpdates;
        QString unavailable;
        QString quit;
        QString toolTip;
        // The first entry's initials and colour; empty while no profile is shown.
        QString iconInitials;
        std::optional<ProfileColorToken> iconColor;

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

// The tray stands in for the menu-bar extra. A tray slot is a small square, so its icon
// draws the chart symbol, or while profiles run the first entry's initials on the profile's
// colour; its tooltip holds the whole label and every spoken text. A click opens the usage
// popover in a frameless window that hides when it loses focus. Its menu holds "Open
// Morvanta", "Check for Updates..." (primary only) and "Quit". A secondary or blocked process
// shows the symbol and "Morvanta is unavailable". The popover's own buttons ask the
// MenuBarBridge, which the program answers; the tray only hides the popover for them.
class MenuBarTray final : public QObject {
    Q_OBJECT

public:
    // `menuBar` null: the unavailable variant. `engine` must be set up by InterfaceEngine.
    MenuBarTray(MenuBarBridge* menuBar, QQmlEngine& engine, LanguageBridge& language,
                QObject* parent = nullptr);
    ~MenuBarTray() override;

    [[nodiscard]] static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void setUpdateCommandEnabled(bool enabled);
    // The menu and the icon as the desktop shows them.
    [[nodiscard]] QMenu& menu() noexcept { return menu_; }
    [[nodiscard]] const QSystemTrayIcon& icon() const noexcept { return icon_; }

signals:
    void openMainWindowRequested();
    void checkForUpdatesRequested();
    void quitRequested();

private:
    void show();
    [[nodiscard]] TrayIconFace face(const MenuBarTrayContent::Texts& texts);
    void togglePopover();

    MenuBarBridge* menuBar_;
    MenuBarTrayContent content_;
    std::unique_ptr<QObject> palette_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* unavailable_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<QQuickView> popover_;
};

// Whether the desktop shows a tray. A session's programs start in any order, so a panel may
// come after Morvanta or go away while it runs: the answer is asked again whenever the X11
// platform says the tray changed, and by refresh() where a decision needs the present answer.
// The toolkit's own question waits on the session bus without a time limit, so it is asked
// only once `busAnswers` (run on a thread of its own) has found the bus answering; until then
// there is no tray, and the question waits for the next check, made every few seconds.
class TrayPresence final : public QObject {
    Q_OBJECT

public:
    // Whether the session bus answers the tray's questions now, asked within a bound.
    static bool sessionBusAnswers();

    // Checks the bus now; asks `probe` once it answers.
    explicit TrayPresence(std::function<bool()> probe = &MenuBarTray::available,
                          std::function<bool()> busAnswers = &TrayPresence::sessionBusAnswers,
                          QObject* parent = nullptr);

    [[nodiscard]] bool present() const noexcept { return present_; }

public slots:
    // Asks again (once the bus has answered); emits changed() when the answer differs from the
    // last one.
    bool refresh();

signals:
    void changed(bool present);

private:
    void checkBus();

    std::function<bool()> probe_;
    std::function<bool()> busAnswers_;
    bool busAnswered_ = false;
    bool checking_ = false;
    bool present_ = false;
};

}  // namespace morvanta
