#include "testing/usage/NotificationServerCalls.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "testing/ProcessInspection.h"

namespace morvanta::testing {
namespace {

// The arguments a call should carry, in the same text form as the recorded ones.
std::string argumentText(GVariant* tuple) {
    g_variant_ref_sink(tuple);
    GVariantBuilder boxed;
    g_variant_builder_init(&boxed, G_VARIANT_TYPE("av"));
    for (gsize i = 0; i < g_variant_n_children(tuple); ++i) {
        GVariant* child = g_variant_get_child_value(tuple, i);
        g_variant_builder_add(&boxed, "v", child);
        g_variant_unref(child);
    }
    GVariant* list = g_variant_ref_sink(g_variant_builder_end(&boxed));
    gchar* text = g_variant_print(list, TRUE);
    std::string result(text);
    g_free(text);
    g_variant_unref(list);
    g_variant_unref(tuple);
    return result;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NotificationServerCall& call) {
    return out << call.method << call.arguments;
}

NotificationServerCall notifyCall(const std::string& title, const std::string& body, NotificationSound sound) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (sound == NotificationSound::none) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    return {"Notify", argumentText(g_variant_new("(susssasa{sv}i)", "Morvanta", 0U, "", title.c_str(),
                                                 body.c_str(), nullptr, &hints, -1))};
}

// The mock logs the id without its type; its method signature only takes a uint32.
NotificationServerCall closeCall(std::uint32_t serverID) {
    return {"CloseNotification", "[<" + std::to_string(serverID) + ">]"};
}

std::vector<NotificationServerCall> recordedNotificationCalls(const SessionBus& bus) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        ADD_FAILURE() << "cannot reach the test bus: " << error->message;
        g_error_free(error);
        return {};
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
        G_DBUS_CALL_FLAGS_NONE, kEventWaitLimitMs, nullptr, &error);
    std::vector<NotificationServerCall> calls;
    if (reply == nullptr) {
        ADD_FAILURE() << "GetCalls failed: " << error->message;
        g_error_free(error);
    } else {
        GVariant* list = g_variant_get_child_value(reply, 0);
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* entry = g_variant_get_child_value(list, i);
            GVariant* method = g_variant_get_child_value(entry, 1);
            GVariant* arguments = g_variant_get_child_value(entry, 2);
            gchar* text = g_variant_print(arguments, TRUE);
            const std::string name = g_variant_get_string(method, nullptr);
            if (name != "GetServerInformation") {
                calls.push_back({name, text});
            }
            g_free(text);
            g_variant_unref(arguments);
            g_variant_unref(method);
            g_variant_unref(entry);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return calls;
}

}  // namespace morvanta::testing
