#include "shell/ToolkitSessionBus.h"

#include <QDBusConnection>

#include <stdlib.h>

#include "core/usage/SessionBusConnection.h"

namespace morvanta {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// Refused at once: nothing listens on a device.
constexpr const char* kNoBus = "unix:path=/dev/null";

}  // namespace

ToolkitSessionBus::ToolkitSessionBus(std::chrono::milliseconds bound) {
    SessionBusConnection bus;
    if (askSessionBus(bus, std::chrono::steady_clock::now() + bound) == SessionBusAnswer::answered) {
        return;
    }
    address_ = bus.address();
    kept_ = true;
    named_ = ::getenv(kAddressVariable) != nullptr || !address_.empty();
    // No thread of Qt's runs yet to read the environment meanwhile.
    ::setenv(kAddressVariable, kNoBus, 1);
}

void ToolkitSessionBus::settle() {
    if (!kept_) {
        return;
    }
    (void)QDBusConnection::sessionBus().isConnected();
    if (named_) {
        // The variable exists now, so its value is replaced in place.
        ::setenv(kAddressVariable, address_.c_str(), 1);
    } else {
        // No bus was named at all: one that starts later is found where it is looked for.
        ::unsetenv(kAddressVariable);
    }
}

}  // namespace morvanta
