/*
 * Exercises ProfileActivityJournal::append end to end against a real temporary profile tree, then
 * reads the journal back as raw bytes, as lines and as decoded ProfileActivityEvent values. Each
 * test prepares the managed hierarchy under a fresh base directory before appending. The cases
 * cover the exact encoded bytes, refusal of foreign events and of unsafe files at the journal
 * path, waiting on a flock held through another descriptor, concurrent appenders, and write or
 * sync failures injected through a FailingFileWriter. Several tests run as an unprivileged user so
 * that ownership and mode checks apply as they would to an ordinary account. A last test checks
 * the JournalTime conversions directly.
 */
#include "core/supervision/ProfileActivityJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/JournalTime.h"
#include "platform/SystemErrorText.h"
#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/FailingFileWriter.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::thrownMessage;

// Fixed identifiers let expected lines be compared byte for byte. kProfile must match the
// ProfilePaths the fixture builds, while kOtherProfile gives an event that belongs to a different
// profile.
const Uuid kProfile = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kOtherProfile = *Uuid::parse("0B5C9F2E-1D3A-4E7B-8C6D-5F4A3B2C1D0E");
// Written in lower case here; the expected journal text shows it in upper case, so the encoder
// normalises the identifier's case.
const Uuid kEventID = *Uuid::parse("a1b2c3d4-e5f6-4789-8abc-def012345678");

// 2024-03-01 12:00:00.25 UTC: exactly representable, so the written number is known.
const auto kAt = std::chrono::system_clock::time_point(1709294400s) + 250ms;

// Builds the reference event. Its detail contains quotes, so the escaping of '"' shows in the
// expected bytes, and the default proxy name contains '/', which the encoder writes as "\/".
// Passing std::nullopt drops the proxyName key from the written line.
ProfileActivityEvent event(std::optional<std::string> proxyName = "Work / Tokyo") {
    return ProfileActivityEvent{kEventID,
                                kProfile,
                                ProfileActivityKind::proxyUnavailableWhileRunning,
                                kAt,
                                std::move(proxyName),
                                "probe failed: \"timeout\""};
}

// The expected text of a logCreationFailed error, so comparisons follow however that error formats
// its message.
std::string logMessage(const std::string& detail) {
    return MorvantaCoreError::logCreationFailed(detail).what();
}

std::string contentsOf(const fs::path& path) { return morvanta::testing::readFileContents(path); }

// Splits on '\n' with getline. A trailing line feed adds no empty last element, so the count
// equals the number of appended records.
std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(contentsOf(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

using morvanta::testing::modeOf;

// Creates the file with O_EXCL at 0600 and then applies the requested mode with fchmod, so the
// final mode does not depend on the process umask. The test stops if the file already exists.
void writeFile(const fs::path& path, const std::string& content, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// Each test gets a fresh TempDirectory with a private "base" directory under it, and derives the
// journal path from the same ProfilePaths that append receives.
class ProfileActivityJournalTest : public ::testing::Test {
protected:
    // mkdir fails if "base" already exists, which would mean the temporary directory was not
    // fresh.
    void SetUp() override { ASSERT_EQ(::mkdir(base().c_str(), 0700), 0); }

    [[nodiscard]] fs::path base() const { return tmp_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(kProfile, base()); }
    [[nodiscard]] fs::path journal() const { return paths().logs / "activity.jsonl"; }

    testing::TempDirectory tmp_;
    // Default-constructed, so these appends go through the system FileWriter.
    ProfileActivityJournal journal_;
};

TEST_F(ProfileActivityJournalTest, EventOfAnotherProfileIsRefusedBeforeAnythingIsTouched) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    auto foreign = event();
    // Only the profile identifier differs from a valid event, so the refusal can come only from
    // the profile check.
    foreign.profileID = kOtherProfile;
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { journal_.append(foreign, paths()); }),
              std::string(MorvantaCoreError::profileIdentifierMismatch().what()));
    // The hierarchy exists, so an absent file shows that append returned before it opened
    // anything.
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(ProfileActivityJournalTest, FirstAppendCreatesAPrivateJournalWhateverTheUmask) {
    // Hands the tree to the unprivileged user, so the hierarchy and journal created inside
    // runAsNobody belong to that user.
    testing::giveToUnprivilegedUser(tmp_.path());
    testing::runAsNobody([&] {
        SecureFileSystem::prepareManagedHierarchy(paths());
        // A umask that masks everything must not leave a journal every later append refuses.
        ::umask(0777);
        // With umask 0777, a creation mode would be masked to 0000. The second append succeeding
        // shows that the first one left a file that later appends accept.
        journal_.append(event(), paths());
        journal_.append(event(), paths());
        EXPECT_EQ(linesOf(journal()).size(), 2U);
        // Removing the journal lets the next append create it again under umask 0, where a
        // creation mode wider than 0600 would show.
        ASSERT_EQ(::unlink(journal().c_str()), 0);
        ::umask(0);
        // The expected occurredAt traces as 1709294400.25 seconds since 1970 minus 978307200 =
        // 730987200.25 seconds since 2001.
        journal_.append(event(), paths());
        EXPECT_EQ(modeOf(journal()), 0600U);
        // Keys in declaration order, compact, the time counted from 2001, one line feed.
        EXPECT_EQ(contentsOf(journal()),
                  "{\"id\":\"A1B2C3D4-E5F6-4789-8ABC-DEF012345678\","
                  "\"profileID\":\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\","
                  "\"kind\":\"proxyUnavailableWhileRunning\",\"occurredAt\":730987200.25,"
                  "\"proxyName\":\"Work \\/ Tokyo\",\"detail\":\"probe failed: \\\"timeout\\\"\"}\n");
    });
}

// A detail naming a raw file name is still recorded; its stray bytes show as U+FFFD.
TEST_F(ProfileActivityJournalTest, BytesThatAreNotUtf8AreRecordedAsReplacementCharacters) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    ProfileActivityEvent ill = event();
    // The single byte 0xE9 followed by '/' cannot form a UTF-8 sequence. Append still writes the
    // line, with the replacement character's three bytes in its place.
    ill.detail = "openat failed for /home/u/caf\xE9/logs";
    journal_.append(ill, paths());
    const std::vector<std::string> lines = linesOf(journal());
    ASSERT_EQ(lines.size(), 1U);
    // The search text is the replacement character followed directly by the escaped "\/logs", so
    // the stray byte was replaced one for one.
    EXPECT_NE(lines[0].find("caf\xEF\xBF\xBD\\/logs"), std::string::npos) << lines[0];
}

// The bytes a default JSON encoder writes: whole seconds without a fraction, "/" as "\/".
TEST_F(ProfileActivityJournalTest, WritesTimesAndSlashesAsADefaultEncoderDoes) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    struct Case {
        std::chrono::system_clock::time_point occurredAt;
        std::string detail;
        std::string expectedTail;  // from "occurredAt" on
    };
    using Time = std::chrono::system_clock::time_point;
    // Each case is traced through the 978307200-second offset between 1970 and 2001. 1704067200
    // gives 725760000 with no fraction, 500 ms more gives 725760000.5, 978307200 gives 0, and one
    // second earlier gives -1.
    const std::vector<Case> cases = {
        {Time(1704067200s), "", R"("occurredAt":725760000,"detail":""})"},
        {Time(1704067200s) + 500ms, "a/b", R"("occurredAt":725760000.5,"detail":"a\/b"})"},
        {Time(978307200s), "//", R"("occurredAt":0,"detail":"\/\/"})"},
        {Time(978307199s), "http://x/", R"("occurredAt":-1,"detail":"http:\/\/x\/"})"},
    };
    for (const Case& c : cases) {
        // With nullopt the proxyName key is left out, so each expected tail runs from occurredAt
        // directly to detail.
        auto written = event(std::nullopt);
        written.occurredAt = c.occurredAt;
        written.detail = c.detail;
        // All four cases go to one journal, so line i matches case i only because appends keep
        // their order.
        journal_.append(written, paths());
    }
    const auto lines = linesOf(journal());
    ASSERT_EQ(lines.size(), cases.size());
    const std::string head = R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678",)"
                             R"("profileID":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
                             R"("kind":"proxyUnavailableWhileRunning",)";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(lines[i], head + cases[i].expectedTail);
        auto expected = event(std::nullopt);
        expected.occurredAt = cases[i].occurredAt;
        expected.detail = cases[i].detail;
        // Each line must decode back to the original event, including the zero, negative and
        // half-second times.
        EXPECT_EQ(nlohmann::json::parse(lines[i]).get<ProfileActivityEvent>(), expected);
    }
}

TEST_F(ProfileActivityJournalTest, LinesDecodeBackToTheEventsWritten) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    auto withName = event();
    // A six-digit microsecond fraction must survive the round trip through a double.
    withName.occurredAt = std::chrono::system_clock::time_point(1709294400s) + 123456us;
    // Non-ASCII text must be written as UTF-8 and decode to the same string.
    withName.detail = "Прокси недоступен ✓";
    auto withoutName = event(std::nullopt);
    withoutName.id = Uuid::random();
    withoutName.kind = ProfileActivityKind::proxyConnectionAvailable;
    // 1 µs after -5 s is -4.999999 seconds since 1970, before both epochs, so the written number
    // is negative.
    withoutName.occurredAt =
        std::chrono::system_clock::time_point(-5s) + 1us;  // before 2001 and 1970

    journal_.append(withName, paths());
    journal_.append(withoutName, paths());

    const auto lines = linesOf(journal());
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[0].find("\"proxyName\""), std::string::npos);
    // An absent name leaves no key at all rather than a null value.
    EXPECT_EQ(lines[1].find("proxyName"), std::string::npos) << lines[1];
    EXPECT_EQ(nlohmann::json::parse(lines[0]).get<ProfileActivityEvent>(), withName);
    const auto decoded = nlohmann::json::parse(lines[1]).get<ProfileActivityEvent>();
    EXPECT_FALSE(decoded.proxyName.has_value());
    EXPECT_EQ(decoded, withoutName);
}

// Only the JSON conversion is called here; nothing is written to disk.
TEST_F(ProfileActivityJournalTest, DecodingAcceptsAnyKeyOrderAndRefusesWhatDoesNotFit) {
    const auto decode = [](const std::string& text) {
        return nlohmann::json::parse(text).get<ProfileActivityEvent>();
    };
    // Keys in reverse order, a lower-case profileID and a null proxyName are all accepted.
    // occurredAt 1 decodes to 978307200 + 1 = 978307201 seconds since 1970.
    const auto reordered = decode(
        R"({"detail":"d","proxyName":null,"occurredAt":1,"kind":"proxyDisconnected",)"
        R"("profileID":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678"})");
    EXPECT_EQ(reordered,
              (ProfileActivityEvent{kEventID, kProfile, ProfileActivityKind::proxyDisconnected,
                                    std::chrono::system_clock::time_point(978307201s), std::nullopt,
                                    "d"}));

    // Other writers may leave "/" unescaped and give whole seconds a fraction.
    const auto plain = decode(
        R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","profileID":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
        R"("kind":"proxyDisconnected","occurredAt":725760000.0,"proxyName":"a/b","detail":"c/d"})");
    const auto escaped = decode(
        R"({"id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678","profileID":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)"
        R"("kind":"proxyDisconnected","occurredAt":725760000,"proxyName":"a\/b","detail":"c\/d"})");
    // Escaped and plain slashes, and a ".0" fraction on whole seconds, must decode to identical
    // events.
    EXPECT_EQ(plain, escaped);
    EXPECT_EQ(plain.occurredAt, std::chrono::system_clock::time_point(1704067200s));
    EXPECT_EQ(plain.proxyName, "a/b");

    const std::string valid = R"("id":"A1B2C3D4-E5F6-4789-8ABC-DEF012345678",)"
                              R"("profileID":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",)";
    // Each text is valid JSON that fails on one point: an unknown kind, a time given as a string,
    // a time far beyond what the clock holds, a missing detail, or an id that does not parse. Each
    // must raise DecodingError.
    for (
        const std::string& broken : std::vector<std::string>{
            R"({)" + valid + R"("kind":"proxyGone","occurredAt":1,"detail":""})",
            R"({)" + valid + R"("kind":"proxyDisconnected","occurredAt":"1","detail":""})",
            R"({)" + valid + R"("kind":"proxyDisconnected","occurredAt":1e300,"detail":""})",
            R"({)" + valid + R"("kind":"proxyDisconnected","occurredAt":1})",
            R"({"id":"nope","profileID":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","kind":"proxyDisconnected","occurredAt":1,"detail":""})",
        }) {
        EXPECT_THROW(decode(broken), DecodingError) << broken;
    }
}

// Each case plants something at the journal path before the first append, then expects a specific
// error and an unchanged file.
TEST_F(ProfileActivityJournalTest, UnsafeJournalsAreRefusedAndLeftAlone) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& journal)> plant;
        std::function<std::string(const fs::path& journal)> expected;
    };
    const std::vector<Case> cases{
        {"readable by others", [](const fs::path& j) { writeFile(j, "old\n", 0644); },
         [](const fs::path&) { return logMessage("unsafe activity journal"); }},
        {"symbolic link",
         [](const fs::path& j) {
             writeFile(j.parent_path() / "target", "old\n", 0600);
             // The relative link points at a private regular file beside it. ELOOP is the error an
             // open that refuses to follow a final symbolic link reports, and the target must stay
             // untouched.
             fs::create_symlink("target", j);
         },
         [](const fs::path&) { return logMessage(platform::systemErrorText(ELOOP)); }},
        {"directory", [](const fs::path& j) { fs::create_directory(j); },
         [](const fs::path&) { return logMessage(platform::systemErrorText(EISDIR)); }},
        // Without a reader an append-only open of a FIFO would wait for ever.
        {"fifo", [](const fs::path& j) { ASSERT_EQ(::mkfifo(j.c_str(), 0600), 0); },
         [](const fs::path&) { return logMessage(platform::systemErrorText(ENXIO)); }},
        {"extended ACL",
         [](const fs::path& j) {
             writeFile(j, "old\n", 0600);
             // The added entry grants root nothing, so the refusal comes from the extended ACL
             // being present, not from any extra access.
             ASSERT_EQ(testing::runCommand({"setfacl", "-m", "u:root:---", j.string()}), 0);
         },
         [](const fs::path& j) {
             return logMessage("extended ACL is not allowed: " + j.string());
         }},
    };
    testing::giveToUnprivilegedUser(tmp_.path());
    // The ACL case is skipped where setfacl fails on a plain file, for example on a file system
    // without ACL support.
    const bool aclSupported = [&] {
        const fs::path probe = tmp_.path() / "acl-probe";
        std::ofstream(probe).put('x');
        return testing::runCommand({"setfacl", "-m", "u:root:---", probe.string()}) == 0;
    }();
    for (const auto& c : cases) {
        if (c.name == "extended ACL" && !aclSupported) {
            continue;
        }
        SCOPED_TRACE(c.name);
        testing::runAsNobody([&] {
            SecureFileSystem::prepareManagedHierarchy(paths());
            c.plant(journal());
            // Contents are captured only for a regular file. For the link, symlink_status sees the
            // link itself, so its target is checked separately below.
            const auto before = fs::symlink_status(journal()).type() == fs::file_type::regular
                                    ? contentsOf(journal())
                                    : std::string();
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { journal_.append(event(), paths()); }),
                      c.expected(journal()));
            if (fs::symlink_status(journal()).type() == fs::file_type::regular) {
                EXPECT_EQ(contentsOf(journal()), before);
            }
            if (c.name == "symbolic link") {
                EXPECT_EQ(contentsOf(paths().logs / "target"), "old\n");
            }
        });
        // Clears the tree this case used, so the next case's prepareManagedHierarchy starts from
        // nothing.
        fs::remove_all(base() / "Profiles");
    }
}

TEST_F(ProfileActivityJournalTest, JournalOfAnotherUserIsRefused) {
    // Making a file owned by another user needs root. When that setup is not possible, the test
    // returns without checking anything.
    if (!testing::rootMaySetUp("a journal of another user")) {
        return;
    }
    SecureFileSystem::prepareManagedHierarchy(paths());
    writeFile(journal(), "", 0600);
    // The file has the right type and mode; only its owner differs from the user running append.
    ASSERT_EQ(::chown(journal().c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { journal_.append(event(), paths()); }),
              logMessage("unsafe activity journal"));
    // Size 0 shows that nothing was appended before the refusal.
    EXPECT_EQ(fs::file_size(journal()), 0U);
}

TEST_F(ProfileActivityJournalTest, MissingLogsDirectoryIsRefusedAndNotCreated) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    // Only the logs directory is removed. Append opens the profile's directories without creating
    // them, and reports the missing one as an openat ENOENT.
    fs::remove(paths().logs);
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { journal_.append(event(), paths()); }),
        std::string(MorvantaCoreError::unsafeProfilePath(
                        SecureFileSystem::systemCallDetail("openat", paths().logs.string(), ENOENT))
                        .what()));
    EXPECT_FALSE(fs::exists(paths().logs));
}

TEST_F(ProfileActivityJournalTest, ConcurrentAppendsNeverInterleave) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    // 2 × 200 = 400 events, each carrying a 3000-byte detail.
    constexpr int kPerThread = 200;
    // A long detail makes a torn or interleaved line likely if the lock did not hold.
    const std::string detail(3000, 'x');
    std::vector<Uuid> ids(2 * kPerThread);
    for (auto& id : ids) {
        id = Uuid::random();
    }
    const auto writer = [&](int first) {
        for (int i = first; i < first + kPerThread; ++i) {
            auto e = event();
            e.id = ids[static_cast<std::size_t>(i)];
            e.detail = detail;
            // A new journal object for every append, so serialisation can come only from the file
            // lock, not from state shared in one object.
            ProfileActivityJournal().append(e, paths());
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, kPerThread);
    a.join();
    b.join();

    const auto lines = linesOf(journal());
    ASSERT_EQ(lines.size(), ids.size());
    std::set<Uuid> seen;
    for (const auto& line : lines) {
        const auto decoded = nlohmann::json::parse(line).get<ProfileActivityEvent>();
        EXPECT_EQ(decoded.detail, detail);
        seen.insert(decoded.id);
    }
    // With 400 lines, every id seen exactly once and every detail whole, no record was split,
    // merged or lost.
    EXPECT_EQ(seen, std::set<Uuid>(ids.begin(), ids.end()));
}

TEST_F(ProfileActivityJournalTest, AFailedWriteOrSyncIsReportedAndReleasesTheLock) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    struct Case {
        const char* name;
        int failingWrite;
        int failingSync;
        std::size_t linesAfter;  // a failed sync may leave its line; a failed write leaves none
    };
    const std::vector<Case> cases = {
        {"write", 1, 0, 0},
        {"sync", 0, 1, 1},
    };
    // A running total of journal lines across both cases, since they share one journal.
    std::size_t lines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FailingFileWriter files;
        files.failingWrite = c.failingWrite;
        files.failingSync = c.failingSync;
        // ENOSPC must reach the message as the system error text alone.
        files.error = ENOSPC;
        const ProfileActivityJournal failing(files);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { failing.append(event(), paths()); }),
                  std::string(MorvantaCoreError::logCreationFailed(
                                  platform::systemErrorText(ENOSPC))
                                  .what()));
        lines += c.linesAfter;
        // Trace: the write case leaves 0 lines, then its good append makes 1. The sync case keeps
        // its line, giving 2, then its good append makes 3.
        EXPECT_EQ(linesOf(journal()).size(), lines);
        // The lock went with the failed append: the next one does not wait.
        const int other = ::open(journal().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // LOCK_NB makes flock fail at once, instead of waiting, if the failed append still held
        // the lock.
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
        // A normal append after the failure adds exactly one line, so the journal is still usable.
        journal_.append(event(), paths());
        EXPECT_EQ(linesOf(journal()).size(), ++lines);
    }
}

TEST_F(ProfileActivityJournalTest, AppendWaitsForTheJournalLock) {
    SecureFileSystem::prepareManagedHierarchy(paths());
    journal_.append(event(), paths());
    // A read-only descriptor is enough for flock. Holding LOCK_EX on it blocks appends just as
    // another appender would while holding the lock.
    const int holder = ::open(journal().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::promise<void> appended;
    auto done = appended.get_future();
    std::thread writer([&] {
        ProfileActivityJournal().append(event(), paths());
        appended.set_value();
    });
    // Whoever holds the lock may be in the middle of a line: nothing may be written yet.
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(linesOf(journal()).size(), 1U);
    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    // Once the lock is released, the writer's append completes and join returns.
    writer.join();
    ::close(holder);
    EXPECT_EQ(linesOf(journal()).size(), 2U);
}

// Round trips through both epochs for a time with a full microsecond fraction, for the 2001 epoch
// itself, and for a time just before 1970.
TEST(JournalTime, TimesKeepTheirMicrosecondsAndRefuseWhatTheClockCannotHold) {
    for (const auto time : {std::chrono::system_clock::time_point(1709294400s) + 999999us,
                            std::chrono::system_clock::time_point(978307200s),
                            std::chrono::system_clock::time_point(-1s) + 1us}) {
        EXPECT_EQ(JournalTime::fromSecondsSince2001(JournalTime::secondsSince2001(time)), time);
        EXPECT_EQ(JournalTime::fromSecondsSince1970(JournalTime::secondsSince1970(time)), time);
    }
    EXPECT_EQ(JournalTime::secondsSince2001(std::chrono::system_clock::time_point(978307200s)),
              0.0);
    // 1e19 seconds lies beyond the range of a system_clock time_point, so the conversion reports
    // none instead of overflowing.
    EXPECT_FALSE(JournalTime::fromSecondsSince1970(1e19).has_value());
    EXPECT_FALSE(
        JournalTime::fromSecondsSince2001(std::numeric_limits<double>::infinity()).has_value());
    // Infinity and NaN also give none.
    EXPECT_FALSE(JournalTime::fromSecondsSince2001(std::nan("")).has_value());
}

}  // namespace
}  // namespace morvanta
