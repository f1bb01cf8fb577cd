#pragma once

#include <chrono>
#include <string>

namespace morvanta {

// Qt asks the session bus on the main thread with no time limit of its own: its connection's
// opening, then accessibility as the window loads and the tray. So the bus is asked first,
// within a bound and before Qt starts; one that does not answer (a stopped or hung bus daemon)
// is kept from Qt for the run: Qt's connection is opened on an address that fails at once,
// and its bus library keeps that address. Everything else (notifications, the keyring, the
// programs started) still finds the user's bus, which may come back.
class ToolkitSessionBus {
public:
    // Before the QApplication. Waits at most `bound`.
    explicit ToolkitSessionBus(std::chrono::milliseconds bound);
    // After the QApplication, before anything else asks Qt for the bus: Qt's connection is
    // settled, and the environment names the user's bus again.
    void settle();
    [[nodiscard]] bool keptFromToolkit() const noexcept { return kept_; }

private:
    bool kept_ = false;
    std::string address_;
};

}  // namespace morvanta
