#include "app/ApplicationStartup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/TempDirectory.h"
#include "testing/app/AppModelHarness.h"

namespace morvanta {
namespace {

using testing::AppModelHarness;
using testing::TempDirectory;

class ScriptedInstances final : public RunningInstanceFinding {
public:
    explicit ScriptedInstances(std::vector<RunningInstance> instances) : instances_(std::move(instances)) {}
    [[nodiscard]] std::vector<RunningInstance> runningInstances() const override {
        ++calls;
        return instances_;
    }
    // What the next look finds (the executors run in the test's thread).
    void set(std::vector<RunningInstance> instances) { instances_ = std::move(instances); }
    mutable int calls = 0;

private:
    std::vector<RunningInstance> instances_;
};

class RecordingActivator final : public InstanceActivating {
public:
    explicit RecordingActivator(bool answer) : answer_(answer) {}
    [[nodiscard]] bool activate(const RunningInstance& instance) const override {
        activated.push_back(instance.processIdentifier);
        return answer_;
    }
    mutable std::vector<pid_t> activated;

private:
    bool answer_;
};

class ModelHost final : public ApplicationModelHost {
public:
    explicit ModelHost(std::unique_ptr<AppModel> model) : model_(std::move(model)) {}
    AppModel& model() override { return *model_; }

private:
    std::unique_ptr<AppModel> model_;
};

constexpr pid_t self = 100;
constexpr pid_t primary = 200;

struct StartupFixture {
    TempDirectory directory;
    AppModelHarness harness{directory.path() / "base"};
    std::shared_ptr<ScriptedInstances> instances;
    std::shared_ptr<RecordingActivator> activator = std::make_shared<RecordingActivator>(true);
    int terminations = 0;
    int modelsMade = 0;

    // A second process holds the lease of the same base directory when `held` is set.
    std::function<ApplicationInstanceAcquisition()> lease = [this] {
        return ApplicationInstanceLease::acquire(harness.baseDirectory, harness.baseDirectory);
    };

    ApplicationStartupEnvironment environment(std::vector<RunningInstance> running = {}) {
        instances = std::make_shared<ScriptedInstances>(std::move(running));
        return {.main = harness.main,
                .background = harness.background,
                .acquireLease = lease,
                .makeModel =
                    [this] {
                        ++modelsMade;
                        return std::make_unique<ModelHost>(harness.makeModel());
                    },
                .instances = instances,
                .activator = activator,
                .terminate = [this] { ++terminations; },
                .currentProcess = self,
                .startAgain = {},
                .waitingForLease = {}};
    }

    // Another process's lease on the same base directory.
    std::unique_ptr<ApplicationInstanceLease> holdLease() {
        auto acquisition = lease();
        return std::move(std::get<ApplicationInstanceAcquisition::Acquired>(acquisition.value).lease);
    }

    // A start that waits for the lease while nobody takes the hand-over, as the program's does,
    // meeting `running` and answered by `asked`: what it tells is kept below.
    ApplicationStartupEnvironment waitingEnvironment(std::vector<RunningInstance> running,
                                                     std::shared_ptr<const InstanceActivating> asked) {
        ApplicationStartupEnvironment made = environment(std::move(running));
        made.activator = std::move(asked);
        made.startAgain = [this](bool instanceWasQuitting) {
            startedAgain.push_back(instanceWasQuitting);
            return true;
        };
        made.waitingForLease = [this] { ++saidWaiting; };
        return made;
    }
    std::vector<bool> startedAgain;
    int saidWaiting = 0;

    // The holder lets the lease go; what the start was told by its next look.
    std::vector<bool> startsAgainOnceFreed(std::unique_ptr<ApplicationInstanceLease>& held) {
        held.reset();
        harness.clock->advance(ApplicationStartup::primaryAskInterval);
        drain();
        return startedAgain;
    }

    void drain() {
        while (harness.main->drain() + harness.background->drain() > 0) {
        }
    }
    // Lets `seconds` pass on the clock, a second at a time, running what falls due.
    void waitSeconds(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            harness.clock->advance(std::chrono::seconds(1));
            drain();
        }
    }
};

TEST(ApplicationStartupTest, TheLeaseDecidesTheModeOnceAndOnlyAPrimaryBuildsItsModel) {
    StartupFixture fixture;
    auto first = std::make_unique<ApplicationStartup>(fixture.environment());
    ASSERT_TRUE(std::holds_alternative<ApplicationStartup::Primary>(first->mode()));
    EXPECT_NE(first->model(), nullptr);
    EXPECT_EQ(ApplicationStartup::active(), first.get());
    // The update monitor runs once, until the start-up goes.
    const auto updates = fixture.harness.updateControllers->lastController();
    ASSERT_EQ(updates->monitors.size(), 1u);
    EXPECT_FALSE(updates->monitors[0].isCancelled());

    // The lease is held by `first`: the next one is secondary and builds no model.
    {
        const ApplicationStartup second(fixture.environment());
        EXPECT_TRUE(std::holds_alternative<ApplicationStartup::Secondary>(second.mode()));
        EXPECT_EQ(second.model(), nullptr);
        EXPECT_EQ(fixture.modelsMade, 1);
        EXPECT_EQ(ApplicationStartup::active(), &second);
    }
    EXPECT_EQ(ApplicationStartup::active(), nullptr);

    // Releasing the primary cancels its monitors and releases the lease.
    first.reset();
    EXPECT_TRUE(updates->monitors[0].isCancelled());
    const ApplicationStartup third(fixture.environment());
    EXPECT_TRUE(std::holds_alternative<ApplicationStartup::Primary>(third.mode()));
}

TEST(ApplicationStartupTest, AFailingLeaseBlocksWithItsMessageAndNoModel) {
    StartupFixture fixture;
    // A base directory other than the default is never created: its absence fails.
    fixture.lease = [&fixture] {
        return ApplicationInstanceLease::acquire(fixture.directory.path() / "missing" / "base",
                                                 fixture.harness.baseDirectory);
    };
    const ApplicationStartup startup(fixture.environment({{primary, false}}));
    const auto* blocked = std::get_if<ApplicationStartup::Blocked>(&startup.mode());
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(blocked->message.rfind("Morvanta could not establish single-instance ownership: ", 0), 0u)
        << blocked->message;
    EXPECT_EQ(fixture.modelsMade, 0);
    EXPECT_EQ(fixture.harness.updateControllers->lastController(), nullptr);
}

struct ForwardingCase {
    const char* name;
    std::vector<RunningInstance> running;
    bool activationAnswer;
    std::vector<pid_t> activated;
    std::string message;
    int terminationsAfterDelay;
};

class ForwardingTest : public ::testing::TestWithParam<ForwardingCase> {};

TEST_P(ForwardingTest, FindsTheOneOtherLiveInstanceAndTerminatesOnlyAfterItsActivation) {
    const ForwardingCase& c = GetParam();
    StartupFixture fixture;
    const auto held = fixture.holdLease();
    fixture.activator = std::make_shared<RecordingActivator>(c.activationAnswer);
    ApplicationStartup startup(fixture.environment(c.running));
    ASSERT_TRUE(std::holds_alternative<ApplicationStartup::Secondary>(startup.mode()));
    int messageChanges = 0;
    startup.setSecondaryMessageObserver([&] { ++messageChanges; });

    startup.startForwarding();
    fixture.drain();
    EXPECT_TRUE(startup.hasAttemptedForwarding());
    EXPECT_EQ(fixture.activator->activated, c.activated);
    EXPECT_EQ(startup.secondaryMessage(), c.message);
    // From the texts before any look to what the look found, at once.
    EXPECT_EQ(messageChanges, 1);
    EXPECT_EQ(fixture.terminations, 0);

    fixture.harness.clock->advance(std::chrono::milliseconds(799));
    fixture.drain();
    EXPECT_EQ(fixture.terminations, 0);
    fixture.harness.clock->advance(std::chrono::milliseconds(1));
    fixture.drain();
    EXPECT_EQ(fixture.terminations, c.terminationsAfterDelay);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardingTest,
    ::testing::Values(
        ForwardingCase{"SelfAndATerminatedInstanceAroundOneLiveOne",
                       {{self, false}, {300, true}, {primary, false}},
                       true,
                       {primary},
                       ApplicationStartup::switchingMessage,
                       1},
        ForwardingCase{"NoOtherInstance", {{self, false}}, true, {}, ApplicationStartup::identificationFailedMessage, 0},
        ForwardingCase{"TwoLiveInstances",
                       {{primary, false}, {300, false}},
                       true,
                       {},
                       ApplicationStartup::identificationFailedMessage,
                       0},
        ForwardingCase{"ActivationRefused", {{primary, false}}, false, {primary},
                       ApplicationStartup::activationFailedMessage, 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// An instance that answers as if nothing listened: one on its way out (its socket refuses), or
// one still starting (no socket yet).
class SilentActivator final : public InstanceActivating {
public:
    explicit SilentActivator(Answer answer, Listener listener = Listener::none) : answer_(answer), listener_(listener) {}
    [[nodiscard]] bool activate(const RunningInstance& /*instance*/) const override { return false; }
    [[nodiscard]] Answer ask(const RunningInstance& instance) const override {
        asked.push_back(instance.processIdentifier);
        return answer_;
    }
    [[nodiscard]] Listener listener() const override {
        asked.push_back(0);
        return listener_;
    }
    mutable std::vector<pid_t> asked;

private:
    Answer answer_;
    Listener listener_;
};

// The title and message of a secondary window, as one observer sees them change.
struct SecondaryTexts {
    std::string title;
    std::string message;
    bool operator==(const SecondaryTexts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SecondaryTexts& texts) {
    return out << '"' << texts.title << "\" / \"" << texts.message << '"';
}

// Every title and message a secondary start shows: the ones it starts with, then each change.
struct ShownTexts {
    explicit ShownTexts(ApplicationStartup& shownBy) : startup(shownBy) {
        add();
        startup.setSecondaryMessageObserver([this] { add(); });
    }
    void add() { seen.push_back({startup.secondaryTitle(), startup.secondaryMessage()}); }
    [[nodiscard]] const SecondaryTexts& last() const { return seen.back(); }

    ApplicationStartup& startup;
    std::vector<SecondaryTexts> seen;
};

// What a secondary window shows before its first look: only that another process holds the lease.
const SecondaryTexts kBeforeAnyLook{ApplicationStartup::waitingToStartTitle, ApplicationStartup::checkingHolderMessage};

// A start that meets the lease held says from its first look on what that look found, and
// nothing before it but that another process holds the lease: a live Morvanta that comes
// forward is switched to; one still starting will be, once it listens; one on its way out (its
// socket refuses, or its main thread has ended) is waited for as quitting; a holder that is no
// instance is said so, never under a title that says a Morvanta runs. One that takes no
// hand-over is watched for as long as the lease is held, with no failure message however long
// it takes, and once the lease is free the start runs anew as the one instance.
TEST(ApplicationStartupTest, AStartSaysWhatItsFirstLookFoundAndWaitsForAHeldLeaseThenStartsAgain) {
    using Answer = InstanceActivating::Answer;
    using Listener = InstanceActivating::Listener;
    const SecondaryTexts switching{ApplicationStartup::alreadyRunningTitle, ApplicationStartup::switchingMessage};
    const SecondaryTexts quitting{ApplicationStartup::alreadyRunningTitle, ApplicationStartup::waitingForQuitMessage};
    const SecondaryTexts unanswered{ApplicationStartup::waitingToStartTitle,
                                    ApplicationStartup::waitingForUnansweredHolderMessage};
    struct Case {
        const char* name;
        std::vector<RunningInstance> running;
        Answer answer;
        Listener listener;
        // Shown from the first look to the last.
        SecondaryTexts said;
        bool comesForward;
        bool instanceWasQuitting;
    };
    for (const Case& scenario :
         {Case{"a live instance", {{self, false}, {primary, false}}, Answer::activated, Listener::open, switching,
               true, false},
          Case{"an instance that listens no more", {{self, false}, {primary, false}}, Answer::listeningNoMore,
               Listener::none, quitting, false, true},
          Case{"an instance still starting", {{self, false}, {primary, false}}, Answer::notListeningYet,
               Listener::none, switching, false, false},
          // Its main thread has ended; its last write holds the lease (its socket file refuses).
          Case{"an instance whose main thread has ended", {{self, false}, {primary, true}}, Answer::notListeningYet,
               Listener::gone, quitting, false, true},
          Case{"a holder that is no instance", {{self, false}}, Answer::notListeningYet, Listener::none, unanswered,
               false, false},
          // The socket a Morvanta leaves when it quits cleanly refuses: it says nothing of the holder.
          Case{"a holder that is no instance, beside a listener that has gone", {{self, false}},
               Answer::notListeningYet, Listener::gone, unanswered, false, false}}) {
        SCOPED_TRACE(scenario.name);
        StartupFixture fixture;
        auto held = fixture.holdLease();
        const auto silent = std::make_shared<SilentActivator>(scenario.answer, scenario.listener);
        ApplicationStartup startup(fixture.waitingEnvironment(scenario.running, silent));
        ASSERT_TRUE(std::holds_alternative<ApplicationStartup::Secondary>(startup.mode()));
        const ShownTexts shown(startup);
        EXPECT_EQ(shown.seen, std::vector<SecondaryTexts>{kBeforeAnyLook});

        startup.startForwarding();
        fixture.drain();
        EXPECT_EQ(shown.seen, (std::vector<SecondaryTexts>{kBeforeAnyLook, scenario.said}));
        // Held for ten minutes, far past any quit: the first look's words stay.
        fixture.waitSeconds(600);
        EXPECT_EQ(shown.seen, (std::vector<SecondaryTexts>{kBeforeAnyLook, scenario.said}));
        if (scenario.comesForward) {
            EXPECT_EQ(fixture.terminations, 1);
            EXPECT_EQ(fixture.saidWaiting, 0);
            EXPECT_TRUE(fixture.startedAgain.empty());
            continue;
        }
        EXPECT_EQ(fixture.saidWaiting, 1);
        EXPECT_TRUE(fixture.startedAgain.empty());
        EXPECT_EQ(fixture.terminations, 0);

        EXPECT_EQ(fixture.startsAgainOnceFreed(held), std::vector<bool>{scenario.instanceWasQuitting});
        EXPECT_EQ(fixture.terminations, 0);
        // Nothing more is asked once it has started again.
        const auto asked = silent->asked.size();
        fixture.harness.clock->advance(std::chrono::seconds(5));
        fixture.drain();
        EXPECT_EQ(silent->asked.size(), asked);
    }
}

// A Morvanta seen quitting stays the Morvanta that is quitting to its end: while its main
// thread has ended and its last write holds the lease (found as terminated), and while that
// last thread ends (its image is gone before its lease, so nothing is found), never a process
// that does not answer. The start then runs as the one instance, told that one quit.
TEST(ApplicationStartupTest, AMorvantaSeenQuittingIsSaidToQuitUntilItsLeaseIsFree) {
    StartupFixture fixture;
    auto held = fixture.holdLease();
    ApplicationStartup startup(fixture.waitingEnvironment(
        {{self, false}, {primary, false}},
        std::make_shared<SilentActivator>(InstanceActivating::Answer::listeningNoMore, InstanceActivating::Listener::gone)));
    const ShownTexts shown(startup);

    startup.startForwarding();
    fixture.drain();
    fixture.waitSeconds(5);
    const SecondaryTexts quitting{ApplicationStartup::alreadyRunningTitle, ApplicationStartup::waitingForQuitMessage};
    EXPECT_EQ(shown.last(), quitting);
    fixture.instances->set({{self, false}, {primary, true}});
    fixture.waitSeconds(30);
    EXPECT_EQ(shown.last(), quitting);
    fixture.instances->set({{self, false}});
    fixture.waitSeconds(30);
    EXPECT_EQ(shown.last(), quitting);
    EXPECT_EQ(shown.seen, (std::vector<SecondaryTexts>{kBeforeAnyLook, quitting}));
    EXPECT_TRUE(fixture.startedAgain.empty());
    EXPECT_EQ(fixture.startsAgainOnceFreed(held), std::vector<bool>{true});
    EXPECT_EQ(fixture.terminations, 0);
}

// A holder that is found as no instance but takes connections where the instance listens runs,
// and is not quitting: the start says that it cannot identify it, rather than that it waits for
// a quit, and still runs as the one instance once the lease is free.
TEST(ApplicationStartupTest, AHolderThatListensButIsNoInstanceFoundIsNotSaidToQuit) {
    StartupFixture fixture;
    auto held = fixture.holdLease();
    ApplicationStartup startup(fixture.waitingEnvironment(
        {{self, false}},
        std::make_shared<SilentActivator>(InstanceActivating::Answer::refused, InstanceActivating::Listener::open)));
    startup.startForwarding();
    fixture.drain();
    fixture.waitSeconds(60);
    EXPECT_EQ(startup.secondaryMessage(), ApplicationStartup::identificationFailedMessage);
    EXPECT_TRUE(fixture.startedAgain.empty());
    EXPECT_EQ(fixture.startsAgainOnceFreed(held), std::vector<bool>{false});
    EXPECT_EQ(fixture.terminations, 0);
}

// A refusal is said, and once the instance that refused has ended (its lease free) the cause
// has gone: the start runs as the one instance instead of keeping the message for good.
TEST(ApplicationStartupTest, AFailureMessageGoesWithItsCause) {
    StartupFixture fixture;
    auto held = fixture.holdLease();
    fixture.activator = std::make_shared<RecordingActivator>(false);
    ApplicationStartupEnvironment environment = fixture.environment({{primary, false}});
    int startedAgain = 0;
    environment.startAgain = [&startedAgain](bool) {
        ++startedAgain;
        return true;
    };
    ApplicationStartup startup(std::move(environment));
    startup.startForwarding();
    fixture.drain();
    EXPECT_EQ(startup.secondaryMessage(), ApplicationStartup::activationFailedMessage);
    fixture.harness.clock->advance(std::chrono::seconds(30));
    fixture.drain();
    EXPECT_EQ(startedAgain, 0);
    EXPECT_EQ(fixture.activator->activated.size(), 1u);
    held.reset();
    fixture.harness.clock->advance(std::chrono::seconds(1));
    fixture.drain();
    EXPECT_EQ(startedAgain, 1);
}

TEST(ApplicationStartupTest, ForwardingHappensOnceAndOnlyInSecondaryMode) {
    StartupFixture fixture;
    {
        // In primary mode the call does nothing.
        ApplicationStartup holder(fixture.environment({{primary, false}}));
        holder.startForwarding();
        fixture.drain();
        EXPECT_FALSE(holder.hasAttemptedForwarding());
        EXPECT_EQ(fixture.instances->calls, 0);
    }
    const auto held = fixture.holdLease();
    fixture.activator = std::make_shared<RecordingActivator>(false);
    ApplicationStartup refused(fixture.environment({{primary, false}}));
    refused.startForwarding();
    refused.startForwarding();
    fixture.drain();
    EXPECT_EQ(fixture.instances->calls, 1);
    EXPECT_EQ(fixture.activator->activated.size(), 1u);
    EXPECT_EQ(refused.secondaryMessage(), ApplicationStartup::activationFailedMessage);
}

TEST(ApplicationStartupTest, ACancelledWaitTerminatesAtOnce) {
    StartupFixture fixture;
    const auto held = fixture.holdLease();
    ApplicationStartup startup(fixture.environment({{primary, false}}));
    startup.startForwarding();
    fixture.drain();
    EXPECT_EQ(fixture.terminations, 0);
    startup.cancelForwarding();
    fixture.drain();
    EXPECT_EQ(fixture.terminations, 1);
}

TEST(ApplicationStartupTest, URLsAreOpenedEachInATaskOnlyWhilePrimary) {
    StartupFixture fixture;
    std::vector<std::string> opened;
    const auto open = [&opened](const std::string& url) { opened.push_back(url); };
    const TaskContext context{fixture.harness.main, fixture.harness.background, {}};
    const std::vector<std::string> urls{"https://example.com/a", "https://example.com/b"};

    // Before any start-up object exists.
    handOffURLs(context, urls, open);
    fixture.harness.main->drain();
    EXPECT_TRUE(opened.empty());
    {
        const ApplicationStartup primaryStartup(fixture.environment());
        handOffURLs(context, urls, open);
        EXPECT_TRUE(opened.empty()) << "opened inside the call";
        fixture.drain();
        EXPECT_EQ(opened, urls);
    }
    opened.clear();
    const auto held = fixture.holdLease();
    const ApplicationStartup secondaryStartup(fixture.environment());
    handOffURLs(context, urls, open);
    fixture.drain();
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace morvanta
