#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/SessionBus.h"
#include "testing/usage/NotificationServerCalls.h"
#include "testing/usage/SoundPlayback.h"

namespace morvanta {
namespace {

using testing::closeCall;
using testing::NotificationServerCall;

NotificationServerCall notifyCall(const UsageResetNotice& notice) {
    return testing::notifyCall(notice.title, notice.message);
}

// A notification server of the test's own bus that logs every call it is given.
class NotificationServerTest : public ::testing::Test {
protected:
    void SetUp() override { bus_.startNotificationServer(); }

    std::vector<NotificationServerCall> recordedCalls() const { return testing::recordedNotificationCalls(bus_); }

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

    const std::vector<NotificationServerCall> expected = {
        notifyCall(first),
        notifyCall(second),
        closeCall(2),
        closeCall(1),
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

    const std::vector<NotificationServerCall> expected = {
        notifyCall(notice),
        closeCall(1),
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
    std::vector<NotificationServerCall> calls = recordedCalls();
    ASSERT_EQ(calls.size(), 4U);
    // Withdrawn in no particular order.
    std::sort(calls.begin() + 2, calls.end(),
              [](const NotificationServerCall& a, const NotificationServerCall& b) { return a.arguments < b.arguments; });
    const std::vector<NotificationServerCall> expected = {
        notifyCall(first),
        notifyCall(second),
        closeCall(1),
        closeCall(2),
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
    const std::vector<NotificationServerCall> expected = {notifyCall(notice)};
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
