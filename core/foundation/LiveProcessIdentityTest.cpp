/*
 * Exercises LiveProcessIdentity against real helper processes started through TestProcess, and
 * exercises the argument, boot session and JSON parsers on crafted input. Each process test starts
 * the helper with a command word, waits until it reports ready and captures it. The test then
 * changes the process's state by killing, reaping, renaming or deleting its image, and checks when
 * capture, isCurrent and sessionHasEnded still agree. Tests that need root return early when
 * rootMaySetUp declines.
 */
#include "core/foundation/LiveProcessIdentity.h"

#include "core/foundation/Uuid.h"
#include "platform/ProcessDirectory.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using morvanta::testing::TestProcess;
using morvanta::testing::testProcessProgram;
namespace fs = std::filesystem;

constexpr uid_t kNobody = morvanta::testing::kNobodyUid;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Sets only pid and group, which is all sessionHasEnded reads.
LiveProcessIdentity pidAndGroup(pid_t pid, pid_t group) {
    LiveProcessIdentity identity;
    identity.pid = pid;
    identity.group = group;
    return identity;
}

// Records a non-fatal failure and returns a default identity, so the test goes on and its later
// comparisons fail instead of dereferencing an empty optional.
LiveProcessIdentity captureOrFail(pid_t pid) {
    const auto identity = LiveProcessIdentity::capture(pid);
    if (!identity) {
        ADD_FAILURE() << "no identity for pid " << pid;
        return {};
    }
    return *identity;
}

TEST(LiveProcessIdentity, CapturesALiveProcessExactly) {
    const auto before = std::chrono::system_clock::now();
    TestProcess helper(testProcessProgram(), {"sleep"});
    helper.waitUntilReady();
    const auto after = std::chrono::system_clock::now();

    // Counting descriptors before and after shows that capture and liveArguments close every
    // descriptor they open.
    const int descriptors = morvanta::testing::openDescriptorCount();
    const auto first = captureOrFail(helper.pid());
    // Two captures in a row must be equal, so no captured field may drift while the process lives.
    const auto second = captureOrFail(helper.pid());
    EXPECT_TRUE(liveArguments(helper.pid()));
    EXPECT_EQ(morvanta::testing::openDescriptorCount(), descriptors);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.pid, helper.pid());
    EXPECT_EQ(first.group, helper.pid());  // it leads its own group
    EXPECT_EQ(first.uid, ::geteuid());
    EXPECT_EQ(first.executable, fs::canonical(testProcessProgram()).string());
    EXPECT_TRUE(Uuid::parse(first.bootSessionID));
    // The boot_id file ends in a newline that parseBootSessionID drops, so the stored ID plus "\n"
    // equals the file.
    EXPECT_EQ(first.bootSessionID + "\n", readText("/proc/sys/kernel/random/boot_id"));
    EXPECT_LT(first.startMicroseconds, 1'000'000u);
    // The boot-relative start time maps back onto the moment the test started it.
    EXPECT_GE(first.approximateStartTime(), before - 1s);
    // One second of slack on each side allows for approximateStartTime being only an estimate
    // through the boot-to-wall-clock offset.
    EXPECT_LE(first.approximateStartTime(), after + 1s);
    EXPECT_TRUE(first.isCurrent());

    // Once the helper is killed and reaped its pid has no live process, so both a fresh capture
    // and isCurrent fail.
    helper.stop();  // killed and reaped
    EXPECT_FALSE(first.isCurrent());
    EXPECT_FALSE(LiveProcessIdentity::capture(first.pid));
}

TEST(LiveProcessIdentity, IsCurrentComparesEveryField) {
    // The test process itself is a live process of the current effective user, so its capture must
    // succeed.
    const auto self = captureOrFail(::getpid());
    ASSERT_TRUE(self.isCurrent());
    const std::vector<std::pair<const char*, std::function<void(LiveProcessIdentity&)>>> changes = {
        {"pid", [](auto& id) { id.pid = ::getppid(); }},
        {"group", [](auto& id) { id.group += 1; }},
        {"uid", [](auto& id) { id.uid += 1; }},
        {"startSeconds", [](auto& id) { id.startSeconds += 1; }},
        {"startMicroseconds", [](auto& id) { id.startMicroseconds += 1; }},
        {"executable", [](auto& id) { id.executable += "x"; }},
        {"bootSessionID", [](auto& id) { id.bootSessionID = Uuid::random().lowerString(); }},
    };
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        auto changed = self;
        change(changed);
        // EXPECT_NE first confirms that the change really altered a field, so the isCurrent
        // failure cannot come from an unchanged value.
        EXPECT_NE(changed, self);
        EXPECT_FALSE(changed.isCurrent());
    }
}

TEST(LiveProcessIdentity, RefusesWhatIsNotALiveProcessOfOurs) {
    // All three are refused by the pid < 2 check before any /proc directory is opened.
    for (const pid_t pid : {-1, 0, 1}) {
        EXPECT_FALSE(LiveProcessIdentity::capture(pid)) << pid;
    }

    // A thread id is not a process, although /proc/<tid> can be opened.
    std::promise<pid_t> tid;
    std::promise<void> done;
    // The thread blocks on done so its id stays valid during the checks; set_value and join then
    // let it finish.
    std::thread thread([&] {
        tid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        done.get_future().wait();
    });
    const pid_t threadId = tid.get_future().get();
    EXPECT_TRUE(platform::ProcessDirectory::open(threadId));
    // capture rejects the thread because its stat shows a negative exit signal, and liveArguments
    // rejects it because the status thread group differs from the id.
    EXPECT_FALSE(LiveProcessIdentity::capture(threadId));
    EXPECT_FALSE(liveArguments(threadId));
    done.set_value();
    thread.join();

    // A child that has exited but is not reaped yet.
    TestProcess zombie(testProcessProgram(), {"exit", "3"});
    // waitUntilExited leaves the child unreaped, so it is a zombie during both checks, and reap
    // then yields its exit status 3.
    zombie.waitUntilExited();
    EXPECT_FALSE(LiveProcessIdentity::capture(zombie.pid()));
    EXPECT_FALSE(liveArguments(zombie.pid()));
    EXPECT_EQ(WEXITSTATUS(zombie.reap()), 3);
}

TEST(LiveProcessIdentity, AnotherUsersProcessIsNotCaptured) {
    if (!testing::rootMaySetUp("a process of another user")) {
        return;
    }
    // A process of nobody's, seen by root: readable, but not ours.
    TestProcess other(testProcessProgram(), {"sleep"}, {.asUnprivilegedUser = true});
    ASSERT_TRUE(other.waitUntilReady().empty());
    const auto directory = platform::ProcessDirectory::open(other.pid());
    ASSERT_TRUE(directory);
    const auto status = directory->status();
    ASSERT_TRUE(status);
    // Confirming the effective uid is nobody's shows that the capture below fails on the owner
    // check and not for some other reason.
    EXPECT_EQ(status->effectiveUid, kNobody);
    EXPECT_FALSE(LiveProcessIdentity::capture(other.pid()));
    other.closeInput();
    EXPECT_EQ(other.reap(), 0);

    // A process that is not dumpable has root's files in /proc, whoever runs it: nobody's
    // is still not ours, and our own is still ours.
    TestProcess hidden(testProcessProgram(), {"undumpable"}, {.asUnprivilegedUser = true});
    ASSERT_TRUE(hidden.waitUntilReady().empty());
    EXPECT_FALSE(LiveProcessIdentity::capture(hidden.pid()));
    TestProcess ours(testProcessProgram(), {"undumpable"});
    ASSERT_TRUE(ours.waitUntilReady().empty());
    // Our own undumpable process must still be captured even though its /proc files belong to
    // root, so the owner read must reflect the process's effective user.
    const auto captured = LiveProcessIdentity::capture(ours.pid());
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->uid, ::geteuid());
    for (TestProcess* process : {&hidden, &ours}) {
        process->closeInput();
        EXPECT_EQ(process->reap(), 0);
    }

    // And the other way round: nobody captures itself but not root's process, and cannot
    // conclude that root's process has ended.
    const pid_t root = ::getpid();
    // The expectations inside run as nobody, and outcome.passed() carries their result back;
    // root's pid is copied into the lambda beforehand.
    const auto outcome = morvanta::testing::runAsNobody([root] {
        EXPECT_TRUE(LiveProcessIdentity::capture(::getpid()));
        EXPECT_FALSE(LiveProcessIdentity::capture(root));
        // For nobody, kill(root, 0) fails with EPERM rather than ESRCH, so sessionHasEnded must
        // answer false instead of treating the refusal as absence.
        EXPECT_FALSE(pidAndGroup(root, ::getpgid(root)).sessionHasEnded());
    });
    EXPECT_TRUE(outcome.passed());
}

TEST(LiveProcessIdentity, ANameImitatingStatFieldsIsReadCorrectly) {
    // The new name imitates the stat line's own fields with parentheses and a Z state. A parser
    // splitting at the first ')' would therefore see a zombie and shift every later field.
    TestProcess helper(testProcessProgram(), {"rename", ") Z 1 (2) X 3 ("});
    helper.waitUntilReady();
    const auto before = captureOrFail(helper.pid());

    helper.writeLine("now");
    ASSERT_EQ(helper.readLine(), "renamed");
    // comm ends with a newline; this confirms that the rename took effect before the second
    // capture.
    ASSERT_EQ(readText("/proc/" + std::to_string(helper.pid()) + "/comm"), ") Z 1 (2) X 3 (\n");

    const auto after = LiveProcessIdentity::capture(helper.pid());
    ASSERT_TRUE(after);  // not taken for a zombie
    // Equality with the capture taken before renaming shows that the command name is not part of
    // the identity and that group and start time came from the right fields.
    EXPECT_EQ(*after, before);  // same group and start time
    EXPECT_EQ(after->group, helper.pid());
    EXPECT_TRUE(before.isCurrent());
}

TEST(LiveProcessIdentity, ExecutableStaysTheSameWhenTheImageIsRemoved) {
    morvanta::testing::TempDirectory directory;
    const auto removed = directory.path() / "helper";
    // A removed image's exe link reads as its path plus " (deleted)", so a real file with that
    // name checks that the suffix is not stripped from a path that truly ends so.
    const auto realName = directory.path() / "helper (deleted)";
    fs::copy_file(testProcessProgram(), removed);
    fs::copy_file(testProcessProgram(), realName);

    TestProcess first(removed, {"sleep"});
    TestProcess second(realName, {"sleep"});
    first.waitUntilReady();
    second.waitUntilReady();

    const auto identity = captureOrFail(first.pid());
    EXPECT_EQ(identity.executable, removed.string());
    fs::remove(removed);
    // After removal the capture still equals the earlier one, so the executable is reported
    // without the deletion suffix.
    EXPECT_EQ(LiveProcessIdentity::capture(first.pid()), identity);
    EXPECT_TRUE(identity.isCurrent());

    // A file that really is called so keeps its name.
    EXPECT_EQ(captureOrFail(second.pid()).executable, realName.string());
}

TEST(LiveProcessIdentity, SessionEndsOnlyWhenTheWholeGroupIsGone) {
    TestProcess helper(testProcessProgram(), {"fork-group", "2"}, {.adoptDescendants = true});
    // Here waitUntilReady returns the two child pids in the helper's group, and adoptDescendants
    // lets the test reap them with reapDescendant once their parent is gone.
    const auto children = helper.waitUntilReady();
    ASSERT_EQ(children.size(), 2u);
    const auto identity = captureOrFail(helper.pid());
    EXPECT_FALSE(identity.sessionHasEnded());

    ASSERT_EQ(::kill(helper.pid(), SIGKILL), 0);
    helper.waitUntilExited();
    // The killed but unreaped leader still exists as a zombie, so kill(pid, 0) succeeds and the
    // session is not over.
    EXPECT_FALSE(identity.sessionHasEnded()) << "an unreaped root still exists";
    helper.reap();
    // After reaping, the pid itself is gone, but groupMembers still lists the two children.
    EXPECT_FALSE(identity.sessionHasEnded()) << "the root's children still run";

    ASSERT_EQ(::kill(children[0], SIGKILL), 0);
    helper.reapDescendant(children[0]);
    EXPECT_FALSE(identity.sessionHasEnded()) << "one member is left";

    ASSERT_EQ(::kill(children[1], SIGKILL), 0);
    helper.reapDescendant(children[1]);
    // Only now are the leader and every member gone, as seen on both passes.
    EXPECT_TRUE(identity.sessionHasEnded());

    // Never concluded for a pid that would address a group or every process.
    EXPECT_FALSE(pidAndGroup(0, identity.group).sessionHasEnded());
    EXPECT_FALSE(pidAndGroup(-identity.group, identity.group).sessionHasEnded());
}

TEST(LiveArguments, ReadsTheArgumentVectorOfALiveProcess) {
    const std::string program = testProcessProgram().string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::vector<std::string>> expected;
    };
    // Expected vectors begin with the program path, the helper's argv[0], followed by the
    // arguments as given.
    const std::vector<Case> cases = {
        {"plain", {"sleep"}, std::vector<std::string>{program, "sleep"}},
        {"empty middle argument", {"sleep", "", "last"},
         std::vector<std::string>{program, "sleep", "", "last"}},
        {"unicode", {"sleep", "--name=Проф 配置 ✓"},
         std::vector<std::string>{program, "sleep", "--name=Проф 配置 ✓"}},
        {"not UTF-8", {"sleep", "ok", "\xff\xfe"}, std::nullopt},
        {"surrogate half", {"sleep", "\xed\xa0\x80"}, std::nullopt},
    };
    // Bytes "\xed\xa0\x80" are refused because after lead 0xED the next byte may be at most 0x9F,
    // and "\xff" is no lead byte at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess helper(testProcessProgram(), c.arguments);
        helper.waitUntilReady();
        EXPECT_EQ(liveArguments(helper.pid()), c.expected);
    }
    EXPECT_FALSE(liveArguments(0));
    EXPECT_FALSE(liveArguments(-1));
}

TEST(LiveArguments, SplitsOnlyWellFormedBlocks) {
    using Arguments = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string block;
        std::optional<Arguments> expected;
    };
    std::string many;
    // 65,536 two-byte arguments make 131,072 bytes, far under 2 MiB, so only the count limit
    // separates the next two cases.
    for (int i = 0; i < 65'536; ++i) many.append("a\0", 2);
    // A lone "\xc3" lacks its continuation byte, and 0xC0 is below the lowest accepted lead 0xC2.
    // The 2 MiB + 1 block of zero bytes is refused only by its size.
    const std::vector<Case> cases = {
        {"three with an empty middle", std::string("a\0\0c\0", 5), Arguments{"a", "", "c"}},
        {"one empty argument", std::string("\0", 1), Arguments{""}},
        {"last argument unterminated", std::string("a\0b", 3), std::nullopt},
        {"empty block", "", std::nullopt},
        {"invalid UTF-8", std::string("a\0\xc3\0", 4), std::nullopt},
        {"overlong encoding", std::string("\xc0\xaf\0", 3), std::nullopt},
        {"most arguments", many, Arguments(65'536, "a")},
        {"too many arguments", many + std::string("a\0", 2), std::nullopt},
        {"over 2 MiB", std::string(2 * 1024 * 1024 + 1, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitArgumentBlock(c.block), c.expected);
    }
}

TEST(BootSessionID, KeepsTheTextAsReadAndRequiresAUuid) {
    struct Case {
        const char* name;
        std::string raw;
        std::optional<std::string> expected;
    };
    const std::string lower = "ca5e7edc-637f-4d5a-87ab-5e4974cf0fd3";
    const std::string upper = "CA5E7EDC-637F-4D5A-87AB-5E4974CF0FD3";
    // The zero-padded case is 36 + 28 = 64 bytes, exactly the cap. Cutting the longer case at 64
    // bytes leaves the UUID plus 28 'x', which is no UUID. With two newlines only one is dropped,
    // so the rest fails.
    const std::vector<Case> cases = {
        {"kernel text with newline", lower + "\n", lower},
        {"upper case kept", upper, upper},
        {"zero padded buffer", upper + std::string(28, '\0'), upper},
        {"text after a zero byte ignored", lower + std::string(1, '\0') + "junk", lower},
        {"two newlines", lower + "\n\n", std::nullopt},
        {"not a UUID", "not-a-uuid", std::nullopt},
        {"braced", "{" + lower + "}", std::nullopt},
        {"invalid UTF-8", "\xff" + lower.substr(1), std::nullopt},
        {"empty", "", std::nullopt},
        {"longer than 64 bytes", lower + std::string(64, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseBootSessionID(c.raw), c.expected);
    }
}

LiveProcessIdentity sampleIdentity() {
    return {4242, 4242, 501, 1'700'000'000, 123'456, "/Applications/Codex.app/Contents/MacOS/Codex",
            "ca5e7edc-637f-4d5a-87ab-5e4974cf0fd3"};
}

TEST(LiveProcessIdentityJson, RoundTripsWithExactlySevenKeysInOrder) {
    const auto identity = sampleIdentity();
    // ordered_json keeps insertion order, so the dump shows the order in which writeIdentity sets
    // the keys.
    const nlohmann::ordered_json ordered = identity;
    EXPECT_EQ(ordered.dump(),
              R"({"pid":4242,"group":4242,"uid":501,"startSeconds":1700000000,)"
              R"("startMicroseconds":123456,"executable":"/Applications/Codex.app/Contents/MacOS/Codex",)"
              R"("bootSessionID":"ca5e7edc-637f-4d5a-87ab-5e4974cf0fd3"})");
    EXPECT_EQ(ordered.get<LiveProcessIdentity>(), identity);

    // nlohmann::json sorts its keys, so only the key count and a round trip through text are
    // checked.
    const nlohmann::json sorted = identity;
    EXPECT_EQ(sorted.size(), 7u);
    EXPECT_EQ(nlohmann::json::parse(sorted.dump()).get<LiveProcessIdentity>(), identity);

    // Extremes of every range survive, through text too.
    const LiveProcessIdentity extremes{INT32_MIN, INT32_MAX, UINT32_MAX, UINT64_MAX, 0, "", ""};
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(extremes).dump()).get<LiveProcessIdentity>(),
              extremes);
}

TEST(LiveProcessIdentityJson, DecodingIsStrict) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        int expectedId;  // nlohmann exception id; 0 = decodes
    };
    // 403 is at() on a missing key, 302 the type error from integerMember or stringMember, 406
    // their range error, and 304 at() on a non-object. 42.0 after dump and parse is a float, so it
    // counts as not an integer.
    const std::vector<Case> cases = {
        {"unknown key ignored", [](auto& j) { j["extra"] = true; }, 0},
        {"missing pid", [](auto& j) { j.erase("pid"); }, 403},
        {"missing group", [](auto& j) { j.erase("group"); }, 403},
        {"missing uid", [](auto& j) { j.erase("uid"); }, 403},
        {"missing startSeconds", [](auto& j) { j.erase("startSeconds"); }, 403},
        {"missing startMicroseconds", [](auto& j) { j.erase("startMicroseconds"); }, 403},
        {"missing executable", [](auto& j) { j.erase("executable"); }, 403},
        {"missing bootSessionID", [](auto& j) { j.erase("bootSessionID"); }, 403},
        {"pid as text", [](auto& j) { j["pid"] = "4242"; }, 302},
        {"pid fractional", [](auto& j) { j["pid"] = 42.5; }, 302},
        {"pid whole float", [](auto& j) { j["pid"] = 42.0; }, 302},
        {"group null", [](auto& j) { j["group"] = nullptr; }, 302},
        {"uid boolean", [](auto& j) { j["uid"] = true; }, 302},
        {"executable number", [](auto& j) { j["executable"] = 1; }, 302},
        {"bootSessionID array", [](auto& j) { j["bootSessionID"] = nlohmann::json::array(); }, 302},
        {"pid above Int32", [](auto& j) { j["pid"] = 2'147'483'648LL; }, 406},
        {"group below Int32", [](auto& j) { j["group"] = -2'147'483'649LL; }, 406},
        {"uid negative", [](auto& j) { j["uid"] = -1; }, 406},
        {"uid above UInt32", [](auto& j) { j["uid"] = 4'294'967'296LL; }, 406},
        {"startSeconds negative", [](auto& j) { j["startSeconds"] = -1; }, 406},
        {"startMicroseconds negative", [](auto& j) { j["startMicroseconds"] = -5; }, 406},
        {"not an object", [](auto& j) { j = nlohmann::json::array({1, 2}); }, 304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Through text, as a peer's message arrives.
        nlohmann::json json = sampleIdentity();
        c.change(json);
        // Passing through dump and parse gives each value the type a parser chooses, such as -1 as
        // signed and 2147483648 as unsigned, which integerMember branches on.
        const auto parsed = nlohmann::json::parse(json.dump());
        if (c.expectedId == 0) {
            EXPECT_EQ(parsed.get<LiveProcessIdentity>(), sampleIdentity());
            continue;
        }
        try {
            (void)parsed.get<LiveProcessIdentity>();
            // Reaching this line means decoding wrongly succeeded; otherwise the thrown id must
            // match the expected one.
            ADD_FAILURE() << "decoded";
        } catch (const nlohmann::json::exception& error) {
            EXPECT_EQ(error.id, c.expectedId) << error.what();
        }
    }
}

}  // namespace
}  // namespace morvanta
