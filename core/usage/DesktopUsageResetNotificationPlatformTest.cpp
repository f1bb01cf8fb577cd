#include "core/usage/DesktopUsageResetNotificationPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "testing/ProcessInspection.h"
#include "testing/SessionBus.h"
#include "testing/usage/NotificationServerCalls.h"
#include "testing/usage/SoundPlayback.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::closeCall;
using testing::NotificationServerCall;

// The notice as the platform shows it in English: catalog texts, and no sound of the
// server's own.
NotificationServerCall notifyCall(const UsageResetNotice& notice) {
    return testing::notifyCall(AppLocalization::render(notice.title, AppLanguage::english),
                               notice.localizedMessage(AppLanguage::english), NotificationSound::none);
}

// The test's main thread: the platform's thread hands completions over here, and the test
// runs them. Shared with the executor, which may outlive the test's use of it.
class MainThreadQueue {
public:
    [[nodiscard]] MainThreadExecutor executor() const {
        return [state = state_](std::function<void()> work) {
            const std::lock_guard lock(state->mutex);
            state->work.push_back(std::move(work));
            state->arrived.notify_all();
        };
    }

    // Runs the next piece of work, waiting for it to arrive (boundedly); false when none
    // came.
    bool runNext() {
        std::function<void()> work;
        {
            std::unique_lock lock(state_->mutex);
            if (!state_->arrived.wait_for(lock, testing::kEventWaitLimit, [this] { return !state_->work.empty(); })) {
                return false;
            }
            work = std::move(state_->work.front());
            state_->work.pop_front();
        }
        work();
        return true;
    }

    [[nodiscard]] bool empty() const {
        const std::lock_guard lock(state_->mutex);
        return state_->work.empty();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::function<void()>> work;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

DesktopUsageResetNotificationPlatform::Environment environmentOf(const MainThreadQueue& main, const bool& active,
                                                                 AppLanguage language = AppLanguage::english) {
    return {[&active] { return active; }, main.executor(), [language] { return language; }};
}

// Runs main-thread work until every call the platform was given has reached the server.
// Its calls run in order, so a question asked last is answered after all of them; a round
// in which nothing else ran on the main thread queued nothing new.
void settle(MainThreadQueue& main, UsageResetNotificationPlatform& platform) {
    for (;;) {
        bool answered = false;
        platform.requestAlertAuthorization([&answered](bool) { answered = true; });
        int ran = 0;
        while (!answered) {
            ASSERT_TRUE(main.runNext()) << "the platform never answered";
            ++ran;
        }
        if (ran == 1) {
            return;
        }
    }
}

// A notification server of the test's own bus that logs every call it is given.
class NotificationServerTest : public ::testing::Test {
protected:
    void SetUp() override { bus_.startNotificationServer(); }

    std::vector<NotificationServerCall> recordedCalls() const { return testing::recordedNotificationCalls(bus_); }

    // A platform on the test's bus whose chime is `sound`, played on `sink`.
    std::shared_ptr<DesktopUsageResetNotificationPlatform> platformPlaying(const std::filesystem::path& sound,
                                                                           const char* sink) {
        return std::make_shared<DesktopUsageResetNotificationPlatform>(
            environmentOf(main_, active_), bus_.address(),
            std::make_unique<SoundPlayer>(sound,
                                          SoundPlayer::Options{.audioSink = sink, .observe = sounds_.observer()}));
    }
    std::shared_ptr<SystemUsageResetNotifier> notifierOver(std::shared_ptr<UsageResetNotificationPlatform> platform) {
        return SystemUsageResetNotifier::make(std::move(platform), main_.executor());
    }

    testing::SessionBus bus_;
    bool active_ = false;
    MainThreadQueue main_;
    DesktopUsageResetNotificationPlatform platform_{environmentOf(main_, active_), bus_.address()};
    testing::SoundTestHome soundHome_;
    testing::SoundEventLog sounds_;
};

// Posts and withdrawals asked for at once reach the server in the order asked, so each
// withdrawal knows the number the server gave its notice.
TEST_F(NotificationServerTest, EachNoticeIsWithdrawnByTheIdTheServerGaveIt) {
    std::optional<bool> authorised;
    platform_.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
    ASSERT_TRUE(main_.runNext());
    EXPECT_EQ(authorised, true);

    const UsageResetNotice first("Work", {{300, 97}, {10080, 99}});
    const UsageResetNotice second("Home", {{1440, 50}});
    int completions = 0;
    platform_.post(first, [&] { ++completions; });
    platform_.post(second, [&] { ++completions; });
    // The server numbers its notifications 1, 2, ... in the order they arrive.
    platform_.removeNotification(second.id);
    platform_.removeNotification(first.id);
    // Withdrawn once only, and an unknown notice is not sent to the server.
    platform_.removeNotification(first.id);
    platform_.removeNotification(UsageResetNotice::test().id);
    settle(main_, platform_);
    EXPECT_EQ(completions, 2);

    const std::vector<NotificationServerCall> expected = {
        notifyCall(first),
        notifyCall(second),
        closeCall(2),
        closeCall(1),
    };
    EXPECT_EQ(recordedCalls(), expected);
}

// The notification speaks the interface language (the catalog's texts, not the stored
// English) and asks the server for no sound of its own: the program plays its chime.
TEST_F(NotificationServerTest, NoticesSpeakTheInterfaceLanguageWithoutTheServersSound) {
    struct Case {
        AppLanguage language;
        std::string title;
        std::string body;
        std::string testTitle;
        std::string testBody;
    };
    const std::vector<Case> cases = {
        {AppLanguage::english, "Codex limits reset",
         "Profile \u201CWork\u201D. Window (5 hours): 97% remaining; Window (7 days): 99% remaining",
         "Test: limit reset alert", "This is a test. No limits were reset."},
        {AppLanguage::russian, "Лимиты Codex восстановлены",
         "Профиль «Work». Окно (5 часов): осталось 97%; Окно (7 дней): осталось 99%",
         "Тестовое уведомление о восстановлении лимитов", "Это проверка. Лимиты не изменялись."},
        {AppLanguage::chinese, "Codex 额度已恢复", "配置\u201CWork\u201D。5 小时窗口：剩余 97%; 7 天窗口：剩余 99%",
         "测试：额度恢复提醒", "这是测试。未恢复任何额度。"},
    };
    std::vector<NotificationServerCall> expected;
    for (const Case& each : cases) {
        DesktopUsageResetNotificationPlatform platform(environmentOf(main_, active_, each.language), bus_.address());
        platform.post(UsageResetNotice("Work", {{300, 97}, {10080, 99}}), [] {});
        platform.post(UsageResetNotice::test(), [] {});
        settle(main_, platform);
        expected.push_back(testing::notifyCall(each.title, each.body, NotificationSound::none));
        expected.push_back(testing::notifyCall(each.testTitle, each.testBody, NotificationSound::none));
    }
    EXPECT_EQ(recordedCalls(), expected);
}

TEST_F(NotificationServerTest, NotifierPostsInTheBackgroundAndCancelWithdraws) {
    const auto platform = platformPlaying(MORVANTA_USAGE_RESET_CHIME, testing::kFastTestAudioSink);
    const auto notifier = notifierOver(platform);

    active_ = true;
    notifier->notify(UsageResetNotice("Work", {{90, 10}}));
    settle(main_, *platform);
    active_ = false;
    const UsageResetNotice notice("Work", {{300, 97}});
    notifier->notify(notice);
    settle(main_, *platform);
    notifier->cancel();
    settle(main_, *platform);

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
    const auto platform = platformPlaying(sound, testing::kTestAudioSink);
    const auto notifier = notifierOver(platform);
    const UsageResetNotice first("Work", {{300, 97}});
    const UsageResetNotice second("Home", {{10080, 99}});
    notifier->notify(first);
    settle(main_, *platform);
    notifier->notify(second);
    settle(main_, *platform);
    EXPECT_EQ(sounds_.waitForEvents(1), std::vector{SoundPlayer::Event::started});

    // The stop comes after both plays, so a second play that restarted the chime shows here.
    notifier->cancel();
    settle(main_, *platform);
    EXPECT_EQ(sounds_.waitForEndings(1),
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

// Setting up GStreamer and the chime's pipeline takes long: a notice asks for the chime and
// returns, the chime is prepared and started on another thread, and a stop asked for at once
// still finds the play it follows.
TEST_F(NotificationServerTest, TheChimeIsPreparedAndPlayedOffTheMainThread) {
    const std::filesystem::path sound = soundHome_.path() / "long.wav";
    testing::writeSilence(sound, 60);
    std::mutex mutex;
    std::vector<std::thread::id> startedOn;
    const auto log = sounds_.observer();
    const auto platform = std::make_shared<DesktopUsageResetNotificationPlatform>(
        environmentOf(main_, active_), bus_.address(),
        std::make_unique<SoundPlayer>(sound, SoundPlayer::Options{.audioSink = testing::kTestAudioSink,
                                                                  .observe = [&](SoundPlayer::Event event) {
                                                                      if (event == SoundPlayer::Event::started) {
                                                                          const std::lock_guard lock(mutex);
                                                                          startedOn.push_back(std::this_thread::get_id());
                                                                      }
                                                                      log(event);
                                                                  }}));
    const auto notifier = notifierOver(platform);
    notifier->notify(UsageResetNotice("Work", {{300, 97}}));
    notifier->cancel();
    EXPECT_EQ(sounds_.waitForEndings(1),
              (std::vector{SoundPlayer::Event::started, SoundPlayer::Event::stopped}));
    const std::lock_guard lock(mutex);
    ASSERT_EQ(startedOn.size(), 1U);
    EXPECT_NE(startedOn.front(), std::this_thread::get_id());
    settle(main_, *platform);
}

// The player's thread has ended once the platform is gone: a thread still ending while the
// program exits (the platform goes as the program quits) can crash it there.
TEST_F(NotificationServerTest, ReleasingThePlatformLeavesNoThreadOfItsChimeRunning) {
    const std::filesystem::path sound = soundHome_.path() / "long.wav";
    testing::writeSilence(sound, 60);
    // Marks the end of the thread that started the chime, a little after its last job, so
    // that a release that returns before the thread ended is seen to.
    struct ThreadEnd {
        std::shared_ptr<std::atomic<bool>> ended;
        ~ThreadEnd() {
            if (ended) {
                std::this_thread::sleep_for(200ms);
                ended->store(true);
            }
        }
    };
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    auto platform = std::make_unique<DesktopUsageResetNotificationPlatform>(
        environmentOf(main_, active_), bus_.address(),
        std::make_unique<SoundPlayer>(sound, SoundPlayer::Options{.audioSink = testing::kTestAudioSink,
                                                                  .observe = [ended](SoundPlayer::Event event) {
                                                                      if (event == SoundPlayer::Event::started) {
                                                                          thread_local ThreadEnd end;
                                                                          end.ended = ended;
                                                                      }
                                                                  }}));
    platform->playSound();
    platform.reset();
    EXPECT_TRUE(ended->load());
}

// A chime that cannot play costs only the sound: the notice is posted all the same.
TEST_F(NotificationServerTest, ANoticeIsPostedWhenItsChimeCannotPlay) {
    const auto platform = platformPlaying(soundHome_.path() / "missing.mp3", testing::kFastTestAudioSink);
    const auto notifier = notifierOver(platform);
    const UsageResetNotice notice("Work", {{300, 97}});
    notifier->notify(notice);
    settle(main_, *platform);
    const std::vector<NotificationServerCall> expected = {notifyCall(notice)};
    EXPECT_EQ(recordedCalls(), expected);
    EXPECT_EQ(sounds_.waitForEndings(1),
              (std::vector{SoundPlayer::Event::started, SoundPlayer::Event::failed}));
}

// No notification server on the bus, or no bus at all: alerts are refused and posting
// still completes.
TEST(DesktopUsageResetNotificationPlatform, WithoutAServerAlertsAreRefused) {
    testing::SessionBus bus;
    for (const std::string& address : {bus.address(), std::string("unix:path=/nonexistent/morvanta-test-bus")}) {
        SCOPED_TRACE(address);
        MainThreadQueue main;
        const bool active = true;
        DesktopUsageResetNotificationPlatform platform(environmentOf(main, active), address);
        EXPECT_TRUE(platform.isApplicationActive());
        std::optional<bool> authorised;
        platform.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
        ASSERT_TRUE(main.runNext());
        EXPECT_EQ(authorised, false);
        bool completed = false;
        platform.post(UsageResetNotice::test(), [&] { completed = true; });
        ASSERT_TRUE(main.runNext());
        EXPECT_TRUE(completed);
        platform.removeNotification(UsageResetNotice::test().id);
        settle(main, platform);
    }
}

// Outside GNOME the notification server (dunst, mako) is often started by the bus on the
// first call for it; asking whether one answers must let the bus start it.
TEST(DesktopUsageResetNotificationPlatform, TheBusMayStartTheServerOnDemand) {
    testing::SessionBus bus({testing::SessionBus::notificationServerOnDemand()});
    MainThreadQueue main;
    const bool active = false;
    // Starting an interpreter may take a while on a busy machine.
    DesktopUsageResetNotificationPlatform platform(environmentOf(main, active),
                                                   std::make_shared<SessionBusNotifications>(bus.address(), testing::kEventWaitLimit));
    std::optional<bool> authorised;
    platform.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
    ASSERT_TRUE(main.runNext());
    EXPECT_EQ(authorised, true);
    const UsageResetNotice notice("Work", {{300, 97}});
    platform.post(notice, [] {});
    settle(main, platform);
    EXPECT_EQ(testing::recordedNotificationCalls(bus), std::vector{notifyCall(notice)});
}

// A server that takes notifications and never answers holds up only later calls to it:
// posting and withdrawing return at once, and nothing runs on the main thread meanwhile.
TEST(DesktopUsageResetNotificationPlatform, AHangingServerNeverHoldsTheMainThread) {
    testing::SessionBus bus;
    const std::string name = "org.freedesktop.Notifications";
    const std::string path = "/org/freedesktop/Notifications";
    bus.startMockService(name, path, name);
    bus.call(name, path, "org.freedesktop.DBus.Mock.AddMethod",
             {"''", "GetServerInformation", "''", "ssss", "ret = ('hanging', 'test', '1', '1.2')"});
    bus.call(name, path, "org.freedesktop.DBus.Mock.AddMethod",
             {"''", "Notify", "susssasa{sv}i", "u", "import time\ntime.sleep(3600)\nret = 1"});
    MainThreadQueue main;
    const bool active = false;
    // A time-out far beyond the test's run: only the server's end releases the call.
    DesktopUsageResetNotificationPlatform platform(environmentOf(main, active),
                                                   std::make_shared<SessionBusNotifications>(bus.address(), 3600s));
    std::optional<bool> authorised;
    platform.requestAlertAuthorization([&](bool allowed) { authorised = allowed; });
    ASSERT_TRUE(main.runNext());
    ASSERT_EQ(authorised, true);

    const UsageResetNotice first("Work", {{300, 97}});
    const UsageResetNotice second("Home", {{300, 97}});
    bool posted = false;
    platform.post(first, [&] { posted = true; });
    platform.post(second, [&] { posted = true; });
    platform.removeNotification(first.id);
    EXPECT_FALSE(posted);
    EXPECT_TRUE(main.empty());
    // The platform and then the bus go with the test; the call in flight ends with the
    // server, and the queued ones are dropped.
}

}  // namespace
}  // namespace morvanta
