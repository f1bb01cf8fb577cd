#pragma once

#include <chrono>

#include "core/usage/SessionBusConnection.h"

namespace morvanta {

// How long the session bus and the tray's peers get to answer the bounded question below,
// at the start (before the toolkit is let near the bus) and each time it is asked again.
inline constexpr std::chrono::seconds kTrayBusQuestionBound{2};

// What the session bus itself said to the question: its Hello, and whether a status notifier
// watcher has a name on it.
enum class SessionBusAnswer {
    answered,
    // No bus to ask: none named, or it refused or dropped the connection. Asking it fails at once.
    unreachable,
    // It let the deadline pass (stopped, or hung): asking it now would wait.
    silent,
};

// What the tray's own peer said: the status notifier watcher, asked whether a host shows its
// items. Asked only of a bus that answered.
enum class TrayWatcherAnswer {
    // The bus did not answer, so the watcher was not asked.
    notAsked,
    // No process owns the watcher's name.
    absent,
    // It answered, an error reply included.
    answered,
    // It owns the name and let the deadline pass (a frozen panel): a toolkit that asks it waits.
    silent,
};

struct TrayBusAnswers {
    SessionBusAnswer bus = SessionBusAnswer::unreachable;
    TrayWatcherAnswer watcher = TrayWatcherAnswer::notAsked;

    bool operator==(const TrayBusAnswers&) const = default;
};

// Asks the bus alone before `deadline`, never a peer on it: what decides whether a toolkit
// may use it. Blocks, so never on the main thread.
[[nodiscard]] SessionBusAnswer askSessionBus(SessionBusConnection& bus, std::chrono::steady_clock::time_point deadline);

// Asks `bus`, then the watcher, before `deadline`: what a toolkit asks them without a time
// limit of its own. Blocks, so never on the main thread.
[[nodiscard]] TrayBusAnswers askTrayBus(SessionBusConnection& bus, std::chrono::steady_clock::time_point deadline);

}  // namespace morvanta
