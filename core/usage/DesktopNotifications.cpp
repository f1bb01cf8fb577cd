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
// Whether the bus may start a server for a call: it may to ask for one and to show a
// notification, never just to withdraw one.
enum class AutoStart : bool { no, yes };

using glib::ErrorPointer;
using glib::TextPointer;
using glib::VariantPointer;

// The reply of a method of the notification server, or null when it failed. The bus's
// connection, opened first when there is none, and the reply both come by `deadline`.
VariantPointer callServer(SessionBusConnection& connection, std::chrono::steady_clock::time_point deadline,
                          const char* method, GVariant* parameters, const GVariantType* replyType,
                          AutoStart autoStart) {
    // Taken here, so that parameters never leak when there is no bus to send them on.
    const VariantPointer arguments(parameters != nullptr ? g_variant_ref_sink(parameters) : nullptr);
    const SessionBusConnection::Handle bus = connection.get(deadline);
    if (!bus) {
        return nullptr;
    }
    GError* rawError = nullptr;
    const GDBusCallFlags flags =
        autoStart == AutoStart::yes ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
    VariantPointer reply(g_dbus_connection_call_sync(bus.get(), kServerName, kServerPath, kServerInterface, method,
                                                     arguments.get(), replyType, flags, callTimeoutUntil(deadline),
                                                     nullptr, &rawError));
    const ErrorPointer error(rawError);
    return reply;
}

}  // namespace

SessionBusNotifications::SessionBusNotifications(std::string busAddress, std::chrono::milliseconds callTimeout)
    : connection_(std::move(busAddress)), callTimeout_(callTimeout) {}

SessionBusNotifications::~SessionBusNotifications() = default;

std::chrono::steady_clock::time_point SessionBusNotifications::callDeadline() const {
    return std::chrono::steady_clock::now() + callTimeout_;
}

bool SessionBusNotifications::serverAnswers() {
    return callServer(connection_, callDeadline(), "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
                      AutoStart::yes) != nullptr;
}

std::optional<std::uint32_t> SessionBusNotifications::show(const std::string& title, const std::string& body,
                                                           NotificationSound sound) {
    // No replaced id, no icon, no actions, the server's default time-out; of the hints only
    // suppress-sound, where the program plays its own sound.
    // D-Bus strings must be UTF-8; a stray byte becomes U+FFFD rather than losing the call.
    const TextPointer validTitle(
        g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size())));
    const TextPointer validBody(
        g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size())));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (sound == NotificationSound::none) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kApplicationName, 0U, "", validTitle.get(),
                                         validBody.get(), nullptr, &hints, -1);
    const VariantPointer reply =
        callServer(connection_, callDeadline(), "Notify", parameters, G_VARIANT_TYPE("(u)"), AutoStart::yes);
    if (!reply) {
        return std::nullopt;
    }
    std::uint32_t serverID = 0;
    g_variant_get(reply.get(), "(u)", &serverID);
    return serverID;
}

void SessionBusNotifications::close(std::uint32_t serverID) {
    callServer(connection_, callDeadline(), "CloseNotification", g_variant_new("(u)", serverID), nullptr,
               AutoStart::no);
}

}  // namespace morvanta
