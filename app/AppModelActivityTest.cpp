/*
 * Tests activity journalling, dropped journal writes, single-flight refresh with its filters, and
 * the profile name fallback. The fixture prepares the profile trees of two profiles, publishes
 * both as the model's list, and drives the manual main and background executors by hand. settle
 * lets each test run all queued work before it checks the journal or the published fields.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "testing/FailingFileWriter.h"
#include "testing/TempDirectory.h"
#include "testing/app/ActivityJournalReading.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::SequentialUuidSource;

// Reads back what the journal holds on disk for one profile under the given base directory.
std::vector<ProfileActivityEvent> journal(const std::filesystem::path& base, const AppProfile& owner) {
    return testing::activityJournalEvents(base, owner.id);
}

class AppModelActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only these two trees are prepared, so a profile outside them has no logs directory to
        // write to.
        for (const AppProfile& listed : {work_, home_}) {
            ProfilePreparer(base_.path()).prepare(ProfilePaths(listed.id, base_.path()));
        }
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{work_, home_});
    }
    void settle() {
        // Loops until a pass over both executors runs nothing, since a job on one can queue work
        // on the other.
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::unique_ptr<AppModel> model_ = harness_.makeModel();
    const AppProfile work_ = testing::namedProfile("Work", 1);
    const AppProfile home_ = testing::namedProfile("Home", 2);
};

TEST_F(AppModelActivityTest, AppendedProxyEventsAreJournalledInTheBackground) {
    AppModelAccess::appendActivity(*model_, work_, ProfileActivityKind::proxyConnectionUnavailable,
                                   "Berlin", "Profile \u201CWork\u201D was not launched.");
    AppModelAccess::appendActivity(*model_, home_, ProfileActivityKind::proxyConnectionAvailable,
                                   std::nullopt, "Proxy connection verified.");
    // Nothing is written inside the call.
    EXPECT_TRUE(journal(base_.path(), work_).empty());
    settle();

    const std::vector<ProfileActivityEvent> work = journal(base_.path(), work_);
    ASSERT_EQ(work.size(), 1U);
    EXPECT_EQ(work[0].profileID, work_.id);
    EXPECT_EQ(work[0].kind, ProfileActivityKind::proxyConnectionUnavailable);
    // The clock is never advanced in this test, so the stamped time equals now().
    EXPECT_EQ(work[0].occurredAt, harness_.clock->now());
    EXPECT_EQ(work[0].proxyName, "Berlin");
    EXPECT_EQ(work[0].detail, "Profile \u201CWork\u201D was not launched.");
    const std::vector<ProfileActivityEvent> home = journal(base_.path(), home_);
    ASSERT_EQ(home.size(), 1U);
    EXPECT_EQ(home[0].proxyName, std::nullopt);
    // Each appended event gets its own identifier from freshIdentifier.
    EXPECT_NE(home[0].id, work[0].id);
}

// A write that fails is dropped: no entry, no published change, no crash of the job.
TEST_F(AppModelActivityTest, AFailedAppendChangesNothing) {
    struct Case {
        const char* name;
        AppProfile owner;
        // Handed to the failing writer as given.
        int failingWrite;
    };
    const Case cases[] = {
        // No logs directory: the journal never creates it.
        {"profile tree not prepared", testing::namedProfile("Unprepared", 3), 0},
        {"write fails", work_, 1},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // The journal and the writer it uses, in one allocation.
        struct FailingJournal {
            testing::FailingFileWriter files;
            ProfileActivityJournal journal{files};
        };
        auto failing = std::make_shared<FailingJournal>();
        failing->files.failingWrite = scenario.failingWrite;
        // The aliasing constructor shares ownership of the whole FailingJournal while pointing at
        // its journal member, so the writer the journal uses lives exactly as long as the journal.
        harness_.services.activityJournal =
            std::shared_ptr<const ProfileActivityJournal>(failing, &failing->journal);
        // Built after the swap, unlike model_, so this model's appends go to the failing journal.
        const std::unique_ptr<AppModel> model = harness_.makeModel();
        int changes = 0;
        // Counts every published field change; a dropped write must raise none.
        const Subscription subscription = model->subscribe([&changes](AppModelField) { ++changes; });
        AppModelAccess::appendActivity(*model, scenario.owner,
                                       ProfileActivityKind::proxyDisconnected, "Berlin", "detail");
        settle();
        EXPECT_EQ(changes, 0);
        EXPECT_TRUE(journal(base_.path(), scenario.owner).empty());
    }
}

TEST_F(AppModelActivityTest, RefreshReadsOnceAtATimeAndFiltersByProfileAndKind) {
    AppModelAccess::appendActivity(*model_, work_, ProfileActivityKind::proxyConnectionUnavailable,
                                   "Berlin", "first");
    // Each append gets a later time, so the reader's newest-first order is third, second, first.
    harness_.clock->advance(std::chrono::seconds(1));
    AppModelAccess::appendActivity(*model_, home_, ProfileActivityKind::proxyDisconnected, "Paris",
                                   "second");
    harness_.clock->advance(std::chrono::seconds(1));
    AppModelAccess::appendActivity(*model_, work_, ProfileActivityKind::proxyConnectionAvailable,
                                   "Berlin", "third");
    settle();
    // One line the reader cannot use.
    std::ofstream(ProfilePaths(home_.id, base_.path()).logs / ProfilePaths::activityJournalFileName,
                  std::ios::app)
        << "not json\n";

    model_->refreshActivity();
    EXPECT_TRUE(model_->isLoadingActivity());
    // Called while the first read is still loading, so it returns without queuing a second read.
    model_->refreshActivity();
    harness_.main->drain();
    // One read waits in the background.
    EXPECT_EQ(harness_.background->due(), 1U);
    settle();
    EXPECT_FALSE(model_->isLoadingActivity());
    // The single garbage line is counted, while the three real events are still read.
    EXPECT_EQ(model_->ignoredActivityEntryCount(), 1);

    const auto summaries = [](const std::vector<ProfileHistoryEvent>& events) {
        std::vector<std::string> texts;
        for (const ProfileHistoryEvent& event : events) {
            texts.push_back(event.summary);
        }
        return texts;
    };
    // Newest first, as the reader orders them.
    const std::vector<std::string> all = {"Proxy connection available",
                                          "Proxy disconnected; profile stopped",
                                          "Proxy connection unavailable"};
    EXPECT_EQ(summaries(model_->activityEvents()), all);
    EXPECT_EQ(summaries(model_->filteredActivityEvents()), all);

    // Only the two work events pass: both are proxy events, and the disconnect event belongs to
    // home.
    model_->activityKindFilter.set(ProfileHistoryKind::proxy);
    model_->activityProfileFilter.set(work_.id);
    EXPECT_EQ(summaries(model_->filteredActivityEvents()),
              (std::vector<std::string>{"Proxy connection available", "Proxy connection unavailable"}));
    // None of the three events is of the launch kind.
    model_->activityKindFilter.set(ProfileHistoryKind::launch);
    EXPECT_TRUE(model_->filteredActivityEvents().empty());
    // A filter naming a profile that is gone matches nothing.
    model_->activityKindFilter.set(std::nullopt);
    // Not the ID of either listed profile.
    model_->activityProfileFilter.set(SequentialUuidSource::nth(9999));
    EXPECT_TRUE(model_->filteredActivityEvents().empty());
    model_->activityProfileFilter.set(std::nullopt);
    EXPECT_EQ(summaries(model_->filteredActivityEvents()), all);

    // A later request reads again.
    model_->refreshActivity();
    // The flag was cleared by the first read, so this call starts a new one.
    EXPECT_TRUE(model_->isLoadingActivity());
    settle();
    EXPECT_FALSE(model_->isLoadingActivity());
}

TEST_F(AppModelActivityTest, ProfileNameOfAnUnlistedProfileIsUnknown) {
    EXPECT_EQ(model_->profileName(home_.id), "Home");
    // A profile never published in the list falls back to the fixed name.
    EXPECT_EQ(model_->profileName(testing::namedProfile("Gone", 7).id), "Unknown profile");
}

}  // namespace
}  // namespace morvanta
