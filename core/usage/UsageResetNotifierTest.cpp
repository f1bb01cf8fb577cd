/*
 * Drives the notifier through a recording platform and a main-thread executor. The platform holds
 * the authorization and post completions until the test releases them, and the executor queues
 * tasks for runMainThread(). Releasing each step by hand lets a test cancel, switch to the
 * foreground or drop the notifier at an exact point between notify() and the post landing. Each
 * test then checks which sound starts, posts and removals were recorded.
 */
#include "core/usage/UsageResetNotifier.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvanta {
namespace {

// Records every call; completions wait until the test releases them.
class RecordingPlatform final : public UsageResetNotificationPlatform {
public:
    bool active = false;
    bool soundPlaying = false;
    int soundStarts = 0;
    int soundStops = 0;
    std::deque<std::function<void(bool)>> authorizations;
    std::deque<std::function<void()>> posts;
    std::vector<Uuid> posted;
    std::vector<Uuid> removed;

    bool isApplicationActive() const override { return active; }
    // Follows the platform rule that a playing sound is not restarted: only a change from silent
    // to playing counts as a start, so two quick notices give soundStarts 1.
    void playSound() override {
        if (!soundPlaying) {
            soundPlaying = true;
            ++soundStarts;
        }
    }
    void stopSound() override {
        soundPlaying = false;
        ++soundStops;
    }
    void requestAlertAuthorization(std::function<void(bool)> completion) override {
        authorizations.push_back(std::move(completion));
    }
    void post(const UsageResetNotice& notice, std::function<void()> completion) override {
        posted.push_back(notice.id);
        posts.push_back(std::move(completion));
    }
    void removeNotification(const Uuid& id) override { removed.push_back(id); }

    // Releases the oldest pending completion; front() on an empty deque is undefined, so tests
    // call this only after the matching request was recorded.
    void authorize(bool allowed = true) {
        auto next = std::move(authorizations.front());
        authorizations.pop_front();
        next(allowed);
    }
    void finishPost() {
        auto next = std::move(posts.front());
        posts.pop_front();
        next();
    }
};

class UsageResetNotifierTest : public ::testing::Test {
public:
    // Keeps running until the queue is empty, so tasks that a task queues also run.
    void runMainThread() {
        while (!queue_.empty()) {
            auto next = std::move(queue_.front());
            queue_.pop_front();
            next();
        }
    }

    std::deque<std::function<void()>> queue_;
    std::shared_ptr<RecordingPlatform> platform_ = std::make_shared<RecordingPlatform>();
    // The executor captures the fixture, so work lands in queue_ and runs only when
    // runMainThread() is called.
    std::shared_ptr<SystemUsageResetNotifier> notifier_ = SystemUsageResetNotifier::make(
        platform_, [this](std::function<void()> work) { queue_.push_back(std::move(work)); });
    UsageResetNotice notice_{"Work", {{300, 97}}};
};

TEST_F(UsageResetNotifierTest, BackgroundNoticeIsPostedAfterAuthorization) {
    notifier_->notify(notice_);
    EXPECT_EQ(platform_->soundStarts, 1);
    runMainThread();
    platform_->authorize();
    ASSERT_EQ(platform_->posted, std::vector<Uuid>{notice_.id});
    platform_->finishPost();
    EXPECT_TRUE(platform_->removed.empty());
    notifier_->cancel();
    EXPECT_EQ(platform_->removed, std::vector<Uuid>{notice_.id});
    EXPECT_FALSE(platform_->soundPlaying);
}

TEST_F(UsageResetNotifierTest, ActiveApplicationOnlyHearsTheSound) {
    platform_->active = true;
    notifier_->notify(notice_);
    runMainThread();
    EXPECT_EQ(platform_->soundStarts, 1);
    EXPECT_TRUE(platform_->authorizations.empty());
    EXPECT_TRUE(platform_->posted.empty());
}

TEST_F(UsageResetNotifierTest, NothingIsPostedWhenStoppedBeforeThePost) {
    struct Case {
        const char* name;
        std::function<void(UsageResetNotifierTest&)> duringAuthorization;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"refused", [](auto&) {}, false},
        {"became active", [](auto& t) { t.platform_->active = true; }, true},
        {"cancelled", [](auto& t) { t.notifier_->cancel(); }, true},
    };
    // Each case gets a fresh platform and notifier, while queue_ is reused but left empty by
    // runMainThread(). In all three cases nothing reaches post(), so the cancel() that follows has
    // no ids to remove.
    for (const Case& c : cases) {
        platform_ = std::make_shared<RecordingPlatform>();
        notifier_ = SystemUsageResetNotifier::make(
            platform_, [this](std::function<void()> work) { queue_.push_back(std::move(work)); });
        notifier_->notify(notice_);
        runMainThread();
        c.duringAuthorization(*this);
        platform_->authorize(c.allowed);
        EXPECT_TRUE(platform_->posted.empty()) << c.name;
        notifier_->cancel();
        EXPECT_TRUE(platform_->removed.empty()) << c.name;
    }
}

TEST_F(UsageResetNotifierTest, CancelDuringThePostWithdrawsItWhenThePostLands) {
    notifier_->notify(notice_);
    runMainThread();
    platform_->authorize();
    notifier_->cancel();
    platform_->finishPost();
    // The id is removed twice: once by cancel() from submittedIDs_, and once by the post's
    // completion, which sees that the generation changed.
    EXPECT_EQ(platform_->removed, (std::vector<Uuid>{notice_.id, notice_.id}));
    EXPECT_EQ(platform_->soundStops, 1);
}

TEST_F(UsageResetNotifierTest, CancelBeforeTheTaskRunsPostsNothing) {
    notifier_->notify(notice_);
    notifier_->cancel();
    // cancel() ran before the queued task, so deliver() finds a changed generation and never asks
    // for authorization.
    runMainThread();
    EXPECT_TRUE(platform_->authorizations.empty());
}

TEST_F(UsageResetNotifierTest, TwoQuickNoticesShareOneSoundAndAreBothPosted) {
    const UsageResetNotice second("Home", {{10080, 99}});
    notifier_->notify(notice_);
    notifier_->notify(second);
    // The second playSound() finds the sound still playing, so only one start is counted.
    EXPECT_EQ(platform_->soundStarts, 1);
    runMainThread();
    platform_->authorize();
    platform_->authorize();
    EXPECT_EQ(platform_->posted, (std::vector<Uuid>{notice_.id, second.id}));
}

TEST_F(UsageResetNotifierTest, ReleasedNotifierLeavesPendingWorkInert) {
    notifier_->notify(notice_);
    runMainThread();
    // Dropping the only strong reference leaves the pending authorization completion with an
    // expired weak pointer, so authorize() posts nothing.
    notifier_.reset();
    platform_->authorize();
    EXPECT_TRUE(platform_->posted.empty());
}

}  // namespace
}  // namespace morvanta
