#include "core/usage/TrayBusProbe.h"

#include <gio/gio.h>

#include "core/usage/GLibPointers.h"

namespace morvanta {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// How a call ended: a reply, an error reply from the peer (an answer too), no answer in time,
// or a connection that failed under it.
enum class CallEnd { replied, remoteError, timedOut, failed };

CallEnd call(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline, const char* name,
             const char* path, const char* interface, const char* method, GVariant* parameters,
             const GVariantType* replyType, glib::VariantPointer* reply = nullptr) {
    GError* rawError = nullptr;
    glib::VariantPointer result(g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, replyType,
                                                            G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                            callTimeoutUntil(deadline), nullptr, &rawError));
    const glib::ErrorPointer error(rawError);
    if (result) {
        if (reply != nullptr) {
            *reply = std::move(result);
        }
        return CallEnd::replied;
    }
    if (error && g_dbus_error_is_remote_error(error.get())) {
        return CallEnd::remoteError;
    }
    return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? CallEnd::timedOut
                                                                                   : CallEnd::failed;
}

SessionBusAnswer busAnswer(CallEnd end) {
    return end == CallEnd::timedOut ? SessionBusAnswer::silent : SessionBusAnswer::unreachable;
}

}  // namespace

SessionBusAnswer askSessionBus(SessionBusConnection& connection, std::chrono::steady_clock::time_point deadline) {
    const SessionBusConnection::Handle bus = connection.get(deadline);
    if (!bus) {
        return std::chrono::steady_clock::now() < deadline ? SessionBusAnswer::unreachable : SessionBusAnswer::silent;
    }
    const CallEnd asked = call(bus.get(), deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"));
    return asked == CallEnd::replied ? SessionBusAnswer::answered : busAnswer(asked);
}

TrayBusAnswers askTrayBus(SessionBusConnection& connection, std::chrono::steady_clock::time_point deadline) {
    const SessionBusConnection::Handle bus = connection.get(deadline);
    if (!bus) {
        // Refused or unnamed fails before the deadline; a bus that says nothing holds it.
        return {std::chrono::steady_clock::now() < deadline ? SessionBusAnswer::unreachable : SessionBusAnswer::silent};
    }
    glib::VariantPointer owner;
    const CallEnd asked = call(bus.get(), deadline, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                               G_VARIANT_TYPE("(b)"), &owner);
    if (asked != CallEnd::replied) {
        // The bus daemon itself always knows who owns a name: an error here is a broken bus.
        return {busAnswer(asked)};
    }
    gboolean owned = FALSE;
    g_variant_get(owner.get(), "(b)", &owned);
    if (!owned) {
        return {SessionBusAnswer::answered, TrayWatcherAnswer::absent};
    }
    switch (call(bus.get(), deadline, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"))) {
        case CallEnd::replied:
        case CallEnd::remoteError:
            return {SessionBusAnswer::answered, TrayWatcherAnswer::answered};
        case CallEnd::timedOut:
            // The bus answered a moment ago; what held the deadline is the watcher.
            return {SessionBusAnswer::answered, TrayWatcherAnswer::silent};
        case CallEnd::failed:
            break;
    }
    // The connection itself failed under the call.
    return {SessionBusAnswer::unreachable};
}

}  // namespace morvanta
