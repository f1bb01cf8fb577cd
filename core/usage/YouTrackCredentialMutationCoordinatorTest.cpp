/*
 * Checks the gate's rules on fresh instances. It covers which mixes of outstanding tickets and
 * runs let a mutation run, and that an unsafe status refuses without running the body. It also
 * checks that launches and nested mutations are refused while a body runs, and that a throwing
 * body passes its error through and leaves the gate open.
 */
#include "core/usage/YouTrackCredentialMutationCoordinator.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using testing::thrownMessage;

const std::string kBlocked = "Stop all managed profiles before replacing or deleting the YouTrack token.";
const Uuid kProfile = *Uuid::parse("11111111-1111-4111-8111-111111111111");

// Whether a mutation may run now; a mutation that runs changes nothing else.
bool mutationRuns(YouTrackCredentialMutationCoordinator& gate) {
    bool ran = false;
    // Any refusal must be the blocked error and must come before the body runs. An exception of
    // another type is not caught here and fails the test.
    try {
        gate.performMutation(true, [&] { ran = true; });
    } catch (const MorvantaCoreError& error) {
        EXPECT_EQ(error.kind(), MorvantaCoreError::Case::youTrackCredentialMutationBlocked);
        EXPECT_FALSE(ran);
    }
    return ran;
}

TEST(YouTrackCredentialMutationCoordinator, MutationRunsOnlyWhenNothingHoldsTheGate) {
    struct Case {
        const char* name;
        std::function<void(YouTrackCredentialMutationCoordinator&)> arrange;
        bool runs;
    };
    // For example, "one of two tickets returned" leaves the first ticket outstanding, so the
    // mutation is refused. "Same run recorded twice, finished once" ends with an empty run set,
    // because runs are kept as a set.
    const std::vector<Case> cases{
        {"fresh gate", [](auto&) {}, true},
        {"outstanding ticket", [](auto& gate) { (void)gate.beginLaunch(); }, false},
        {"ticket returned without a run",
         [](auto& gate) { gate.finishLaunch(gate.beginLaunch(), std::nullopt); }, true},
        {"ticket turned into a run", [](auto& gate) { gate.finishLaunch(gate.beginLaunch(), kProfile); },
         false},
        {"run finished",
         [](auto& gate) {
             gate.finishLaunch(gate.beginLaunch(), kProfile);
             gate.finishRun(kProfile);
         },
         true},
        {"same run recorded twice, finished once",
         [](auto& gate) {
             gate.finishLaunch(gate.beginLaunch(), kProfile);
             gate.finishLaunch(gate.beginLaunch(), kProfile);
             gate.finishRun(kProfile);
         },
         true},
        {"one of two tickets returned",
         [](auto& gate) {
             (void)gate.beginLaunch();
             gate.finishLaunch(gate.beginLaunch(), std::nullopt);
         },
         false},
        {"unknown ticket and run ignored",
         [](auto& gate) {
             // This ticket stays outstanding, so the unknown ids given to finishLaunch and
             // finishRun change nothing and the mutation stays blocked.
             const Uuid ticket = gate.beginLaunch();
             gate.finishLaunch(Uuid::random(), std::nullopt);
             gate.finishRun(kProfile);
             gate.finishRun(Uuid::random());
             (void)ticket;
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh gate per case, rather than shared(), keeps one case's tickets and runs out of
        // the next.
        YouTrackCredentialMutationCoordinator gate;
        c.arrange(gate);
        EXPECT_EQ(mutationRuns(gate), c.runs) << c.name;
    }
}

TEST(YouTrackCredentialMutationCoordinator, UnsafeStatusRefusesWithoutRunningTheBody) {
    YouTrackCredentialMutationCoordinator gate;
    bool ran = false;
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { gate.performMutation(false, [&] { ran = true; }); }),
              kBlocked);
    EXPECT_FALSE(ran);
    // The refusal set no flag, so a safe mutation runs right after it.
    EXPECT_TRUE(mutationRuns(gate));
}

TEST(YouTrackCredentialMutationCoordinator, LaunchesAndSecondMutationsFailDuringTheBody) {
    YouTrackCredentialMutationCoordinator gate;
    const int result = gate.performMutation(true, [&] {
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)gate.beginLaunch(); }), kBlocked);
        // Inside the body the mutation flag is set, so this nested call is refused before its own
        // body runs.
        EXPECT_FALSE(mutationRuns(gate));
        return 42;
    });
    EXPECT_EQ(result, 42);
    const Uuid ticket = gate.beginLaunch();
    gate.finishLaunch(ticket, std::nullopt);
}

TEST(YouTrackCredentialMutationCoordinator, ThrowingBodyPassesItsErrorAndReopensTheGate) {
    YouTrackCredentialMutationCoordinator gate;
    EXPECT_EQ(thrownMessage<std::runtime_error>(
                  [&] { gate.performMutation(true, []() -> int { throw std::runtime_error("keyring gone"); }); }),
              "keyring gone");
    // This launch is allowed, which shows that MutationExit cleared the flag while unwinding. The
    // outstanding ticket then blocks mutations until it is returned.
    const Uuid ticket = gate.beginLaunch();
    EXPECT_FALSE(mutationRuns(gate));
    gate.finishLaunch(ticket, std::nullopt);
    EXPECT_TRUE(mutationRuns(gate));
}

TEST(YouTrackCredentialMutationCoordinator, SharedIsOneInstance) {
    EXPECT_EQ(&YouTrackCredentialMutationCoordinator::shared(),
              &YouTrackCredentialMutationCoordinator::shared());
}

}  // namespace
}  // namespace morvanta
