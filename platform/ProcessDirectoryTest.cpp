#include "platform/ProcessDirectory.h"

#include "testing/TestProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace morvanta::platform {
namespace {

using ::testing::UnorderedElementsAreArray;

// The fixed fields after the comm, starting with the state; field 22 (start time) is the
// twentieth of them.
std::string statTail(char state, std::string_view startTicks) {
    return std::string(" ") + state + " 10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " +
           std::string(startTicks) + " 1000 50 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

TEST(ProcessStatParse, FixedFieldsComeAfterTheLastParenthesis) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<ProcessStat> expected;
    };
    const auto stat = [](std::string comm, char state, std::uint64_t start) {
        return ProcessStat{42, std::move(comm), state, 10, 20, 30, start};
    };
    const std::vector<Case> cases = {
        {"plain", "42 (sleep)" + statTail('S', "777"), stat("sleep", 'S', 777)},
        {"comm imitating a zombie", "42 () Z 1 (2) X 3 ()" + statTail('R', "5"),
         stat(") Z 1 (2) X 3 (", 'R', 5)},
        {"comm with spaces and newline", "42 (a b\nc)" + statTail('S', "9"),
         stat("a b\nc", 'S', 9)},
        {"empty comm", "42 ()" + statTail('Z', "1"), stat("", 'Z', 1)},
        {"largest start time", "42 (x)" + statTail('S', "18446744073709551615"),
         stat("x", 'S', 18446744073709551615ULL)},
        {"start time overflows", "42 (x)" + statTail('S', "18446744073709551616"), std::nullopt},
        {"negative start time", "42 (x)" + statTail('S', "-1"), std::nullopt},
        {"cut before the start time", "42 (x) S 10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0",
         std::nullopt},
        {"double space", "42 (x) S  10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5",
         std::nullopt},
        {"state of two letters", "42 (x) SS 10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5",
         std::nullopt},
        {"group not a number", "42 (x) S 10 2x 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5",
         std::nullopt},
        {"no parentheses", "42 x S 10 20 30", std::nullopt},
        {"pid not a number", "4a (x)" + statTail('S', "5"), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseProcessStat(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->pid, c.expected->pid);
            EXPECT_EQ(parsed->name, c.expected->name);
            EXPECT_EQ(parsed->state, c.expected->state);
            EXPECT_EQ(parsed->parent, c.expected->parent);
            EXPECT_EQ(parsed->group, c.expected->group);
            EXPECT_EQ(parsed->session, c.expected->session);
            EXPECT_EQ(parsed->startTicks, c.expected->startTicks);
        }
    }
}

TEST(ProcessStatusParse, ReadsThreadGroupAndEffectiveUser) {
    const auto parsed = parseProcessStatus(
        "Name:\tUid: 1 2 3 4\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t77\nPid:\t78\n"
        "Uid:\t1000\t65534\t1000\t1000\nGid:\t0\t0\t0\t0\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->threadGroup, 77);
    EXPECT_EQ(parsed->realUid, 1000u);
    EXPECT_EQ(parsed->effectiveUid, 65534u);

    EXPECT_FALSE(parseProcessStatus("Tgid:\t77\n"));
    EXPECT_FALSE(parseProcessStatus("Uid:\t1\t2\t3\t4\n"));
    EXPECT_FALSE(parseProcessStatus("Tgid:\t7x\nUid:\t1\t2\t3\t4\n"));
    EXPECT_FALSE(parseProcessStatus("Tgid:\t7\nUid:\t1\t2\n"));
}

TEST(ProcessDirectory, ReadsTheRunningTestProcess) {
    const auto self = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(self);
    const auto stat = self->stat();
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, ::getpid());
    EXPECT_EQ(stat->group, ::getpgrp());
    EXPECT_EQ(stat->parent, ::getppid());
    EXPECT_FALSE(stat->isZombie());
    const auto status = self->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->threadGroup, ::getpid());
    EXPECT_EQ(status->effectiveUid, ::geteuid());

    EXPECT_FALSE(ProcessDirectory::open(0));
    EXPECT_FALSE(ProcessDirectory::open(-3));
}

TEST(ProcessDirectory, ChildrenOfEveryThreadAreListed) {
    morvanta::testing::TestProcess helper(morvanta::testing::testProcessProgram(),
                                          {"fork-group", "3"}, {.adoptDescendants = true});
    const auto forked = helper.waitUntilReady();
    ASSERT_EQ(forked.size(), 3u);

    const auto directory = ProcessDirectory::open(helper.pid());
    ASSERT_TRUE(directory);
    const auto children = directory->children();
    ASSERT_TRUE(children);
    EXPECT_THAT(*children, UnorderedElementsAreArray(forked));
}

TEST(ProcessDirectory, ReadsFailOnceTheProcessIsGone) {
    morvanta::testing::TestProcess helper(morvanta::testing::testProcessProgram(), {"sleep"});
    helper.waitUntilReady();
    const auto directory = ProcessDirectory::open(helper.pid());
    ASSERT_TRUE(directory);
    ASSERT_TRUE(directory->stat());

    helper.stop();
    // The descriptor still names the reaped process, never a later one with its pid.
    EXPECT_FALSE(directory->stat());
    EXPECT_FALSE(directory->status());
    EXPECT_FALSE(directory->executablePath());
}

TEST(ProcessGroupScan, GroupIdsBelowOneAreRefused) {
    for (const pid_t group : {0, -1}) {
        try {
            (void)scanProcessGroup(group);
            ADD_FAILURE() << "group " << group << " was listed";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EINVAL);
        }
    }
}

TEST(BootTime, StartTimeKeepsEveryTick) {
    const std::uint64_t hz = clockTicksPerSecond();
    ProcessStat stat;
    stat.startTicks = 12 * hz + hz - 1;
    const auto start = stat.startTime();
    EXPECT_EQ(start.seconds, 12u);
    EXPECT_EQ(start.microseconds, (hz - 1) * 1'000'000 / hz);
}

}  // namespace
}  // namespace morvanta::platform
