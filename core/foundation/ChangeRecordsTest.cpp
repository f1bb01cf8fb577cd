/*
 * Tests ChangeRecords against a temporary folder. A written record is 0600, alone in the folder
 * and found back equal, and a FileVersion differs after a rename over the file. Injected write and
 * sync failures leave no file and give the expected detail. Kills at each writing step leave a
 * record only when just the folder's sync was pending. Unreadable records are reported and kept,
 * and unrelated names are ignored.
 */
#include "core/foundation/ChangeRecords.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "testing/FailingFileWriter.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const Uuid kSubject = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");

// The error builder handed to write; failures are compared with one built from the expected
// detail.
MorvantaCoreError failure(std::string detail) { return MorvantaCoreError::unsafeProfilePath(std::move(detail)); }

// Every FileVersion field holds a distinct value, so a swapped field in encode or decode changes
// the record found.
ChangeRecord sampleRecord() {
    ChangeRecord record;
    record.change = "profile creation";
    record.subject = kSubject;
    record.list = FileVersion{.device = 1,
                              .inode = 2,
                              .size = 3,
                              .modifiedSeconds = 4,
                              .modifiedNanoseconds = 5,
                              .changedSeconds = 6,
                              .changedNanoseconds = 7};
    // details must be an object, or decode refuses the record.
    record.details = {{"quarantine", ".deleted-x"}};
    return record;
}

class ChangeRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory descriptor, the form that every ChangeRecords call takes.
        folder_ = platform::UniqueFd(::open(temp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder_);
    }

    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    // Writes the bytes exactly, then sets the mode explicitly, since the stream's creation mode
    // depends on the umask.
    void writeFile(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        {
            std::ofstream out(temp_.path() / name, std::ios::binary | std::ios::trunc);
            out << text;
        }
        ASSERT_EQ(::chmod((temp_.path() / name).c_str(), mode), 0);
    }

    testing::TempDirectory temp_;
    platform::UniqueFd folder_;
};

TEST_F(ChangeRecordsTest, AWrittenRecordIsPrivateWholeAndFoundAsWritten) {
    // FileWriter::system() performs real writes and syncs.
    const std::string name = ChangeRecords::write(folder_.get(), sampleRecord(), platform::FileWriter::system(), failure);
    EXPECT_TRUE(ProfilePaths::isChangeRecordFileName(name));
    // Only the published name remains, because the temporary was renamed.
    EXPECT_EQ(names(), std::vector<std::string>{name});
    EXPECT_EQ(testing::modeOf(temp_.path() / name), 0600);

    const auto found = ChangeRecords::find(folder_.get());
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].name, name);
    ASSERT_TRUE(found[0].record) << found[0].problem;
    EXPECT_EQ(*found[0].record, sampleRecord());

    EXPECT_EQ(ChangeRecords::remove(folder_.get(), name), 0);
    EXPECT_TRUE(ChangeRecords::find(folder_.get()).empty());
    // A second remove reports ENOENT instead of succeeding.
    EXPECT_EQ(ChangeRecords::remove(folder_.get(), name), ENOENT);
}

TEST_F(ChangeRecordsTest, FileVersionTellsAFileRenamedOverAnother) {
    writeFile("list", "a");
    struct stat before {};
    ASSERT_EQ(::stat((temp_.path() / "list").c_str(), &before), 0);
    writeFile("next", "a");
    // The rename gives list a new inode with the same content and size, and FileVersion must still
    // tell the two apart.
    fs::rename(temp_.path() / "next", temp_.path() / "list");
    struct stat after {};
    ASSERT_EQ(::stat((temp_.path() / "list").c_str(), &after), 0);
    EXPECT_FALSE(FileVersion::of(before) == FileVersion::of(after));
    EXPECT_EQ(FileVersion::of(after), FileVersion::of(after));
}

// Each write and sync fails in turn: nothing is left under a record's name, and the caller's
// error says which step failed.
TEST_F(ChangeRecordsTest, AFailedWriteLeavesNoRecord) {
    // write and sync give the call to fail, counted from 1, with 0 for none: sync 1 is the
    // record's fsync and sync 2 is the folder's.
    struct Failure {
        int write;
        int sync;
        std::string detail;
    };
    for (const Failure& each : {Failure{1, 0, "write failed for a change record: No space left on device"},
                                Failure{0, 1, "fsync failed for a change record: No space left on device"},
                                Failure{0, 2, "fsync of the folder of failed for a change record: No space left on device"}}) {
        SCOPED_TRACE(each.detail);
        testing::FailingFileWriter failing;
        failing.failingWrite = each.write;
        failing.failingSync = each.sync;
        failing.error = ENOSPC;
        try {
            (void)ChangeRecords::write(folder_.get(), sampleRecord(), failing, failure);
            ADD_FAILURE() << "nothing thrown";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error, failure(each.detail));
        }
        // Even the failed folder sync, which came after the rename had published the record, must
        // leave the folder empty.
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

// A writer killed while it writes a record leaves at most its temporary, never a record; the
// next look (where no writer can be alive) removes the temporary.
TEST_F(ChangeRecordsTest, AWriterKilledAtAnyStepLeavesNoRecordAndItsTemporaryGoes) {
    // Points from writeKillPoints, plus one right after the temporary is created, before anything
    // is written to it.
    std::vector<testing::KillPoint> points = testing::writeKillPoints(1, 2);
    testing::KillPoint created;
    created.name = "the temporary just made";
    created.hooks.afterFileCreated = [](int, const std::string&) { testing::killSelf(); };
    points.push_back(created);
    testing::forEachKillPoint(
        points,
        [&](const testing::KillPoint& point) {
            const testing::KillingFileWriter dying(point);
            (void)ChangeRecords::write(folder_.get(), sampleRecord(), dying, failure);
        },
        [&](const testing::KillPoint& point) {
            const auto found = ChangeRecords::find(folder_.get());
            // killingSync 2 is the folder's sync, reached only after the rename, so the record is
            // already published and must read whole.
            if (point.killingSync == 2) {
                // Published, its folder's sync not known to be done: whole either way.
                ASSERT_EQ(found.size(), 1U);
                EXPECT_TRUE(found[0].record);
                EXPECT_EQ(ChangeRecords::remove(folder_.get(), found[0].name), 0);
            } else {
                // Any earlier kill leaves at most the temporary, which find deletes, so no record
                // is found.
                EXPECT_TRUE(found.empty());
            }
            // Whichever branch ran, nothing may remain after find and the remove.
            EXPECT_EQ(names(), std::vector<std::string>{});
        });
}

// A record that does not read is reported and kept, never acted on: torn, of another shape,
// not private, too large. Names that are not a record's are not looked at.
TEST_F(ChangeRecordsTest, ARecordThatDoesNotReadIsReportedAndKept) {
    // The valid encoding is the base for the broken variants and for the two names that are not a
    // record's.
    const std::string whole = ChangeRecords::encode(sampleRecord()).dump();
    Json otherShape = ChangeRecords::encode(sampleRecord());
    otherShape["extra"] = true;
    Json badSubject = ChangeRecords::encode(sampleRecord());
    badSubject["subject"] = "not an id";
    Json otherVersion = ChangeRecords::encode(sampleRecord());
    otherVersion["schemaVersion"] = 2;
    struct Broken {
        std::string text;
        mode_t mode;
    };
    // Seven failures: torn JSON, an extra key, an unparsable subject, schema version 2, an empty
    // object, a valid record with mode 0644, and one byte over the limit.
    const std::vector<Broken> broken = {
        {whole.substr(0, whole.size() / 2), 0600},
        {otherShape.dump(), 0600},
        {badSubject.dump(), 0600},
        {otherVersion.dump(), 0600},
        {"{}", 0600},
        {whole, 0644},
        {std::string(ChangeRecords::maximumBytes + 1, ' '), 0600},
    };
    std::vector<std::string> written;
    for (std::size_t index = 0; index < broken.size(); ++index) {
        // Each gets a genuine record name, so find must read it and report it.
        const std::string name = ProfilePaths::changeRecordFileName(Uuid::random());
        writeFile(name, broken[index].text, broken[index].mode);
        written.push_back(name);
    }
    // These two names resemble a record's but are not one, so find skips them and they are absent
    // from found.
    writeFile(".change-not-an-id.json", whole);
    writeFile(ProfilePaths::changeRecordFileName(kSubject) + ".bak", whole);

    const auto found = ChangeRecords::find(folder_.get());
    ASSERT_EQ(found.size(), broken.size());
    for (const auto& each : found) {
        EXPECT_FALSE(each.record) << each.name;
        EXPECT_FALSE(each.problem.empty()) << each.name;
    }
    // Every file written remains, because find removes no record it cannot read and leaves
    // unrelated names alone.
    EXPECT_EQ(names().size(), broken.size() + 2);
}

}  // namespace
}  // namespace morvanta
