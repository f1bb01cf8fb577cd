#pragma once

#include <chrono>

#include "core/usage/SessionBusConnection.h"

namespace morvanta {

// What the session bus said, within a bound, to the questions a toolkit asks it without a time
// limit of its own before it shows a tray icon: is there a status notifier watcher, and does a
// host show its items.
enum class TrayBusAnswer {
    // The bus answered, and so did the watcher where there is one.
    answered,
    // No bus to ask: none named, or it refused or dropped the connection. Asking it fails at once.
    unreachable,
    // The bus or the watcher let the deadline pass (stopped, or hung): asking it now would wait.
    silent,
};

// Asks `bus` before `deadline`. Blocks, so never on the main thread.
[[nodiscard]] TrayBusAnswer askTrayBus(SessionBusConnection& bus, std::chrono::steady_clock::time_point deadline);

}  // namespace morvanta
