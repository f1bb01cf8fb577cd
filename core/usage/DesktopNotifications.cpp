#include "core/usage/DesktopNotifications.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "core/usage/GLibPointers.h"

namespace morvanta {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Morvanta";
// A server that does not answer in time counts as absent.
constexpr int kCallTimeoutMilliseconds = 5000;

using glib::ErrorPointer;
using glib::TextPointer;
using glib::VariantPointer;

// The reply of a method of the notification server, or null when it failed.
VariantPointer callServer(GDBusConnection* bus, const char* method, GVariant* parameters,
                          const GVariantType* replyType) {
    GError* rawError = nullptr;
    VariantPointer reply(g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerInterface, method,
                                                     parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                     kCallTimeoutMilliseconds, nullptr, &rawError));
    const ErrorPointer error(rawError);
    return reply;
}

}  // namespace

SessionBusNotifications::SessionBusNotifications(std::string busAddress) : connection_(std::move(busAddress)) {}

SessionBusNotifications::~SessionBusNotifications() = default;

bool SessionBusNotifications::serverAnswers() {
    const std::lock_guard lock(mutex_);
    GDBusConnection* bus = connection_.get();
    return bus != nullptr && callServer(bus, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)")) != nullptr;
}

std::optional<std::uint32_t> SessionBusNotifications::show(const std::string& title,
                                                           const std::string& body) {
    const std::lock_guard lock(mutex_);
    GDBusConnection* bus = connection_.get();
    if (bus == nullptr) {
        return std::nullopt;
    }
    // No replaced id, no icon, no actions, no hints (so no sound-name: the server plays its
    // default sound), the server's default time-out.
    // D-Bus strings must be UTF-8; a stray byte becomes U+FFFD rather than losing the call.
    const TextPointer validTitle(
        g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size())));
    const TextPointer validBody(
        g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size())));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kApplicationName, 0U, "",
                                         validTitle.get(), validBody.get(), nullptr, nullptr, -1);
    const VariantPointer reply = callServer(bus, "Notify", parameters, G_VARIANT_TYPE("(u)"));
    if (!reply) {
        return std::nullopt;
    }
    std::uint32_t serverID = 0;
    g_variant_get(reply.get(), "(u)", &serverID);
    return serverID;
}

void SessionBusNotifications::close(std::uint32_t serverID) {
    const std::lock_guard lock(mutex_);
    if (GDBusConnection* bus = connection_.get()) {
        callServer(bus, "CloseNotification", g_variant_new("(u)", serverID), nullptr);
    }
}

}  // namespace morvanta
