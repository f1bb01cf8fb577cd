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

// Where the tray's icon goes: the toolkit's own tray icon (a status notifier item where a
// watcher answers, else the toolkit's icon in the X11 tray), or a window of ours docked in the
// X11 tray, where the toolkit's icon cannot be made without asking a watcher that does not
// answer (the toolkit asks it first, with no time limit of its own).
enum class TrayRoute { toolkit, x11Dock };

class DockedTrayIcon;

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
                TrayRoute route = TrayRoute::toolkit, QObject* parent = nullptr);
    ~MenuBarTray() override;

    [[nodiscard]] static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void setUpdateCommandEnabled(bool enabled);
    // The menu and the icon as the desktop shows them.
    [[nodiscard]] QMenu& menu() noexcept { return menu_; }
    [[nodiscard]] const QIcon& icon() const noexcept { return icon_; }

signals:
    void openMainWindowRequested();
    void checkForUpdatesRequested();
    void quitRequested();

private slots:
    // A new X11 tray (or the same one started again): the docked icon asks it anew.
    void dockAgain();

private:
    void show();
    [[nodiscard]] TrayIconFace face(const MenuBarTrayContent::Texts& texts);
    void togglePopover();

    MenuBarBridge* menuBar_;
    MenuBarTrayContent content_;
    std::unique_ptr<QObject> palette_;
    QIcon icon_;
    QMenu menu_;
    // One of the two, as the route says.
    std::unique_ptr<QSystemTrayIcon> toolkitIcon_;
    std::unique_ptr<DockedTrayIcon> dockedIcon_;
    QAction* open_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* unavailable_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<QQuickView> popover_;
};

class TrayEndWatch;

// Whether the desktop shows a tray, and where the icon goes. A session's programs start in
// any order, so a panel may come after Morvanta or go away while it runs: the answer is asked
// again whenever the X11 platform says the tray changed or the X11 tray found last ends, and
// by refresh() where a decision needs the present answer.
// The toolkit's own question asks the session bus and a status notifier watcher without a
// time limit, so it is asked only once `toolkitMayAsk` (run on a thread of its own, bounded)
// has found both answering, or no watcher there; until then it is checked again every few
// seconds. Meanwhile the X11 tray is looked for directly (`x11Tray`), and where it is there the
// icon docks in it by a window of ours. The first route that finds a tray stays for the run.
class TrayPresence final : public QObject {
    Q_OBJECT

public:
    // Whether the session bus and the tray's watcher answer now, asked within a bound.
    static bool toolkitMayAsk();
    // Whether the X11 tray's selection has an owner on the application's display (never off X11).
    static bool x11TrayPresent();

    // Checks the peers now; asks `toolkitTray` once they answer, `x11Tray` until then.
    explicit TrayPresence(std::function<bool()> toolkitTray = &MenuBarTray::available,
                          std::function<bool()> toolkitMayAsk = &TrayPresence::toolkitMayAsk,
                          std::function<bool()> x11Tray = &TrayPresence::x11TrayPresent, QObject* parent = nullptr);
    ~TrayPresence() override;

    [[nodiscard]] bool present() const noexcept { return present_; }
    // Where the tray's icon goes, once present() has been true; the toolkit's until then.
    [[nodiscard]] TrayRoute route() const noexcept { return route_.value_or(TrayRoute::toolkit); }

public slots:
    // Asks again (once the peers have been checked); emits changed() when the answer differs
    // from the last one.
    bool refresh();

signals:
    void changed(bool present);

private:
    void checkPeers();

    std::function<bool()> toolkitTray_;
    std::function<bool()> toolkitMayAsk_;
    std::function<bool()> x11Tray_;
    bool checked_ = false;
    bool toolkitAskable_ = false;
    bool checking_ = false;
    bool present_ = false;
    std::optional<TrayRoute> route_;
    // On X11: asks again when the X11 tray found last ends.
    std::unique_ptr<TrayEndWatch> trayEndWatch_;
};

}  // namespace morvanta
