/*
 * Checks the incident texts for each context and language, then drives the system notifier through
 * manual main and background executors and a recording notification double, following the bus
 * calls through authorisation, cancellation at each stage, withdrawal, release mid-call and a real
 * session-bus notification server.
 */
#include "app/ProxyIncident.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "testing/app/DesktopDoubles.h"
#include "testing/app/FakeClock.h"
#include "testing/app/ManualExecutor.h"
#include "testing/app/SequentialUuidSource.h"
#include "testing/SessionBus.h"
#include "testing/usage/NotificationServerCalls.h"

namespace morvanta {
namespace {

using Context = ProxyIncident::Context;
using testing::FakeClock;
using testing::ManualExecutor;
using testing::SequentialUuidSource;

// Only the incident id varies with n; the profile and connection ids are fixed, and n = 1 gives
// the id text 00000000-0000-4000-8000-000000000001 that the submission test expects.
ProxyIncident incident(Context context, std::string proxyName = "Berlin", std::uint64_t n = 1) {
    return ProxyIncident{
        .context = context,
        .id = SequentialUuidSource::nth(n),
        .profileID = SequentialUuidSource::nth(100),
        .connectionID = SequentialUuidSource::nth(200),
        .profileName = "Dev",
        .proxyName = std::move(proxyName),
        .occurredAt = FakeClock::defaultStart,
    };
}

TEST(ProxyIncident, TitlesAndMessagesOfEachContext) {
    struct Case {
        Context context;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {Context::stopped, "Proxy \u201CBerlin\u201D disconnected",
         "Profile \u201CDev\u201D was stopped to prevent a direct connection."},
        {Context::launchFailed, "Proxy \u201CBerlin\u201D unavailable",
         "Profile \u201CDev\u201D was not launched because the proxy could not be verified."},
        {Context::runtimeUnavailable, "Proxy \u201CBerlin\u201D disconnected",
         "Profile \u201CDev\u201D remains open. The proxy connection is unavailable and will be "
         "checked again automatically."},
        {Context::runtimeRecoveryRequired, "Proxy \u201CBerlin\u201D disconnected",
         "Profile \u201CDev\u201D remains open. The local proxy needs attention. Stop and relaunch "
         "the profile when you are ready to reconnect."},
    };
    for (const Case& expected : cases) {
        // The trace names the failing case by its raw enum text.
        SCOPED_TRACE(std::string(kProxyIncidentContextTable.toRaw(expected.context)));
        const ProxyIncident value = incident(expected.context);
        EXPECT_EQ(value.title(), expected.title);
        EXPECT_EQ(value.message(), expected.message);
    }
    // An empty proxy name still produces the pair of quotes, with nothing between them.
    EXPECT_EQ(incident(Context::launchFailed, "").title(), "Proxy \u201C\u201D unavailable");
    EXPECT_EQ(incident(Context::stopped, "").title(), "Proxy \u201C\u201D disconnected");
}

// A connection the library no longer held is a state worded in the language; a connection
// that is only named like it keeps its name.
TEST(ProxyIncident, AMissingConnectionIsWordedNotNamed) {
    ProxyIncident missing = incident(Context::runtimeUnavailable, ProxyIncident::kMissingConnectionName);
    missing.connectionMissing = true;
    // Same name as `missing`; only connectionMissing differs, and only it switches the wording.
    const ProxyIncident named = incident(Context::runtimeUnavailable, ProxyIncident::kMissingConnectionName);
    struct Case {
        const ProxyIncident& value;
        AppLanguage language;
        std::string title;
    };
    const Case cases[] = {
        {missing, AppLanguage::english, "Proxy \u201CMissing connection\u201D disconnected"},
        {missing, AppLanguage::russian, "Прокси отключён: подключение отсутствует"},
        {missing, AppLanguage::chinese, "代理已断开：连接缺失"},
        {named, AppLanguage::russian, "Прокси «Missing connection» отключён"},
        {named, AppLanguage::chinese, "代理“Missing connection”已断开"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(AppLocalization::text(c.value.titleText(), c.language), c.title);
    }
    // The English titles agree, so only the other languages tell the two apart.
    EXPECT_EQ(missing.title(), named.title());
}

// The notification server as the notifier sees it: every call recorded in order. Calls
// arrive on background jobs, so the log is locked.
class RecordingNotifications final : public DesktopNotifications {
public:
    // Toggles for the two answers a test can change: authorisation, and whether show returns a
    // number.
    bool answers = true;
    bool shows = true;

    bool serverAnswers() override {
        record("answers");
        return answers;
    }
    std::optional<std::uint32_t> show(const std::string& title, const std::string& body,
                                      NotificationSound sound) override {
        // The sound is noted only when it is none, so the expected strings for the default sound
        // end at the body.
        record("show " + title + " | " + body + (sound == NotificationSound::none ? " | silent" : ""));
        if (!shows) {
            return std::nullopt;
        }
        // Numbers count up from 1 per shown notification, which is why withdrawals appear as close
        // 1, close 2 and close 3 in the order shown.
        return ++lastServerID_;
    }
    void close(std::uint32_t serverID) override { record("close " + std::to_string(serverID)); }

    std::vector<std::string> calls() const {
        // Returns a copy under the lock, so callers compare a snapshot.
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::uint32_t lastServerID_ = 0;
};

class StoredLanguage final : public LanguagePreferenceReading {
public:
    // A stored language tag; en by default, changed per test.
    std::optional<std::string> stored = "en";
    std::optional<std::string> storedLanguage() const override { return stored; }
};

std::string shown(const ProxyIncident& value) {
    // The call the double records for an English post of `value`.
    return "show " + value.title() + " | " + value.message();
}

class SystemProxyIncidentNotifierTest : public ::testing::Test {
public:
    // Runs main-thread work and background jobs until neither has any left.
    void settle() {
        // Draining one executor can queue work on the other, so the loop ends only when a full
        // pass over both runs nothing.
        while (main_->drain() + background_->drain() > 0) {
        }
    }
    // Runs the main thread only: the announcement goes as far as its next bus call, which
    // waits on the background executor.
    void runMainThread() { main_->drain(); }

    FakeClock clock_;
    // Both executors read the same fake clock.
    std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>(clock_);
    std::shared_ptr<ManualExecutor> background_ =
        std::make_shared<ManualExecutor>(clock_, ManualExecutor::Role::background);
    std::shared_ptr<RecordingNotifications> bus_ = std::make_shared<RecordingNotifications>();
    std::shared_ptr<testing::SwitchableApplicationActivity> activity_ = std::make_shared<testing::SwitchableApplicationActivity>();
    std::shared_ptr<StoredLanguage> language_ = std::make_shared<StoredLanguage>();
    // Declared after its collaborators, so member initialisation hands it pointers that are
    // already constructed.
    std::unique_ptr<SystemProxyIncidentNotifier> notifier_ =
        std::make_unique<SystemProxyIncidentNotifier>(main_, background_, bus_, activity_, language_);
    const ProxyIncident launch_ = incident(Context::launchFailed, "Berlin", 1);
    const ProxyIncident runtime_ = incident(Context::runtimeUnavailable, "Berlin", 2);
};

TEST_F(SystemProxyIncidentNotifierTest, PostsInTheBackgroundAfterTheServerAnswers) {
    notifier_->notify(launch_);
    // Nothing happens inside the call.
    EXPECT_TRUE(bus_->calls().empty());
    // settle lets the announcement ask for authorisation and then show.
    settle();
    EXPECT_EQ(bus_->calls(), (std::vector<std::string>{"answers", shown(launch_)}));
    EXPECT_EQ(notifier_->submittedIDs(),
              std::unordered_set<std::string>{"00000000-0000-4000-8000-000000000001"});
}

TEST_F(SystemProxyIncidentNotifierTest, TextsAreRenderedInTheLanguageCurrentAtEachPost) {
    // The first post is rendered with the ru tag and the second with en; the language is read at
    // each post, not at construction.
    language_->stored = "ru";
    notifier_->notify(launch_);
    settle();
    language_->stored = "en";
    notifier_->notify(runtime_);
    settle();
    EXPECT_EQ(bus_->calls(),
              (std::vector<std::string>{
                  "answers",
                  "show \u041F\u0440\u043E\u043A\u0441\u0438 \u00ABBerlin\u00BB "
                  "\u043D\u0435\u0434\u043E\u0441\u0442\u0443\u043F\u0435\u043D | "
                  "\u041F\u0440\u043E\u0444\u0438\u043B\u044C \u00ABDev\u00BB \u043D\u0435 "
                  "\u0437\u0430\u043F\u0443\u0449\u0435\u043D: \u043D\u0435 "
                  "\u0443\u0434\u0430\u043B\u043E\u0441\u044C "
                  "\u043F\u0440\u043E\u0432\u0435\u0440\u0438\u0442\u044C "
                  "\u043F\u0440\u043E\u043A\u0441\u0438.",
                  "answers",
                  shown(runtime_),
              }));
}

TEST_F(SystemProxyIncidentNotifierTest, AMissingConnectionIsWordedInTheNoticesLanguage) {
    ProxyIncident missing = incident(Context::runtimeUnavailable, ProxyIncident::kMissingConnectionName, 3);
    missing.connectionMissing = true;
    // The zh-Hans tag selects the Chinese texts, and the title takes the catalog's wording for a
    // missing connection.
    language_->stored = "zh-Hans";
    notifier_->notify(missing);
    settle();
    EXPECT_EQ(bus_->calls(), (std::vector<std::string>{
                                 "answers",
                                 "show 代理已断开：连接缺失 | " +
                                     AppLocalization::render(missing.message(), AppLanguage::chinese),
                             }));
}

// Each way an announcement ends without a notification, whatever happens later.
TEST_F(SystemProxyIncidentNotifierTest, NothingIsPostedWhenTheAnnouncementIsStopped) {
    struct Case {
        const char* name;
        // Between notify() and the authorisation answer.
        std::function<void(SystemProxyIncidentNotifierTest&)> beforeAnswer;
        // Whether the server was asked at all.
        bool asked;
    };
    // In the first two cases announce stops before its first bus call; in the pending cases
    // runMainThread first carries it to the authorisation job, so the server is asked but nothing
    // is shown.
    const Case cases[] = {
        {"active application",
         [](auto& test) { test.activity_->active = true; }, false},
        {"cancelled before the task ran",
         [](auto& test) { test.notifier_->cancel(); }, false},
        {"cancelled while authorisation is pending",
         [](auto& test) {
             test.runMainThread();
             test.notifier_->cancel();
         },
         true},
        {"activated while authorisation is pending",
         [](auto& test) {
             test.runMainThread();
             test.activity_->active = true;
         },
         true},
        {"authorisation refused",
         [](auto& test) { test.bus_->answers = false; }, true},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // Each scenario gets a fresh double, activity and notifier; the executors are reused and
        // were left settled by the previous scenario.
        bus_ = std::make_shared<RecordingNotifications>();
        activity_ = std::make_shared<testing::SwitchableApplicationActivity>();
        notifier_ = std::make_unique<SystemProxyIncidentNotifier>(main_, background_, bus_,
                                                                  activity_, language_);
        notifier_->notify(launch_);
        scenario.beforeAnswer(*this);
        settle();
        // Nothing comes later either, once the application is in the background again.
        activity_->active = false;
        settle();
        EXPECT_EQ(bus_->calls(), scenario.asked ? std::vector<std::string>{"answers"}
                                                : std::vector<std::string>{});
        // No id is recorded, since ids are added only once authorisation passes with the
        // generation unchanged.
        EXPECT_TRUE(notifier_->submittedIDs().empty());
    }
}

TEST_F(SystemProxyIncidentNotifierTest, CancelWhileTheNotificationIsOnItsWayClosesItOnceShown) {
    notifier_->notify(launch_);
    // Steps by hand: the main thread reaches the authorisation job, the background answers it, and
    // the main thread resumes to record the id and queue the show.
    runMainThread();
    background_->drain();
    runMainThread();
    // The notification is now being shown.
    ASSERT_EQ(background_->due(), 1U);
    const Uuid before = notifier_->generation();
    // No number is held yet, so cancel() clears the submitted ids without closing anything; when
    // the show returns number 1, the changed generation makes announce withdraw it.
    notifier_->cancel();
    EXPECT_NE(notifier_->generation(), before);
    EXPECT_TRUE(notifier_->submittedIDs().empty());
    settle();
    EXPECT_EQ(bus_->calls(), (std::vector<std::string>{"answers", shown(launch_), "close 1"}));
    // Withdrawn once only.
    notifier_->cancel();
    settle();
    EXPECT_EQ(bus_->calls().size(), 3U);
}

TEST_F(SystemProxyIncidentNotifierTest, CancelClosesEveryNotificationShownSinceTheLastCancel) {
    notifier_->notify(launch_);
    notifier_->notify(runtime_);
    settle();
    ASSERT_EQ(notifier_->submittedIDs().size(), 2U);
    notifier_->cancel();
    EXPECT_TRUE(notifier_->submittedIDs().empty());
    settle();
    std::vector<std::string> calls = bus_->calls();
    // Two answers, two shows and two closes.
    ASSERT_EQ(calls.size(), 6U);
    // Shown in the order raised; withdrawn in no particular order.
    std::sort(calls.begin() + 4, calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"answers", "answers", shown(launch_), shown(runtime_),
                                               "close 1", "close 2"}));

    // A later incident is posted again, and only it is withdrawn next time.
    notifier_->notify(incident(Context::stopped, "Berlin", 3));
    settle();
    notifier_->cancel();
    settle();
    EXPECT_EQ(bus_->calls().back(), "close 3");
    EXPECT_EQ(bus_->calls().size(), 9U);
}

TEST_F(SystemProxyIncidentNotifierTest, CancelWithNothingPostedOnlyMovesTheGeneration) {
    const Uuid before = notifier_->generation();
    // With no numbered notification the closing job is skipped entirely.
    notifier_->cancel();
    settle();
    EXPECT_NE(notifier_->generation(), before);
    EXPECT_TRUE(bus_->calls().empty());
}

// A notification the server did not show has no number to close; it is still counted as
// submitted until the next cancel.
TEST_F(SystemProxyIncidentNotifierTest, ANotificationTheServerDidNotShowIsNotClosed) {
    bus_->shows = false;
    notifier_->notify(launch_);
    settle();
    EXPECT_EQ(notifier_->submittedIDs().size(), 1U);
    notifier_->cancel();
    settle();
    // Two calls only: the cancel() issued no close.
    EXPECT_EQ(bus_->calls(), (std::vector<std::string>{"answers", shown(launch_)}));
}

// Released while its bus call runs: the call finishes, nothing resumes into the notifier.
TEST_F(SystemProxyIncidentNotifierTest, ANotifierReleasedMidAnnouncementIsNotResumed) {
    notifier_->notify(launch_);
    // The authorisation job is queued when the notifier is destroyed; settle still runs it, but
    // the ended lifetime keeps announce from resuming, so no show follows.
    runMainThread();
    notifier_.reset();
    settle();
    EXPECT_EQ(bus_->calls(), std::vector<std::string>{"answers"});
}

// Through a real notification server: what is posted, and withdrawn by the number the
// server gave it. A name with a stray byte still posts, with U+FFFD in its place.
TEST_F(SystemProxyIncidentNotifierTest, PostsAndWithdrawsThroughTheDesktopNotificationServer) {
    testing::SessionBus bus;
    // A session bus with a notification server, reached through its address by the real
    // notifications client.
    bus.startNotificationServer();
    notifier_ = std::make_unique<SystemProxyIncidentNotifier>(
        main_, background_, std::make_shared<SessionBusNotifications>(bus.address()), activity_,
        language_);
    const ProxyIncident strayByte = incident(Context::runtimeRecoveryRequired, "Ber\xFFlin", 3);
    notifier_->notify(launch_);
    settle();
    notifier_->notify(strayByte);
    settle();
    notifier_->cancel();
    settle();

    std::vector<testing::NotificationServerCall> calls = testing::recordedNotificationCalls(bus);
    // Two notify calls and two closes.
    ASSERT_EQ(calls.size(), 4U);
    // The closes come from one cancel() in set order, so they are sorted by their arguments first.
    std::sort(calls.begin() + 2, calls.end(),
              [](const auto& a, const auto& b) { return a.arguments < b.arguments; });
    // The server numbered the two notifications 1 and 2 in the order shown.
    const std::vector<testing::NotificationServerCall> expected = {
        testing::notifyCall(launch_.title(), launch_.message()),
        testing::notifyCall("Proxy \u201CBer\uFFFDlin\u201D disconnected", strayByte.message()),
        testing::closeCall(1),
        testing::closeCall(2),
    };
    EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace morvanta
