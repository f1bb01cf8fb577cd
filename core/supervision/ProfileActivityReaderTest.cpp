/*
 * Exercises ProfileActivityReader against real journal trees built under a temporary base
 * directory. Helpers render launch, recovery and activity lines as JSON text and write them with
 * exact permission bits, and the fixture prepares a profile's managed hierarchy before files are
 * planted in its logs directory. Each test reads through a fresh reader with the given file, event
 * and byte limits. It then compares the snapshot's event ids, times, presentations and
 * ignoredEntryCount with expectations. The LargeActivityJournal tests append through
 * ProfileActivityJournal and record where each line starts, so that offset-based ids can be
 * checked.
 */
#include "core/supervision/ProfileActivityReader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/ProfileActivityJournal.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// kFirst's upper-case text sorts before kSecond's.
const Uuid kFirst = *Uuid::parse("1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
const Uuid kSecond = *Uuid::parse("9C5B94B1-35AD-49BB-B118-8E8FC24ABF80");
// Run identifier written into launch and recovery lines and, lower-case by default, into journal
// names; the presentation test expects it back as the event's runID.
const Uuid kRun = *Uuid::parse("7D444840-9DC0-41D2-B3A6-2A9C10EC4F02");

// activityLine stores occurredAt as seconds after this value, while the tests expect at() of the
// plain Unix time, so the reader has to add it back; the presentation test checks that an activity
// line yields at(kT).
constexpr double kReferenceDate = 978307200;
// Seconds since 1970 of the times the lines carry.
constexpr double kT = 1700000000;

// Converts Unix seconds to a system_clock time point at the clock's resolution, so fractional
// times such as kT + 20.5 compare exactly with what the reader returns.
Clock::time_point at(double secondsSince1970) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

// extra is merged last with update, so it can replace any field, for example giving profileID the
// number 5 or timestamp the string "1" to make a line the reader must count.
std::string launchLine(const Uuid& profile, const std::string& event, double timestamp,
                       const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json line = {{"event", event},
                           {"profileID", profile.upperString()},
                           {"runID", kRun.upperString()},
                           {"timestamp", timestamp}};
    line.update(extra);
    return line.dump();
}

// The random "id" field never appears in the expected ids, which are built from profile, file name
// and line index; lines with equal times are therefore ordered by index alone.
std::string activityLine(const Uuid& profile, const std::string& kind, double secondsSince1970) {
    return nlohmann::json{{"id", Uuid::random().upperString()},
                          {"profileID", profile.upperString()},
                          {"kind", kind},
                          {"occurredAt", secondsSince1970 - kReferenceDate},
                          {"detail", "d"}}
        .dump();
}

// Recovery lines carry their time under "recoveredAt" rather than "timestamp".
std::string recoveryLine(const Uuid& profile, const std::string& event, double recoveredAt) {
    return nlohmann::json{{"event", event},
                          {"leaseJournal", nlohmann::json::array()},
                          {"profileID", profile.upperString()},
                          {"recoveredAt", recoveredAt},
                          {"runID", kRun.upperString()}}
        .dump();
}

// Uses the lower-case run UUID by default; the name-skipping test checks that the upper-case form
// is accepted too.
std::string launchName(const Uuid& run = kRun) {
    return "launch-" + run.lowerString() + ".jsonl";
}
std::string recoveryName(const Uuid& run = kRun) {
    return "recovery-" + run.lowerString() + ".jsonl";
}

// Every line, the last included, ends with a newline; tests that need a torn last line append it
// after joining.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + '\n';
    }
    return text;
}

// The file is created with 0600 and then given `mode` by fchmod, which the umask does not affect,
// so a 0644 file really is readable by others. A failed ASSERT returns from this helper only.
void writeFile(const fs::path& path, const std::string& content, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// Keeps the snapshot's order, so comparing with a vector checks the sort as well as the content.
std::vector<std::string> idsOf(const ProfileHistorySnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& event : snapshot.events) {
        ids.push_back(event.id);
    }
    return ids;
}

// Ties at one time are broken on this whole string, so the file name and the index compare as
// text.
std::string id(const Uuid& profile, const std::string& file, const std::string& line) {
    return profile.upperString() + ":" + file + ":" + line;
}

class ProfileActivityReaderTest : public ::testing::Test {
protected:
    // The base directory is private (0700); every profile tree goes below it through logs().
    void SetUp() override { ASSERT_EQ(::mkdir(base().c_str(), 0700), 0); }

    [[nodiscard]] fs::path base() const { return tmp_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths(const Uuid& profile) const { return {profile, base()}; }
    // Creates the profile's hierarchy as a side effect; a profile for which this is never called
    // has no directories at all.
    fs::path logs(const Uuid& profile) {
        SecureFileSystem::prepareManagedHierarchy(paths(profile));
        return paths(profile).logs;
    }
    // The defaults put no limit in the way: 200 files, 500 events and 1 MiB per journal.
    ProfileHistorySnapshot read(const std::vector<Uuid>& profiles, std::int64_t maximumFiles = 200,
                                std::int64_t maximumEvents = 500,
                                std::int64_t maximumFileBytes = 1048576) const {
        return ProfileActivityReader(maximumFiles, maximumEvents, maximumFileBytes)
            .read(profiles, base());
    }

    testing::TempDirectory tmp_;
};

// A valid journal exists, yet an empty profile list or a zero file budget yields an empty
// snapshot, and a zero event limit yields no events with nothing counted.
TEST_F(ProfileActivityReaderTest, NothingToReadGivesNothing) {
    writeFile(logs(kFirst) / launchName(), launchLine(kFirst, "launch_requested", kT) + "\n");
    EXPECT_EQ(read({}), ProfileHistorySnapshot{});
    EXPECT_EQ(read({kFirst}, 0), ProfileHistorySnapshot{});
    EXPECT_EQ(read({kFirst}, 200, 0).ignoredEntryCount, 0);
    EXPECT_TRUE(read({kFirst}, 200, 0).events.empty());
}

TEST_F(ProfileActivityReaderTest, OrdersNewestFirstThenByGreaterIdentifier) {
    const fs::path dir = logs(kFirst);
    // Eleven launch lines at one time (with a blank line that is not numbered), and
    // activity lines at that time and later.
    std::string launch = launchLine(kFirst, "launch_requested", kT) + "\n\n";
    for (int i = 1; i <= 10; ++i) {
        launch += launchLine(kFirst, "stop_requested", kT) + "\n";
    }
    writeFile(dir / launchName(), launch);
    std::vector<std::string> activity;
    for (int i = 0; i < 9; ++i) {
        activity.push_back(activityLine(kFirst, "proxyConnectionAvailable", kT + 10));
    }
    activity.push_back(activityLine(kFirst, "proxyDisconnected", kT));  // index 9
    activity.push_back(activityLine(kFirst, "proxyConnectionAvailable", kT + 20.5));
    writeFile(dir / "activity.jsonl", joined(activity));

    const auto snapshot = read({kFirst});
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    const std::string launchFile = launchName();
    const std::vector<std::string> expected{
        id(kFirst, "activity.jsonl", "10"),
        // kT + 10: by id, greater first.
        id(kFirst, "activity.jsonl", "8"), id(kFirst, "activity.jsonl", "7"),
        id(kFirst, "activity.jsonl", "6"), id(kFirst, "activity.jsonl", "5"),
        id(kFirst, "activity.jsonl", "4"), id(kFirst, "activity.jsonl", "3"),
        id(kFirst, "activity.jsonl", "2"), id(kFirst, "activity.jsonl", "1"),
        id(kFirst, "activity.jsonl", "0"),
        // kT: the launch journal's name is the greater, and "9" > "10" > "1".
        id(kFirst, launchFile, "9"), id(kFirst, launchFile, "8"), id(kFirst, launchFile, "7"),
        id(kFirst, launchFile, "6"), id(kFirst, launchFile, "5"), id(kFirst, launchFile, "4"),
        id(kFirst, launchFile, "3"), id(kFirst, launchFile, "2"), id(kFirst, launchFile, "10"),
        id(kFirst, launchFile, "1"), id(kFirst, launchFile, "0"),
        id(kFirst, "activity.jsonl", "9")};
    // At kT, every launch id beats "activity.jsonl:9" because 'l' sorts after 'a'.
    EXPECT_EQ(idsOf(snapshot), expected);
    EXPECT_EQ(snapshot.events.front().occurredAt, at(kT + 20.5));
    EXPECT_EQ(snapshot.events.back().occurredAt, at(kT));
    EXPECT_EQ(snapshot.events.back().profileID, kFirst);
}

TEST_F(ProfileActivityReaderTest, WhatCannotBeUsedIsCounted) {
    const std::string good = launchLine(kFirst, "launch_requested", kT) + "\n";
    struct Case {
        std::string name;
        std::function<void(const fs::path& logs)> plant;  // not called: no profile tree
        std::int64_t ignored;
        std::size_t events;
        std::int64_t maximumFileBytes = 1048576;
    };
    // The missing-directory case runs first, before any case has planted a tree, so its profile
    // has no directories.
    const std::vector<Case> cases{
        {"missing profile directory", nullptr, 1, 0},
        {"empty journal", [](const fs::path& l) { writeFile(l / launchName(), ""); }, 0, 0},
        {"readable by others", [&](const fs::path& l) { writeFile(l / launchName(), good, 0644); },
         1, 0},
        {"symbolic link",
         [&](const fs::path& l) {
             // "target" is not a journal name and is skipped uncounted, so the single ignored
             // entry is the link itself.
             writeFile(l / "target", good);
             fs::create_symlink("target", l / launchName());
         },
         1, 0},
        {"fifo",
         [](const fs::path& l) { ASSERT_EQ(::mkfifo((l / launchName()).c_str(), 0600), 0); }, 1, 0},
        {"directory", [](const fs::path& l) { fs::create_directory(l / recoveryName()); }, 1, 0},
        {"launch journal of exactly the limit",
         [&](const fs::path& l) { writeFile(l / launchName(), good); }, 0, 1,
         static_cast<std::int64_t>(good.size())},
        {"launch journal one byte over the limit",
         [&](const fs::path& l) { writeFile(l / launchName(), good); }, 1, 0,
         static_cast<std::int64_t>(good.size()) - 1},
        {"recovery journal over the limit",
         [&](const fs::path& l) {
             writeFile(l / recoveryName(),
                       recoveryLine(kFirst, "stale_lease_recovered", kT) + "\n");
         },
         1, 0, 10},
        {"bad lines",
         [&](const fs::path& l) {
             // Of the thirteen lines, only the one without runID gives an event. The other twelve
             // are counted, among them the space-only line (an empty line is not counted), the
             // other profile's line, the wrong field types, the unknown event, the 1e300 timestamp
             // and the unterminated last line.
             writeFile(
                 l / launchName(),
                 joined({"not json", "[1,2]", "\"text\"", " ",
                         launchLine(kSecond, "launch_requested", kT),
                         launchLine(kFirst, "launched", kT, {{"profileID", 5}}),
                         launchLine(kFirst, "launch_unheard_of", kT),
                         launchLine(kFirst, "launch_requested", kT, {{"timestamp", "1"}}),
                         launchLine(kFirst, "launch_requested", kT, {{"timestamp", true}}),
                         launchLine(kFirst, "launch_requested", kT, {{"event", 1}}),
                         launchLine(kFirst, "launch_requested", 1e300),
                         R"({"event":"launch_requested","profileID":")" + kFirst.upperString() +
                             R"(","timestamp":)" + std::to_string(kT) + "}"}) +
                     // A torn last line.
                     R"({"event":"launch_requested","prof)");
             // The lease_recovered event is not accepted and the line without recoveredAt is
             // counted: two ignored, one event.
             writeFile(l / recoveryName(),
                       joined({recoveryLine(kFirst, "lease_recovered", kT),
                               recoveryLine(kFirst, "stale_lease_recovered", kT),
                               R"({"event":"stale_lease_recovered","profileID":")" +
                                   kFirst.upperString() + R"("})"}));
             // The unknown kind, the other profile, the kind with the wrong letter case and the
             // string occurredAt are the four counted lines; the last line makes the third event
             // of this case.
             writeFile(l / "activity.jsonl",
                       joined({activityLine(kFirst, "proxyGone", kT),
                               activityLine(kSecond, "proxyDisconnected", kT),
                               activityLine(kFirst, "ProxyDisconnected", kT),
                               R"({"kind":"proxyDisconnected","profileID":")" +
                                   kFirst.upperString() + R"(","occurredAt":"0"})",
                               activityLine(kFirst, "proxyDisconnected", kT)}));
         },
         12 + 2 + 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plant) {
            c.plant(logs(kFirst));
        }
        testing::runInChild([&] {
            const auto snapshot = read({kFirst}, 200, 500, c.maximumFileBytes);
            EXPECT_EQ(snapshot.ignoredEntryCount, c.ignored);
            EXPECT_EQ(snapshot.events.size(), c.events);
        });
        // Clears every profile tree so the next case starts from nothing, while the private base
        // directory stays.
        fs::remove_all(base() / "Profiles");
    }
}

TEST_F(ProfileActivityReaderTest, OnlyPrivateFilesOfTheReaderCount) {
    // Needs root to hand the launch journal to another user; without it the test returns early and
    // checks nothing.
    if (!testing::rootMaySetUp("a launch journal of another user")) {
        return;
    }
    const fs::path dir = logs(kFirst);
    writeFile(dir / launchName(), launchLine(kFirst, "launch_requested", kT) + "\n");
    writeFile(dir / "activity.jsonl", activityLine(kFirst, "proxyDisconnected", kT) + "\n");
    ASSERT_EQ(::chown((dir / launchName()).c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
    const auto snapshot = read({kFirst});
    // Only the foreign-owned launch journal is counted; the activity journal beside it still
    // yields its event.
    EXPECT_EQ(snapshot.ignoredEntryCount, 1);
    EXPECT_EQ(idsOf(snapshot), std::vector<std::string>{id(kFirst, "activity.jsonl", "0")});
}

TEST_F(ProfileActivityReaderTest, OtherNamesAreSkippedSilentlyAndUseNoBudget) {
    const fs::path dir = logs(kFirst);
    const std::string line = launchLine(kFirst, "launch_requested", kT) + "\n";
    // All of these sort before the one journal below.
    for (const std::string& name : std::vector<std::string>{
             "Activity.jsonl", "activity.jsonl.bak", "launch-not-a-uuid.jsonl", "launch-.jsonl",
             "launch-" + kRun.upperString() + ".json", "launch-" + kRun.upperString() + "x.jsonl",
             "activity.JSONL", "notes.txt"}) {
        // Mode 0644 would make any of these an ignored entry if it were taken for a journal, so a
        // zero count shows they are skipped outright.
        writeFile(dir / name, line, 0644);
    }
    writeFile(dir / ("launch-" + kRun.upperString() + ".jsonl.tmp"), line, 0644);
    const std::string journal = "recovery-" + kRun.lowerString() + ".jsonl";
    writeFile(dir / journal, recoveryLine(kFirst, "stale_lease_recovered", kT) + "\n");

    // With a budget of one file the recovery journal is still read, although every other name
    // sorts before it, so the skipped names spent none of the budget.
    const auto snapshot = read({kFirst}, 1);
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    EXPECT_EQ(idsOf(snapshot), std::vector<std::string>{id(kFirst, journal, "0")});

    // Either case of the run id names a journal.
    writeFile(dir / ("launch-" + kRun.upperString() + ".jsonl"), line);
    writeFile(dir / ("launch-" + kRun.lowerString() + ".jsonl"), line);
    // Two launch journals, one per case of the run id, plus the recovery journal give three
    // events; the 0644 files still add nothing.
    EXPECT_EQ(read({kFirst}).events.size(), 3U);
}

TEST_F(ProfileActivityReaderTest, FileBudgetIsSharedByAllProfilesInIdentifierOrder) {
    writeFile(logs(kSecond) / launchName(), launchLine(kSecond, "launch_requested", kT + 1) + "\n");
    writeFile(logs(kFirst) / launchName(), launchLine(kFirst, "launch_requested", kT) + "\n");

    // kSecond is listed first, but kFirst's text sorts first, so the one allowed file is kFirst's
    // and kSecond's newer event is never read.
    auto snapshot = read({kSecond, kFirst}, 1);
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    EXPECT_EQ(idsOf(snapshot), std::vector<std::string>{id(kFirst, launchName(), "0")});

    // Once the budget is spent, later profiles are not even opened: a missing one is not
    // counted.
    fs::remove_all(paths(kSecond).root);
    writeFile(logs(kFirst) / "activity.jsonl",
              activityLine(kFirst, "proxyDisconnected", kT) + "\n");
    // Both allowed files are kFirst's journals, so kSecond, now without a tree, is never visited;
    // a budget of three reaches it and counts it once.
    snapshot = read({kSecond, kFirst}, 2);
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    EXPECT_EQ(snapshot.events.size(), 2U);
    EXPECT_EQ(read({kSecond, kFirst}, 3).ignoredEntryCount, 1);

    // A profile named twice is read once.
    EXPECT_EQ(read({kFirst, kFirst}).events.size(), 2U);
}

TEST_F(ProfileActivityReaderTest, KeepsTheNewestEventsAndDropsTheRestUncounted) {
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) {
        lines.push_back(launchLine(kFirst, "stop_requested", kT + i));
    }
    lines.emplace_back("broken");
    writeFile(logs(kFirst) / launchName(), joined(lines));

    const auto snapshot = read({kFirst});
    // Only the broken line is counted; the 100 oldest valid events cut by the 500-event limit are
    // dropped without counting.
    EXPECT_EQ(snapshot.ignoredEntryCount, 1);
    ASSERT_EQ(snapshot.events.size(), 500U);
    EXPECT_EQ(snapshot.events.front().occurredAt, at(kT + 599));
    // 600 events at kT to kT + 599 minus the oldest 100 leaves kT + 100 as the oldest kept.
    EXPECT_EQ(snapshot.events.back().occurredAt, at(kT + 100));
    EXPECT_TRUE(read({kFirst}, 200, -1).events.empty());
}

TEST_F(ProfileActivityReaderTest, EachEventHasItsPresentation) {
    struct Case {
        std::string file;  // "launch", "recovery" or "activity"
        std::string line;
        ProfileHistoryKind kind;
        std::string summary;
        // Launch and recovery lines default to kRun; activity cases expect no run.
        std::optional<Uuid> runID = kRun;
    };
    using K = ProfileHistoryKind;
    const auto launch = [](const std::string& event,
                           const nlohmann::json& extra = nlohmann::json::object()) {
        return launchLine(kFirst, event, kT, extra);
    };
    const auto activity = [](const std::string& kind) { return activityLine(kFirst, kind, kT); };
    // process_exited and managed_group_stopped prefer an integer exitCode, fall back to
    // terminationSignal when exitCode is 1.5, and give a bare "Application stopped" when neither
    // is usable. An unparsable runID gives no run rather than a counted line; a lower-case one
    // still gives kRun.
    const std::vector<Case> cases{
        {"launch", launch("launch_requested"), K::launch, "Launch requested"},
        {"launch", launch("stop_requested", {{"rootPID", 42}, {"terminationSignal", 15}}), K::stop,
         "Stop requested"},
        {"launch", launch("native_termination_requested"), K::stop, "Stop requested"},
        {"launch", launch("launch_failed"), K::error, "Launch failed"},
        {"launch", launch("process_started"), K::launch, "Application started"},
        {"launch", launch("process_exited", {{"exitCode", 3}, {"terminationSignal", 9}}), K::stop,
         "Application exited with code 3"},
        {"launch", launch("process_exited", {{"exitCode", 1.5}, {"terminationSignal", 9}}), K::stop,
         "Application stopped by signal 9"},
        {"launch", launch("process_exited", {{"exitCode", "3"}}), K::stop, "Application stopped"},
        {"launch", launch("stop_timed_out"), K::error, "Stop timed out"},
        {"launch", launch("launched", {{"rootPID", 42}}), K::launch, "Application started"},
        {"launch", launch("managed_group_stopped", {{"exitCode", 0}}), K::stop,
         "Application exited with code 0"},
        {"launch", launch("managed_group_stopped", {{"terminationSignal", 15}}), K::stop,
         "Application stopped by signal 15"},
        {"launch", launch("managed_group_stopped"), K::stop, "Application stopped"},
        {"launch", launch("launch_identity_unverified"), K::error, "Launch failed"},
        {"launch", launch("suspended_process_rejected", {{"terminationSignal", 9}}), K::error,
         "Launch failed"},
        {"launch", launch("launch_identity_not_persisted"), K::error, "Launch failed"},
        {"launch", launch("launch_resume_failed"), K::error, "Launch failed"},
        {"launch", launch("completion_confirmed", {{"exitCode", 0}}), K::stop, "Stop confirmed"},
        {"launch", launch("launch_requested", {{"runID", "not a uuid"}}), K::launch,
         "Launch requested", std::nullopt},
        {"launch", launch("launch_requested", {{"runID", kRun.lowerString()}}), K::launch,
         "Launch requested"},
        {"recovery", recoveryLine(kFirst, "stale_lease_recovered", kT), K::recovery,
         "Stale launch state recovered"},
        {"activity", activity("proxyConnectionAvailable"), K::proxy, "Proxy connection available",
         std::nullopt},
        {"activity", activity("proxyConnectionUnavailable"), K::proxy,
         "Proxy connection unavailable", std::nullopt},
        {"activity", activity("proxyDisconnected"), K::proxy, "Proxy disconnected; profile stopped",
         std::nullopt},
        {"activity", activity("proxyUnavailableWhileRunning"), K::proxy,
         "Proxy unavailable; application kept open", std::nullopt},
    };
    const fs::path dir = logs(kFirst);
    // Each case writes its journal alone, reads it and removes it, so the one event always has
    // index 0 and can be compared whole, time and run included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string name = c.file == "launch"     ? launchName()
                                 : c.file == "recovery" ? recoveryName()
                                                        : std::string("activity.jsonl");
        writeFile(dir / name, c.line + "\n");
        const auto snapshot = read({kFirst});
        EXPECT_EQ(snapshot.ignoredEntryCount, 0);
        const ProfileHistoryEvent expected{
            id(kFirst, name, "0"), kFirst, c.kind, at(kT), c.summary, c.runID};
        EXPECT_EQ(snapshot.events, std::vector<ProfileHistoryEvent>{expected});
        fs::remove(dir / name);
    }
}

TEST_F(ProfileActivityReaderTest, HistoryKindsKeepTheirOrderAndRawValues) {
    std::vector<std::string> raw;
    // Each raw value must map back to its kind, and the JSON conversion must round-trip it.
    for (const auto kind : kProfileHistoryKindAllCases) {
        raw.emplace_back(toRaw(kind));
        EXPECT_EQ(profileHistoryKindFromRaw(raw.back()), kind);
        EXPECT_EQ(nlohmann::json(kind).get<ProfileHistoryKind>(), kind);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"Launch", "Stop", "Recovery", "Proxy", "Error"}));
    // Raw values match with their case, so lower-case "launch" is rejected.
    EXPECT_FALSE(profileHistoryKindFromRaw("launch").has_value());
}

// The activity journal is never pruned: once it outgrows the size limit its newest part
// is read, so the proxy history does not vanish.
class LargeActivityJournal : public ProfileActivityReaderTest {
protected:
    // Writes `count` events through the journal, one second apart from kT; returns the
    // byte offset at which each line starts.
    std::vector<std::uint64_t> appendEvents(int count, int first = 0) {
        std::vector<std::uint64_t> offsets;
        const ProfilePaths profile = paths(kFirst);
        for (int i = first; i < first + count; ++i) {
            // The size before an append is where the new line starts, since nothing else writes
            // this journal during the loop.
            offsets.push_back(fs::exists(journal()) ? fs::file_size(journal()) : 0);
            // Appending through the journal writer gives the reader lines in the format that
            // writer produces.
            ProfileActivityJournal().append(
                ProfileActivityEvent{Uuid::random(), kFirst,
                                     ProfileActivityKind::proxyConnectionUnavailable, at(kT + i),
                                     "Connection " + std::to_string(i), "detail"},
                profile);
        }
        return offsets;
    }
    fs::path journal() { return paths(kFirst).logs / "activity.jsonl"; }
    // For example, offset 1234 gives "@00000000000000001234".
    static std::string offsetID(std::uint64_t offset) {
        return id(kFirst, "activity.jsonl", fmt::format("@{:020}", offset));
    }
};

TEST_F(LargeActivityJournal, NewestWholeLinesAreReadAndThePartialFirstLineIsDropped) {
    // Creates the logs directory the appends write into.
    logs(kFirst);
    auto offsets = appendEvents(100);
    const auto size = static_cast<std::int64_t>(fs::file_size(journal()));
    // A window that starts in the middle of line 90: lines 91..99 are whole.
    const auto limit = size - static_cast<std::int64_t>(offsets[90]) - 5;

    auto snapshot = read({kFirst}, 200, 500, limit);
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    ASSERT_EQ(snapshot.events.size(), 9U);
    for (std::size_t i = 0; i < 9; ++i) {
        const auto line = 99 - i;
        EXPECT_EQ(snapshot.events[i].id, offsetID(offsets[line]));
        EXPECT_EQ(snapshot.events[i].occurredAt, at(kT + static_cast<double>(line)));
        EXPECT_EQ(snapshot.events[i].summary, "Proxy connection unavailable");
    }

    // Ids stay as the file grows; the window moves on.
    const auto more = appendEvents(3, 100);
    offsets.insert(offsets.end(), more.begin(), more.end());
    snapshot = read({kFirst}, 200, 500, limit);
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    ASSERT_FALSE(snapshot.events.empty());
    EXPECT_EQ(snapshot.events.front().id, offsetID(offsets[102]));
    EXPECT_EQ(snapshot.events.back().occurredAt, at(kT + 94));
    EXPECT_EQ(snapshot.events.back().id, offsetID(offsets[94]));
}

TEST_F(LargeActivityJournal, AWindowStartingAtALineStartKeepsThatLine) {
    logs(kFirst);
    const auto offsets = appendEvents(20);
    const auto size = static_cast<std::int64_t>(fs::file_size(journal()));

    auto snapshot = read({kFirst}, 200, 500, size - static_cast<std::int64_t>(offsets[15]));
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    ASSERT_EQ(snapshot.events.size(), 5U);
    EXPECT_EQ(snapshot.events.back().id, offsetID(offsets[15]));

    // One byte less: line 15 is partial and dropped.
    snapshot = read({kFirst}, 200, 500, size - static_cast<std::int64_t>(offsets[15]) - 1);
    EXPECT_EQ(snapshot.ignoredEntryCount, 0);
    ASSERT_EQ(snapshot.events.size(), 4U);
    EXPECT_EQ(snapshot.events.back().id, offsetID(offsets[16]));

    // A window inside the last line holds no whole line; a zero limit reads nothing.
    EXPECT_EQ(read({kFirst}, 200, 500, 10), ProfileHistorySnapshot{});
    EXPECT_EQ(read({kFirst}, 200, 500, 0), ProfileHistorySnapshot{});
}

TEST_F(LargeActivityJournal, ATornLastLineInTheWindowIsCounted) {
    const fs::path dir = logs(kFirst);
    std::string text;
    for (int i = 0; i < 50; ++i) {
        text += activityLine(kFirst, "proxyDisconnected", kT + i) + "\n";
    }
    // The torn line has no newline, so it is counted, unlike the window's partial first line.
    text += R"({"kind":"proxyDisc)";
    writeFile(dir / "activity.jsonl", text);
    const auto snapshot = read({kFirst}, 200, 500, static_cast<std::int64_t>(text.size()) / 2);
    EXPECT_EQ(snapshot.ignoredEntryCount, 1);
    EXPECT_GT(snapshot.events.size(), 20U);
    EXPECT_EQ(snapshot.events.front().occurredAt, at(kT + 49));
}

}  // namespace
}  // namespace morvanta
