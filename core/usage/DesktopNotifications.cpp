#include "core/usage/DesktopNotifications.h"

#include <gio/gio.h>

namespace morvanta {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Morvanta";
// A server that does not answer in time counts as absent.
constexpr int kCallTimeoutMilliseconds = 5000;

struct ErrorRelease {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct VariantRelease {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
struct TextRelease {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorRelease>;
using VariantPointer = std::unique_ptr<GVariant, VariantRelease>;

}  // namespace

struct SessionBusNotifications::Connection {
    GDBusConnection* bus = nullptr;

    explicit Connection(GDBusConnection* opened) : bus(opened) {}
    ~Connection() {
        // Closed here, not whenever GIO's worker gets to it, so no descriptor outlives us.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The reply of a method of the notification server, or null when it failed.
    VariantPointer call(const char* method, GVariant* parameters, const GVariantType* replyType) const {
        GError* rawError = nullptr;
        VariantPointer reply(g_dbus_connection_call_sync(
            bus, kServerName, kServerPath, kServerInterface, method, parameters, replyType,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMilliseconds, nullptr, &rawError));
        const ErrorPointer error(rawError);
        return reply;
    }
};

SessionBusNotifications::SessionBusNotifications(std::string busAddress)
    : busAddress_(std::move(busAddress)) {}

SessionBusNotifications::~SessionBusNotifications() = default;

SessionBusNotifications::Connection* SessionBusNotifications::connection() {
    if (connection_ && !g_dbus_connection_is_closed(connection_->bus)) {
        return connection_.get();
    }
    connection_.reset();
    GError* rawError = nullptr;
    std::unique_ptr<gchar, TextRelease> address;
    if (busAddress_.empty()) {
        address.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    } else {
        address.reset(g_strdup(busAddress_.c_str()));
    }
    const ErrorPointer addressError(rawError);
    if (!address) {
        return nullptr;
    }
    // A connection of our own rather than GIO's shared one, so it ends with this object.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    const ErrorPointer connectionError(rawError);
    if (bus == nullptr) {
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    connection_ = std::make_unique<Connection>(bus);
    return connection_.get();
}

bool SessionBusNotifications::serverAnswers() {
    const std::lock_guard lock(mutex_);
    const Connection* bus = connection();
    return bus != nullptr &&
           bus->call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)")) != nullptr;
}

std::optional<std::uint32_t> SessionBusNotifications::show(const std::string& title,
                                                           const std::string& body) {
    const std::lock_guard lock(mutex_);
    const Connection* bus = connection();
    if (bus == nullptr) {
        return std::nullopt;
    }
    // No replaced id, no icon, no actions, no hints (so no sound-name: the server plays its
    // default sound), the server's default time-out.
    // D-Bus strings must be UTF-8; a stray byte becomes U+FFFD rather than losing the call.
    const std::unique_ptr<gchar, TextRelease> validTitle(
        g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size())));
    const std::unique_ptr<gchar, TextRelease> validBody(
        g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size())));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kApplicationName, 0U, "",
                                         validTitle.get(), validBody.get(), nullptr, nullptr, -1);
    const VariantPointer reply = bus->call("Notify", parameters, G_VARIANT_TYPE("(u)"));
    if (!reply) {
        return std::nullopt;
    }
    std::uint32_t serverID = 0;
    g_variant_get(reply.get(), "(u)", &serverID);
    return serverID;
}

void SessionBusNotifications::close(std::uint32_t serverID) {
    const std::lock_guard lock(mutex_);
    if (const Connection* bus = connection()) {
        bus->call("CloseNotification", g_variant_new("(u)", serverID), nullptr);
    }
}

}  // namespace morvanta
