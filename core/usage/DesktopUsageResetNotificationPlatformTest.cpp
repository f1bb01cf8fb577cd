#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/SessionBus.h"
#include "testing/usage/SoundPlayback.h"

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

    // A notifier over a platform on the test's bus whose chime is `sound`, played on `sink`;
    // its work for the main thread waits in mainThread_ until drain().
    std::shared_ptr<SystemUsageResetNotifier> notifierPlaying(const std::filesystem::path& sound,
                                                              const char* sink) {
        auto platform = std::make_shared<DesktopUsageResetNotificationPlatform>(
            [this] { return active_; }, bus_.address(),
            std::make_unique<SoundPlayer>(
                sound, SoundPlayer::Options{.audioSink = sink, .observe = sounds_.observer()}));
        return SystemUsageResetNotifier::make(
            platform, [this](std::function<void()> task) { mainThread_.push_back(std::move(task)); });
    }

    void drain() {
        while (!mainThread_.empty()) {
            auto task = std::move(mainThread_.front());
            mainThread_.pop_front();
            task();
        }
    }

    testing::SessionBus bus_;
    bool active_ = false;
    DesktopUsageResetNotificationPlatform platform_{[this] { return active_; }, bus_.address()};
    testing::SoundTestHome soundHome_;
    testing::SoundEventLog sounds_;
    std::deque<std::function<void()>> mainThread_;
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
    const auto notifier =
        notifierPlaying(MORVANTA_USAGE_RESET_CHIME, testing::kFastTestAudioSink);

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

// Two notices while the chime still sounds: both are posted, the chime is neither restarted
// nor doubled, and cancel() silences it along with withdrawing both.
TEST_F(NotificationServerTest, TheChimeSoundsOnceForNoticesInQuickSuccessionAndCancelStopsIt) {
    const std::filesystem::path sound = soundHome_.path() / "long.wav";
    testing::writeSilence(sound, 60);
    const auto notifier = notifierPlaying(sound, testing::kTestAudioSink);
    const UsageResetNotice first("Work", {{300, 97}});
    const UsageResetNotice second("Home", {{10080, 99}});
    notifier->notify(first);
    drain();
    notifier->notify(second);
    drain();
    EXPECT_EQ(sounds_.events(), std::vector{SoundPlayer::Event::started});

    notifier->cancel();
    EXPECT_EQ(sounds_.events(),
              (std::vector{SoundPlayer::Event::started, SoundPlayer::Event::stopped}));
    std::vector<ServerCall> calls = recordedCalls();
    ASSERT_EQ(calls.size(), 4U);
    // Withdrawn in no particular order.
    std::sort(calls.begin() + 2, calls.end(),
              [](const ServerCall& a, const ServerCall& b) { return a.arguments < b.arguments; });
    const std::vector<ServerCall> expected = {
        {"Notify", notifyArguments(first)},
        {"Notify", notifyArguments(second)},
        {"CloseNotification", closeArguments(1)},
        {"CloseNotification", closeArguments(2)},
    };
    EXPECT_EQ(calls, expected);
}

// A chime that cannot play costs only the sound: the notice is posted all the same.
TEST_F(NotificationServerTest, ANoticeIsPostedWhenItsChimeCannotPlay) {
    const auto notifier =
        notifierPlaying(soundHome_.path() / "missing.mp3", testing::kFastTestAudioSink);
    const UsageResetNotice notice("Work", {{300, 97}});
    notifier->notify(notice);
    drain();
    const std::vector<ServerCall> expected = {{"Notify", notifyArguments(notice)}};
    EXPECT_EQ(recordedCalls(), expected);
    EXPECT_EQ(sounds_.waitForEndings(1),
              (std::vector{SoundPlayer::Event::started, SoundPlayer::Event::failed}));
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
