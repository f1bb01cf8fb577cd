#include "shell/ToolkitSessionBus.h"

#include <QDBusConnection>

#include <stdlib.h>

#include "core/usage/SessionBusConnection.h"
#include "core/usage/TrayBusProbe.h"

namespace morvanta {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// Refused at once: nothing listens on a device.
constexpr const char* kNoBus = "unix:path=/dev/null";

}  // namespace

ToolkitSessionBus::ToolkitSessionBus(std::chrono::milliseconds bound) {
    SessionBusConnection bus;
    if (askTrayBus(bus, std::chrono::steady_clock::now() + bound) != TrayBusAnswer::silent) {
        return;
    }
    address_ = bus.address();
    kept_ = true;
    // No thread of Qt's runs yet to read the environment meanwhile.
    ::setenv(kAddressVariable, kNoBus, 1);
}

void ToolkitSessionBus::settle() {
    if (!kept_) {
        return;
    }
    (void)QDBusConnection::sessionBus().isConnected();
    // The variable exists now, so its value is replaced in place.
    ::setenv(kAddressVariable, address_.c_str(), 1);
}

}  // namespace morvanta
