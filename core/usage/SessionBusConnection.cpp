#include "core/usage/SessionBusConnection.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "core/usage/GLibPointers.h"

namespace morvanta {
SessionBusConnection::SessionBusConnection(std::string busAddress) : busAddress_(std::move(busAddress)) {}

SessionBusConnection::~SessionBusConnection() { close(); }

void SessionBusConnection::close() noexcept {
    if (bus_ == nullptr) {
        return;
    }
    // A message sent without waiting for its reply may still be queued; closing alone
    // would drop it. Closed here, not whenever GIO's worker gets to it.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
}

GDBusConnection* SessionBusConnection::get() {
    if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) {
        return bus_;
    }
    close();
    GError* rawError = nullptr;
    glib::TextPointer address;
    if (busAddress_.empty()) {
        address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    } else {
        address.reset(g_strdup(busAddress_.c_str()));
    }
    const glib::ErrorPointer addressError(rawError);
    if (!address) {
        return nullptr;
    }
    rawError = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    const glib::ErrorPointer connectionError(rawError);
    if (bus == nullptr) {
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bus_ = bus;
    return bus_;
}

}  // namespace morvanta
