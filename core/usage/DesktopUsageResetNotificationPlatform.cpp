#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include <gio/gio.h>

#include "core/foundation/MainBundle.h"

namespace morvanta {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kApplicationName = "Morvanta";
// A server that does not answer in time counts as absent; the main thread never waits long.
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

struct DesktopUsageResetNotificationPlatform::Connection {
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

DesktopUsageResetNotificationPlatform::DesktopUsageResetNotificationPlatform(
    std::function<bool()> isApplicationActive, std::string busAddress,
    std::unique_ptr<SoundPlayer> sound)
    : isApplicationActive_(std::move(isApplicationActive)),
      busAddress_(std::move(busAddress)),
      sound_(sound ? std::move(sound)
                   : std::make_unique<SoundPlayer>(
                         mainBundleResource(chimeFileName).value_or(std::filesystem::path()))) {}

DesktopUsageResetNotificationPlatform::~DesktopUsageResetNotificationPlatform() = default;

bool DesktopUsageResetNotificationPlatform::isApplicationActive() const {
    return isApplicationActive_();
}

void DesktopUsageResetNotificationPlatform::playSound() { sound_->play(); }

void DesktopUsageResetNotificationPlatform::stopSound() { sound_->stop(); }

DesktopUsageResetNotificationPlatform::Connection* DesktopUsageResetNotificationPlatform::connection() {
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

void DesktopUsageResetNotificationPlatform::requestAlertAuthorization(
    std::function<void(bool allowed)> completion) {
    const Connection* bus = connection();
    const bool allowed =
        bus != nullptr &&
        bus->call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)")) != nullptr;
    completion(allowed);
}

void DesktopUsageResetNotificationPlatform::post(const UsageResetNotice& notice,
                                                 std::function<void()> completion) {
    if (const Connection* bus = connection()) {
        // No replaced id, no icon, no actions, no hints, the server's default time-out.
        GVariant* parameters = g_variant_new(
            "(susssasa{sv}i)", kApplicationName, 0U, "", notice.title.c_str(),
            notice.message.c_str(), nullptr, nullptr, -1);
        if (const VariantPointer reply = bus->call("Notify", parameters, G_VARIANT_TYPE("(u)"))) {
            std::uint32_t serverID = 0;
            g_variant_get(reply.get(), "(u)", &serverID);
            serverIDs_[notice.id] = serverID;
        }
    }
    completion();
}

void DesktopUsageResetNotificationPlatform::removeNotification(const Uuid& id) {
    const auto found = serverIDs_.find(id);
    if (found == serverIDs_.end()) {
        return;
    }
    const std::uint32_t serverID = found->second;
    serverIDs_.erase(found);
    if (const Connection* bus = connection()) {
        bus->call("CloseNotification", g_variant_new("(u)", serverID), nullptr);
    }
}

}  // namespace morvanta
