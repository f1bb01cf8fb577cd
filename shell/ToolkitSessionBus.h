#pragma once

#include <chrono>
#include <string>

#include "core/usage/TrayBusProbe.h"

namespace morvanta {

// Qt asks the session bus on the main thread with no time limit of its own: its connection's
// opening, then accessibility as the window loads. So the bus is asked first, within a bound
// and before Qt starts, and Qt gets the user's bus only when the bus itself answered. One that
// did not (a stopped or hung bus daemon, or one that failed the question at once and might
// still hold Qt's own handshake) is kept from Qt for the run: Qt's connection is opened on an
// address that fails at once, and its bus library keeps that address. What the tray's own
// peers answer does not decide this (see TrayPresence). Everything else (notifications, the
// keyring, the programs started) still finds the user's bus, which may come back.
class ToolkitSessionBus {
public:
    // Before the QApplication. Waits at most `bound`.
    explicit ToolkitSessionBus(std::chrono::milliseconds bound = kTrayBusQuestionBound);
    // After the QApplication, before anything else asks Qt for the bus: Qt's connection is
    // settled, and the environment names the user's bus again.
    void settle();

private:
    bool kept_ = false;
    // Whether a bus was named when Qt was kept from it, and which.
    bool named_ = false;
    std::string address_;
};

}  // namespace morvanta
