/*
 * Tests the two strict lease readers against lease text built as JSON lines.
 * `parseDurableProcessLease` should yield a lease only for a "starting" line followed by a
 * matching "running" line, or a "running" line alone. `parseStartingProcessLease` should yield a
 * lease only for a lone "starting" line. The helpers below build lines with sorted keys and raw
 * splicing, so each table case varies one detail. Each table pairs the bytes with the expected
 * optional and compares them with `==`.
 */
#include "core/supervision/DurableProcessLease.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

// The two run ids differ only in their last group, so "mismatched run id" shows the whole id is
// compared.
const std::string kRun = "6F9619FF-8B86-4011-B42D-00CF4FC964FF";
const std::string kOtherRun = "6F9619FF-8B86-4011-B42D-00CF4FC96500";

// startedAt is spliced in as raw JSON text, so a caller can pass integer, fraction, exponent or
// quoted-string forms of the number.
std::string starting(const std::string& runID = kRun,
                     const std::string& startedAt = "1709294400.25") {
    return R"({"runID":")" + runID + R"(","startedAt":)" + startedAt + R"(,"state":"starting"})";
}

// The escaped slashes read back as plain '/', which is why `expectedLease` holds "/opt/app/bin".
const std::string kIdentity =
    R"({"bootSessionID":"0C2C0D1E-7B6A-4B55-9A3D-3E2F1A0B9C8D","executable":"\/opt\/app\/bin",)"
    R"("group":4242,"pid":4242,"startMicroseconds":500000,"startSeconds":1234,"uid":501})";

// extra goes right after the opening brace and must end with a comma; it carries the unknown keys
// and the invalid UTF-8 of some cases.
std::string running(const std::string& runID = kRun, const std::string& startedAt = "1709294400.25",
                    const std::string& state = "running", const std::string& extra = "") {
    return R"({)" + extra + R"("identity":)" + kIdentity +
           R"(,"processGroupID":4242,"rootPID":4242,"runID":")" + runID + R"(","startedAt":)" +
           startedAt + R"(,"state":")" + state + R"("})";
}

// Every line gets its own trailing line feed, as the launch writes them.
std::string lines(const std::vector<std::string>& each) {
    std::string text;
    for (const auto& line : each) text += line + "\n";
    return text;
}

// The lease a full `running()` line must parse to: rootPID and processGroupID both 4242, with the
// identity fields of kIdentity.
DurableProcessLease expectedLease() {
    LiveProcessIdentity identity;
    identity.pid = 4242;
    identity.group = 4242;
    identity.uid = 501;
    identity.startSeconds = 1234;
    identity.startMicroseconds = 500000;
    identity.executable = "/opt/app/bin";
    identity.bootSessionID = "0C2C0D1E-7B6A-4B55-9A3D-3E2F1A0B9C8D";
    return DurableProcessLease{*Uuid::parse(kRun), 1709294400.25, 4242, 4242, "running", identity};
}

TEST(DurableProcessLeaseTest, ParsesOnlyWhatTheLaunchWrote) {
    const DurableProcessLease full = expectedLease();
    // Expected results for a line with a null or missing identity, and for a whole-second start.
    DurableProcessLease withoutIdentity = full;
    withoutIdentity.identity.reset();
    DurableProcessLease wholeSeconds = full;
    wholeSeconds.startedAt = 1709294400.0;

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<DurableProcessLease> expected;
    };
    // Cases above the blank line must parse; the rest must not. startedAt must match exactly as a
    // double: "1709294400" and "1709294400.0" are the same double, and so are "1.70929440025e9"
    // and "1709294400.25". Doubles near 1.7e9 are about 2.4e-7 apart, so ".2500002" lands one step
    // from ".25" and is refused. Run ids match case-insensitively. 4294967296 is 2^32, one past
    // any 32-bit pid.
    const std::vector<Case> cases = {
        {"both lines", lines({starting(), running()}), full},
        {"running line alone", lines({running()}), full},
        {"no final newline, empty lines dropped", "\n\n" + starting() + "\n\n" + running(), full},
        {"lower-case run id in both lines",
         lines({starting("6f9619ff-8b86-4011-b42d-00cf4fc964ff"),
                running("6f9619ff-8b86-4011-b42d-00cf4fc964ff")}),
         full},
        {"run id case differs between lines",
         lines({starting("6f9619ff-8b86-4011-b42d-00cf4fc964ff"), running()}), full},
        {"extra keys ignored",
         lines({starting(), running(kRun, "1709294400.25", "running", R"("future":{"x":[1,2]},)")}),
         full},
        {"identity null counts as absent",
         lines({R"({"identity":null,"processGroupID":4242,"rootPID":4242,"runID":")" + kRun +
                R"(","startedAt":1709294400.25,"state":"running"})"}),
         withoutIdentity},
        {"identity absent",
         lines({starting(), R"({"processGroupID":4242,"rootPID":4242,"runID":")" + kRun +
                                R"(","startedAt":1709294400.25,"state":"running"})"}),
         withoutIdentity},
        {"integer and fraction of the same value",
         lines({starting(kRun, "1709294400"), running(kRun, "1709294400.0")}), wholeSeconds},
        {"same value in exponent form", lines({starting(kRun, "1.70929440025e9"), running()}),
         full},

        {"starting line only", lines({starting()}), std::nullopt},
        {"three lines", lines({starting(), running(), running()}), std::nullopt},
        {"running then starting", lines({running(), starting()}), std::nullopt},
        {"empty", "", std::nullopt},
        {"only newlines", "\n\n\n", std::nullopt},
        {"mismatched run id", lines({starting(kOtherRun), running()}), std::nullopt},
        {"startedAt differs", lines({starting(kRun, "1709294400.5"), running()}), std::nullopt},
        {"startedAt one unit in the last place apart",
         lines({starting(kRun, "1709294400.2500002"), running()}), std::nullopt},
        {"invalid UTF-8 in an ignored key",
         lines({starting(), running(kRun, "1709294400.25", "running", "\"x\":\"\xC3\x28\",")}),
         std::nullopt},
        {"state not running", lines({starting(), running(kRun, "1709294400.25", "stopped")}),
         std::nullopt},
        {"first line not starting", lines({running(), running()}), std::nullopt},
        {"malformed JSON", lines({starting(), running().substr(1)}), std::nullopt},
        {"trailing text after the object", lines({starting(), running() + " x"}), std::nullopt},
        {"not an object", lines({"[1,2]"}), std::nullopt},
        {"run id not a UUID", lines({running("6F9619FF8B864011B42D00CF4FC964FF")}), std::nullopt},
        {"repeated key",
         lines({R"({"processGroupID":4242,"rootPID":4242,"rootPID":4243,"runID":")" + kRun +
                R"(","startedAt":1709294400.25,"state":"running"})"}),
         std::nullopt},
        {"pid as fraction",
         lines({R"({"processGroupID":4242,"rootPID":4242.5,"runID":")" + kRun +
                R"(","startedAt":1709294400.25,"state":"running"})"}),
         std::nullopt},
        {"pid beyond 32 bits",
         lines({R"({"processGroupID":4294967296,"rootPID":4294967296,"runID":")" + kRun +
                R"(","startedAt":1709294400.25,"state":"running"})"}),
         std::nullopt},
        {"startedAt a boolean",
         lines({R"({"processGroupID":4242,"rootPID":4242,"runID":")" + kRun +
                R"(","startedAt":true,"state":"running"})"}),
         std::nullopt},
        {"startedAt a string", lines({running(kRun, "\"1709294400.25\"")}), std::nullopt},
        {"identity malformed",
         lines({R"({"identity":{"pid":1},"processGroupID":4242,"rootPID":4242,"runID":")" + kRun +
                R"(","startedAt":1709294400.25,"state":"running"})"}),
         std::nullopt},
    };
    // The case name is streamed into each failure, because the table runs inside a single test.
    for (const auto& c : cases) {
        EXPECT_EQ(parseDurableProcessLease(c.bytes), c.expected) << c.name;
    }
}

// Only a file holding exactly one "starting" line yields a starting lease. A line cut short is
// refused here; `LaunchLease::read` trims such a tail before calling this parser.
TEST(DurableProcessLeaseTest, AStartingLineAloneIsReadOnlyWhenItIsAllTheLeaseHolds) {
    // The expected lease for the plain `starting()` line.
    const StartingProcessLease cut{*Uuid::parse(kRun), 1709294400.25};
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<StartingProcessLease> expected;
    };
    const std::vector<Case> cases = {
        {"starting line", lines({starting()}), cut},
        {"no final newline, empty lines dropped", "\n" + starting(), cut},
        {"lower-case run id", lines({starting("6f9619ff-8b86-4011-b42d-00cf4fc964ff")}), cut},
        {"whole seconds", lines({starting(kRun, "1709294400")}),
         StartingProcessLease{*Uuid::parse(kRun), 1709294400.0}},

        {"both lines: the run was named", lines({starting(), running()}), std::nullopt},
        {"running line alone", lines({running()}), std::nullopt},
        {"two starting lines", lines({starting(), starting()}), std::nullopt},
        {"empty", "", std::nullopt},
        {"line cut short", starting().substr(0, 30), std::nullopt},
        {"state not starting",
         lines({R"({"runID":")" + kRun + R"(","startedAt":1709294400.25,"state":"stopped"})"}),
         std::nullopt},
        {"no run id", lines({R"({"startedAt":1709294400.25,"state":"starting"})"}), std::nullopt},
        {"startedAt a string", lines({starting(kRun, "\"1709294400.25\"")}), std::nullopt},
        {"repeated key",
         lines({R"({"runID":")" + kRun + R"(","runID":")" + kOtherRun +
                R"(","startedAt":1709294400.25,"state":"starting"})"}),
         std::nullopt},
        {"invalid UTF-8", lines({R"({"runID":")" + kRun + "\",\"x\":\"\xC3\x28\"," +
                                 R"("startedAt":1709294400.25,"state":"starting"})"}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseStartingProcessLease(c.bytes), c.expected) << c.name;
    }
}

// The parser keeps values that recovery would refuse: root pid 1 and a group that differs from the
// root. The line also has no final line feed.
TEST(DurableProcessLeaseTest, KeepsOutOfRangeValuesForTheCallerToJudge) {
    // The reader decodes; whether a pid may be acted on is the recovery's decision.
    const auto lease = parseDurableProcessLease(R"({"processGroupID":-7,"rootPID":1,"runID":")" +
                                                kRun + R"(","startedAt":-2.5,"state":"running"})");
    // `ASSERT_TRUE` ends the test here, so the lines below never dereference an empty optional.
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->rootPID, 1);
    EXPECT_EQ(lease->processGroupID, -7);
    EXPECT_EQ(lease->startedAt, -2.5);
}

}  // namespace
}  // namespace morvanta
