#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace morvanta {

class MenuBarBridge;

// The menu-bar screens: the label on a strip like a desktop's top bar with the usage
// popover open below it, over fixed sample rows (live, stale with a shared account,
// unavailable, and more than fit the label) and a reset notice; "menubar-empty" shows both
// with nothing running.
[[nodiscard]] bool isMenuBarScreen(const std::string& screen);
// The QML of the screen; the bridge is the context property "screenMenuBar".
[[nodiscard]] QString menuBarScreenSource(const std::string& screen, int width, int height);
// The bridge over the screen's sample rows, read at `now`.
[[nodiscard]] std::unique_ptr<MenuBarBridge> menuBarScreenBridge(const std::string& screen,
                                                                 std::chrono::system_clock::time_point now);

}  // namespace morvanta
