#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "testing/SessionBus.h"

namespace morvanta {
namespace {

// One call the notification server received: the method and its arguments as GVariant text.
struct ServerCall {
    std::string method;
    std::string arguments;
    bool operator==(const ServerCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ServerCall& call) {
    return out << call.method << call.arguments;
}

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

std::string notifyArguments(const UsageResetNotice& notice) {
    return argumentText(g_variant_new("(susssasa{sv}i)", "Morvanta", 0U, "", notice.title.c_str(),
                                      notice.message.c_str(), nullptr, nullptr, -1));
}

// The mock logs the id without its type; its method signature only takes a uint32.
std::string closeArguments(std::uint32_t serverID) {
    return "[<" + std::to_string(serverID) + ">]";
}

// A notification server of the test's own bus that logs every call it is given.
class NotificationServerTest : public ::testing::Test {
protected:
    void SetUp() override { bus_.startNotificationServer(); }

    // The calls the server has recorded, read through the mock's own interface, leaving out
    // the authorisation queries.
    std::vector<ServerCall> recordedCalls() const {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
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
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        std::vector<ServerCall> calls;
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

    testing::SessionBus bus_;
    bool active_ = false;
    DesktopUsageResetNotificationPlatform platform_{[this] { return active_; }, bus_.address()};
};

TEST_F(NotificationServerTest, EachNoticeIsWithdrawnByTheIdTheServerGaveIt) {
    bool authorised = false;
    platform_.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
    EXPECT_TRUE(authorised);

    const UsageResetNotice first("Work", {{300, 97}, {10080, 99}});
    const UsageResetNotice second("Home", {{1440, 50}});
    int completions = 0;
    platform_.post(first, [&] { ++completions; });
    platform_.post(second, [&] { ++completions; });
    EXPECT_EQ(completions, 2);

    // The server numbers its notifications 1, 2, ... in the order they arrive.
    platform_.removeNotification(second.id);
    platform_.removeNotification(first.id);
    // Withdrawn once only, and an unknown notice is not sent to the server.
    platform_.removeNotification(first.id);
    platform_.removeNotification(UsageResetNotice::test().id);

    const std::vector<ServerCall> expected = {
        {"Notify", notifyArguments(first)},
        {"Notify", notifyArguments(second)},
        {"CloseNotification", closeArguments(2)},
        {"CloseNotification", closeArguments(1)},
    };
    EXPECT_EQ(recordedCalls(), expected);
}

TEST_F(NotificationServerTest, NotifierPostsInTheBackgroundAndCancelWithdraws) {
    std::deque<std::function<void()>> mainThread;
    auto platform = std::make_shared<DesktopUsageResetNotificationPlatform>(
        [this] { return active_; }, bus_.address());
    const auto notifier = SystemUsageResetNotifier::make(
        platform, [&](std::function<void()> task) { mainThread.push_back(std::move(task)); });
    const auto drain = [&] {
        while (!mainThread.empty()) {
            auto task = std::move(mainThread.front());
            mainThread.pop_front();
            task();
        }
    };

    active_ = true;
    notifier->notify(UsageResetNotice("Work", {{90, 10}}));
    drain();
    active_ = false;
    const UsageResetNotice notice("Work", {{300, 97}});
    notifier->notify(notice);
    drain();
    notifier->cancel();

    const std::vector<ServerCall> expected = {
        {"Notify", notifyArguments(notice)},
        {"CloseNotification", closeArguments(1)},
    };
    EXPECT_EQ(recordedCalls(), expected);
}

// No notification server on the bus: alerts are refused and posting still completes.
TEST(DesktopUsageResetNotificationPlatform, WithoutAServerAlertsAreRefused) {
    testing::SessionBus bus;
    DesktopUsageResetNotificationPlatform platform([] { return false; }, bus.address());
    std::optional<bool> authorised;
    platform.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
    EXPECT_EQ(authorised, false);
    bool completed = false;
    platform.post(UsageResetNotice::test(), [&] { completed = true; });
    EXPECT_TRUE(completed);
    platform.removeNotification(UsageResetNotice::test().id);
}

// No bus at all behaves the same.
TEST(DesktopUsageResetNotificationPlatform, WithoutABusAlertsAreRefused) {
    DesktopUsageResetNotificationPlatform platform([] { return true; },
                                                   "unix:path=/nonexistent/morvanta-test-bus");
    std::optional<bool> authorised;
    platform.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
    EXPECT_EQ(authorised, false);
    EXPECT_TRUE(platform.isApplicationActive());
}

}  // namespace
}  // namespace morvanta
