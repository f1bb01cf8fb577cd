#include "core/usage/TrayBusProbe.h"

#include <gio/gio.h>

#include "core/usage/GLibPointers.h"

namespace morvanta {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// How a call ended: a reply, an error reply (which is an answer too), or none in time.
struct CallEnd {
    glib::VariantPointer reply;
    TrayBusAnswer answer = TrayBusAnswer::answered;
};

CallEnd call(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline, const char* name,
             const char* path, const char* interface, const char* method, GVariant* parameters,
             const GVariantType* replyType) {
    GError* rawError = nullptr;
    CallEnd end;
    end.reply.reset(g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, replyType,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutUntil(deadline), nullptr,
                                                &rawError));
    const glib::ErrorPointer error(rawError);
    if (!end.reply && error && !g_dbus_error_is_remote_error(error.get())) {
        end.answer = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? TrayBusAnswer::silent
                                                                                    : TrayBusAnswer::unreachable;
    }
    return end;
}

}  // namespace

TrayBusAnswer askTrayBus(SessionBusConnection& connection, std::chrono::steady_clock::time_point deadline) {
    const SessionBusConnection::Handle bus = connection.get(deadline);
    if (!bus) {
        // Refused or unnamed fails before the deadline; a bus that says nothing holds it.
        return std::chrono::steady_clock::now() < deadline ? TrayBusAnswer::unreachable : TrayBusAnswer::silent;
    }
    const CallEnd owner = call(bus.get(), deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                               G_VARIANT_TYPE("(b)"));
    if (!owner.reply) {
        return owner.answer;
    }
    gboolean owned = FALSE;
    g_variant_get(owner.reply.get(), "(b)", &owned);
    if (!owned) {
        return TrayBusAnswer::answered;
    }
    return call(bus.get(), deadline, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"))
        .answer;
}

}  // namespace morvanta
