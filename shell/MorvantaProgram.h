#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserDirectories.h"

class QObject;
class QWindow;

namespace morvanta {

class MenuBarBridge;
class MenuBarTray;
class TrayPresence;
class UpdateCommand;

// The program Morvanta.app/Contents/MacOS/Morvanta: the keychain self-test switch before
// anything else (no window, lease or model), then the display check, then the interface
// in the mode the start-up chose. Returns the exit status.
int runMorvanta(int argc, char** argv);

// Why the interface cannot start here, as one line for standard error; none when a display
// (X11 or Wayland) or an explicit Qt platform is given.
[[nodiscard]] std::optional<std::string> missingDisplayMessage(
    const platform::EnvironmentLookup& environment = platform::processEnvironmentValue);

// The arguments after the program path that are URLs for the desktop's default handler
// (http, https and mailto); everything else is left to Qt or ignored.
[[nodiscard]] std::vector<std::string> urlArguments(const std::vector<std::string>& arguments);

// Shows, raises and activates the window, waiting up to 2 s (user input held) for the
// activation; whether it really became active (a Wayland compositor may refuse focus to a
// request without a token).
bool activateWindow(QWindow& window);

// Where the program's commands are asked for; each may be missing (no tray, not primary).
struct ProgramCommandSources {
    // The main window, whose own menu asks checkForUpdatesRequested().
    QObject* window = nullptr;
    // The usage panel's "Open Morvanta" and "Quit", in the tray's popover or the window's menu.
    MenuBarBridge* usage = nullptr;
    // The tray's menu.
    MenuBarTray* tray = nullptr;
    UpdateCommand* updates = nullptr;
};

// How long a confirmed change being written may hold a quit (a slow disk's syncs).
inline constexpr std::chrono::seconds kConfirmedChangeBound{10};
// How long the threads still at work once the confirmed changes are done get to end.
inline constexpr std::chrono::seconds kThreadEndBound{2};
// The quit's one deadline, counted from its request: the confirmed changes, then the threads,
// then the teardown. The process has ended by then, whatever the teardown waits on.
inline constexpr std::chrono::seconds kQuitBound = kConfirmedChangeBound + kThreadEndBound + std::chrono::seconds(1);

// What asked the program to quit; each quit says it in one line on standard error.
enum class QuitReason {
    windowCommand,      // the window's "Quit" (its menu, or a secondary's or blocked message)
    trayCommand,        // the tray's menu
    usagePanelCommand,  // the usage panel's "Quit"
    lastWindowClosed,   // without a tray, closing the window quits
    handedOver,         // a second instance that brought the running one forward
    terminateSignal,    // SIGTERM: a logout, a shutdown, kill
    interruptSignal,    // SIGINT: Ctrl+C in a terminal
    hangUpSignal,       // SIGHUP: the terminal or the session went away
    toolkit,            // a quit Morvanta did not ask for (the session manager, the platform)
    none,               // the event loop ended with no request at all
};

// What the end of the process cuts, as the lines it says on standard error (each with its line
// feed), in order: the confirmed changes still held, with a record and without, and a launch
// under way (platform::QuitHold). Fixed texts and lock-free counts only, so that the quit's
// deadline can say them from its signal handler. Returns how many lines it put in `lines`.
std::size_t whatTheEndCuts(std::array<std::string_view, 3>& lines) noexcept;

// The line standard error gets for `reason`, without its line feed.
[[nodiscard]] std::string quitReasonLine(QuitReason reason);
// The reason for a termination signal (SIGTERM, SIGINT, SIGHUP).
[[nodiscard]] std::optional<QuitReason> signalQuitReason(int signal);

// Runs `then` on the event loop once no change the user confirmed is being written
// (platform::QuitHold), or once `bound` has passed: at once when none is held. The loop goes on
// meanwhile, so the change's own next steps on this thread (a save that checks before it
// writes) still run. Whether it has to wait.
bool afterConfirmedChanges(QObject& context, std::chrono::steady_clock::duration bound, std::function<void()> then);

// Connects every request once, whichever of the sources asks: "Open Morvanta" to
// `showWindow`, "Quit" to `quit` with the source's reason, "Check for Updates..." to the update
// command (which brings the window forward on the Settings page itself).
void connectProgramCommands(const ProgramCommandSources& sources, const std::function<void()>& showWindow,
                            const std::function<void(QuitReason)>& quit);

// Keeps the window in step with the desktop's tray, which may come or go while the program
// runs: `takeUpTray` (which must do nothing a second time) sets up the tray icon whenever a
// tray is there, the window's "hasTray" property follows, a window that is hidden when the
// tray goes is shown again (nothing else could bring it back), and closing the last window
// quits only while no tray is there, asked at that moment.
void followTrayPresence(TrayPresence& presence, QWindow& window, const std::function<void()>& takeUpTray,
                        const std::function<void(QuitReason)>& quit);

}  // namespace morvanta
