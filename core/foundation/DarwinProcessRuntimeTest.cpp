/*
 * Exercises DarwinProcessRuntime::groupMembers against real helper processes: a group with forked
 * members, a killed but unreaped leader, the test's own group, and group ids below 1. TestProcess
 * scopes decide when helpers die, so one group is checked both while alive and after its helper is
 * gone.
 */
#include "core/foundation/DarwinProcessRuntime.h"

#include "core/foundation/MorvantaCoreError.h"
#include "testing/ChildProcess.h"
#include "testing/TestProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <vector>

namespace morvanta {
namespace {

using morvanta::testing::TestProcess;
using morvanta::testing::testProcessProgram;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

TEST(DarwinProcessRuntime, ListsTheLeaderAndEveryForkedMember) {
    const DarwinProcessRuntime runtime;
    std::int32_t group = 0;
    {
        TestProcess helper(testProcessProgram(), {"fork-group", "3"}, {.adoptDescendants = true});
        // The helper reports its three forked members when ready. Adding its own pid gives four
        // expected members, and its pid is also the group id.
        auto expected = helper.waitUntilReady();
        ASSERT_EQ(expected.size(), 3u);
        expected.push_back(helper.pid());
        group = helper.pid();
        // Comparing descriptor counts before and after the call checks that enumeration leaves no
        // descriptor open.
        const int descriptors = morvanta::testing::openDescriptorCount();
        EXPECT_THAT(runtime.groupMembers(group), UnorderedElementsAreArray(expected));
        EXPECT_EQ(morvanta::testing::openDescriptorCount(), descriptors);
    }  // killed and reaped, members and all
    // Once the scope has ended, the same group id must list nothing.
    EXPECT_THAT(runtime.groupMembers(group), IsEmpty());
}

TEST(DarwinProcessRuntime, AnUnreapedZombieIsStillAMember) {
    const DarwinProcessRuntime runtime;
    TestProcess helper(testProcessProgram(), {"sleep"});
    helper.waitUntilReady();
    ASSERT_EQ(::kill(helper.pid(), SIGKILL), 0);
    // Waiting for exit without reaping leaves the helper a zombie that still holds its group id.
    helper.waitUntilExited();
    // The supervisor tells "root exited alone" from "group gone" by this entry.
    EXPECT_THAT(runtime.groupMembers(helper.pid()), ElementsAre(helper.pid()));
    helper.reap();
    // Once the helper is reaped, its group lists no members.
    EXPECT_THAT(runtime.groupMembers(helper.pid()), IsEmpty());
}

TEST(DarwinProcessRuntime, FindsItsOwnGroup) {
    EXPECT_THAT(DarwinProcessRuntime().groupMembers(::getpgrp()), Contains(::getpid()));
}

TEST(DarwinProcessRuntime, GroupIdsBelowOneFailAsEnumerationFailures) {
    // The last value is the int32 minimum, written this way because 2147483648 does not fit in an
    // int. Each id must fail with the system's invalid-argument text.
    for (const std::int32_t group : {0, -1, -2'147'483'647 - 1}) {
        try {
            (void)DarwinProcessRuntime().groupMembers(group);
            ADD_FAILURE() << "group " << group << " was listed";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, MorvantaCoreError::processLaunchFailed(
                                 "process-group enumeration failed: Invalid argument"));
        }
    }
}

}  // namespace
}  // namespace morvanta
