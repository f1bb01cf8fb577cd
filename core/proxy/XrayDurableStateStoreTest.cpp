/*
 * Tests for the store of the sidecar record: the exact page format, which page counts as current,
 * survival of torn or killed commits, when files may be created, the soundness checks on the three
 * files, the non-waiting reader and the JSON codec. The fixture gives each test a private base
 * directory with a prepared managed hierarchy. Expected pages come from pageBytes, which builds
 * them from the format rules and its own SHA-256, so equality checks prove the byte layout and are
 * not just a round trip. Crash cases run the commit in a child that the beforeCommitWrite seam
 * ends abruptly before a chosen page write.
 */
#include "core/proxy/XrayDurableStateStore.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "core/foundation/SecureFileSystem.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::readFileContents;
using testing::thrownMessage;

// The profile behind every fixture path; kOtherProfile appears only inside records that must be
// refused as belonging elsewhere.
const Uuid kProfile = *Uuid::parse("6C0B6F0E-3D2A-4B8E-9E51-2E1B7E0C9A11");
const Uuid kOtherProfile = *Uuid::parse("0D3B1A52-8F0C-4E61-A1B2-5C6D7E8F9012");
// The one message every soundness fault produces; since it names kProfile, matching it also proves
// which profile was blamed.
const std::string kRecoveryRequired =
    "Profile 6C0B6F0E-3D2A-4B8E-9E51-2E1B7E0C9A11 requires recovery before launch.";
constexpr const char* kNothing = "<nothing thrown>";
constexpr std::size_t kPage = XrayDurableStateStore::kPageSize;

using Commit = XrayDurableStateStore::Commit;

// A page built from the format's own description, independently of the store.
std::string pageBytes(std::uint64_t sequence, const std::string& json,
                      std::optional<std::uint32_t> lengthField = std::nullopt) {
    // Starting from all zeros makes the zero fill between the end of the JSON and the digest
    // implicit.
    std::string page(kPage, '\0');
    // Sequence, least significant byte first: sequence 2 becomes 02 00 00 00 00 00 00 00 in bytes
    // 0..7.
    for (int i = 0; i < 8; ++i) {
        page[static_cast<std::size_t>(i)] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    }
    // An explicit lengthField lets a case declare a length that disagrees with the JSON, such as
    // 0, while the JSON bytes still sit in place.
    const std::uint32_t length = lengthField.value_or(static_cast<std::uint32_t>(json.size()));
    for (int i = 0; i < 4; ++i) {
        page[static_cast<std::size_t>(8 + i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    // The JSON starts at offset 12, right after the 8-byte sequence and the 4-byte length. A
    // 16341-byte JSON runs one byte into the digest area, and the digest then overwrites that
    // byte.
    page.replace(12, json.size(), json);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(page.data()), kPage - 32, digest);
    page.replace(kPage - 32, 32, reinterpret_cast<const char*>(digest), 32);
    return page;
}

// Every field is filled, so round trips exercise all of them. Only loopbackPort varies between
// calls, so two records built here differ in that field alone.
XrayDurableState activeRecord(const Uuid& profile, std::uint16_t port) {
    XrayDurableState state = XrayDurableState::emptyRecord(profile);
    state.status = XrayDurableState::Status::active;
    state.connectionID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    state.generation = *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
    state.guardianPID = 4242;
    state.childPID = 4343;
    state.loopbackPort = port;
    state.socketPath = "/tmp/morvanta-xray-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.sock";
    state.capability = std::string(64, 'c');
    state.protocolVersion = 2;
    state.guardianIdentity = LiveProcessIdentity{4242, 4242, 0, 10, 20, "/bin/guardian",
                                                 "0f0e0d0c-0b0a-4908-8706-050403020100"};
    return state;
}

class SidecarRecordStore : public ::testing::Test {
protected:
    void SetUp() override {
        // base must not exist yet and is made 0700 before the managed hierarchy is prepared inside
        // it.
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        SecureFileSystem::prepareManagedHierarchy(paths());
    }
    [[nodiscard]] fs::path base() const { return tmp_.path() / "base"; }
    [[nodiscard]] ProfilePaths paths() const { return ProfilePaths(kProfile, base()); }
    [[nodiscard]] fs::path statePath() const { return paths().xrayStateFile(); }
    [[nodiscard]] std::string state() const { return readFileContents(statePath()); }

    // Replaces the whole state file behind the store's back. Truncating an existing file keeps its
    // mode and owner, so the soundness checks still pass and only the page contents are under
    // test.
    void writeState(const std::string& bytes) const {
        std::ofstream out(statePath(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // One locked operation without bootstrap permission, so the profile must have been initialised
    // first.
    void commitOnce(const XrayDurableState& record) {
        store_.withLockedState(paths(), false,
                               [&](const XrayDurableState&, const Commit& commit) { commit(record); });
    }
    // The message of the MorvantaCoreError that read throws.
    std::string readMessage() {
        return thrownMessage<MorvantaCoreError>([&] { (void)store_.read(paths()); });
    }

    testing::TempDirectory tmp_;
    XrayDurableStateStore store_;
};

TEST_F(SidecarRecordStore, InitialisationWritesTheExactPageFormatAndIsIdempotent) {
    store_.initializeManaged(paths());

    EXPECT_EQ(readFileContents(paths().xrayOperationLockFile()), "");
    EXPECT_EQ(readFileContents(paths().xrayManagedMarkerFile()), "");
    for (const fs::path& file :
         {paths().xrayOperationLockFile(), paths().xrayManagedMarkerFile(), statePath()}) {
        EXPECT_EQ(testing::modeOf(file), 0600) << file;
    }
    const std::string bytes = state();
    // A bootstrapped file already has full size: two pages.
    ASSERT_EQ(bytes.size(), 2 * kPage);
    // Page 0: sequence 1 and the empty record, in exactly the documented layout.
    const std::string page0 = bytes.substr(0, kPage);
    // Only the low two length bytes are read; that is enough because the limit of 16340 is below
    // 65536.
    const std::uint32_t length = static_cast<unsigned char>(page0[8]) |
                                 static_cast<unsigned char>(page0[9]) << 8;
    ASSERT_GT(length, 0U);
    const std::string json = page0.substr(12, length);
    EXPECT_EQ(decodeXrayDurableState(json), XrayDurableState::emptyRecord(kProfile));
    // Matching the independently built page proves sequence 1, the offsets, the zero fill and the
    // digest all at once.
    EXPECT_EQ(page0, pageBytes(1, json));
    // The bootstrap writes page 0 only; page 1 stays all zeros and therefore invalid.
    EXPECT_EQ(bytes.substr(kPage), std::string(kPage, '\0'));

    // A second initialisation of a sound profile must leave every byte as it was.
    store_.initializeManaged(paths());
    EXPECT_EQ(state(), bytes);
    // A fresh store instance: readOnly relies on nothing held by the store that did the
    // initialisation.
    EXPECT_EQ(XrayDurableStateStore().readOnly(paths()), XrayDurableState::emptyRecord(kProfile));
}

TEST_F(SidecarRecordStore, NewFilesArePrivateWhateverTheUmask) {
    // The child runs as nobody, so it must own the temporary tree to create files in it.
    testing::giveToUnprivilegedUser(tmp_.path());
    const auto outcome = testing::runAsNobody([&] {
        ::umask(0277);  // would leave a plainly created file read-only

        XrayDurableStateStore store;
        store.initializeManaged(paths());
        EXPECT_EQ(store.readOnly(paths()), XrayDurableState::emptyRecord(kProfile));
        for (const fs::path& file :
             {paths().xrayOperationLockFile(), paths().xrayManagedMarkerFile(), statePath()}) {
            EXPECT_EQ(testing::modeOf(file), 0600) << file;
        }
    });
    // passed() reflects the EXPECTs that ran inside the child.
    EXPECT_TRUE(outcome.passed());
    // Nothing but the three files: no temporary name is left behind.
    std::vector<std::string> names;
    // A temporary file left over from creating one of the three files would show up here as a
    // fourth name starting with ".xray".
    for (const auto& entry : fs::directory_iterator(paths().root)) {
        if (entry.path().filename().string().rfind(".xray", 0) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".xray-managed-v1", ".xray-operation-lock",
                                               ".xray-state"}));
}

// Both commits in one body advance the sequence, while the body still sees the record it was
// called with.
TEST_F(SidecarRecordStore, CommitsAlternatePagesWithConsecutiveSequences) {
    store_.initializeManaged(paths());
    const XrayDurableState first = activeRecord(kProfile, 1080);
    const XrayDurableState second = activeRecord(kProfile, 1081);
    store_.withLockedState(paths(), false, [&](const XrayDurableState& current, const Commit& commit) {
        EXPECT_EQ(current, XrayDurableState::emptyRecord(kProfile));
        commit(first);
        commit(second);
    });
    const std::string bytes = state();
    // Sequence s goes to page s mod 2: 2 goes to page 0, 3 to page 1, and the next commit, 4, back
    // to page 0.
    EXPECT_EQ(bytes.substr(0, kPage), pageBytes(2, encodeXrayDurableState(first)));
    EXPECT_EQ(bytes.substr(kPage), pageBytes(3, encodeXrayDurableState(second)));

    const XrayDurableState third = XrayDurableState::emptyRecord(kProfile);
    commitOnce(third);
    EXPECT_EQ(state().substr(0, kPage), pageBytes(4, encodeXrayDurableState(third)));
    // Writing page 0 must not touch page 1.
    EXPECT_EQ(state().substr(kPage), bytes.substr(kPage));
    EXPECT_EQ(store_.read(paths()), third);
    EXPECT_EQ(store_.readOnly(paths()), third);
}

TEST_F(SidecarRecordStore, ABodyThatReturnsWithoutCommittingChangesNothing) {
    store_.initializeManaged(paths());
    const std::string before = state();
    // A non-void body's result comes back from withLockedState. The empty record has no port, so
    // value_or gives 7.
    const int port = store_.withLockedState(paths(), false, [](const XrayDurableState& current,
                                                               const Commit&) {
        return current.loopbackPort.value_or(7);
    });
    EXPECT_EQ(port, 7);
    EXPECT_EQ(state(), before);
}

// Which page is current, and which damage the reader survives. Each case is a whole file.
TEST_F(SidecarRecordStore, ChoosesTheCurrentPageAndSurvivesTornPages) {
    const std::string recordA = encodeXrayDurableState(activeRecord(kProfile, 1000));
    const std::string recordB = encodeXrayDurableState(activeRecord(kProfile, 2000));
    const std::string empty = encodeXrayDurableState(XrayDurableState::emptyRecord(kProfile));
    const std::string foreign = encodeXrayDurableState(XrayDurableState::emptyRecord(kOtherProfile));
    const std::string zeros(kPage, '\0');
    // A valid page with sequence 9 whose bytes 100..299 are overwritten, so its digest no longer
    // matches.
    std::string torn = pageBytes(9, recordB);
    torn.replace(100, 200, std::string(200, 'x'));  // cut off in the middle of the write
    std::string invalidJSON = recordA;
    // Starting with '[' stops the text from decoding as a record.
    invalidJSON[0] = '[';
    // One byte over the limit, which the length check must refuse.
    const std::string tooLong(XrayDurableStateStore::kMaximumJSONBytes + 1, ' ');

    const XrayDurableState a = activeRecord(kProfile, 1000);
    const XrayDurableState b = activeRecord(kProfile, 2000);
    const XrayDurableState bootstrap = XrayDurableState::emptyRecord(kProfile);
    struct Case {
        const char* name;
        std::string page0;
        std::string page1;
        std::optional<XrayDurableState> expected;  // absent: the read fails
    };
    // Each case is a whole file: two pages and the expected record, or nullopt when both readers
    // must throw. For example, sequence 8 with A against a torn sequence 9 yields A, because the
    // torn page fails its digest. Equal sequences are accepted only when the two records are
    // equal. A current page that belongs to another profile fails rather than falling back to the
    // older page.
    const std::vector<Case> cases = {
        {"higher sequence in page 1", pageBytes(5, recordA), pageBytes(7, recordB), b},
        {"higher sequence in page 0", pageBytes(7, recordB), pageBytes(5, recordA), b},
        {"equal sequences, equal records", pageBytes(6, recordA), pageBytes(6, recordA), a},
        {"equal sequences, different records", pageBytes(6, recordA), pageBytes(6, recordB),
         std::nullopt},
        {"torn newer page", pageBytes(8, recordA), torn, a},
        {"sequence 0", pageBytes(0, recordB), pageBytes(3, recordA), a},
        {"length field 0", pageBytes(5, recordB, 0), pageBytes(3, recordA), a},
        {"length field 16341", pageBytes(3, recordA), pageBytes(5, tooLong), a},
        {"JSON that is not a record", pageBytes(3, recordA), pageBytes(5, invalidJSON), a},
        {"no valid page", torn, zeros, std::nullopt},
        {"current page of another profile", pageBytes(3, recordA), pageBytes(4, foreign),
         std::nullopt},
        // A first commit after a bootstrap first copies sequence 1 into page 1, so a kill
        // before or during the write of page 0 leaves the bootstrap record readable.
        {"first commit: copy written, page 0 not yet", pageBytes(1, empty), pageBytes(1, empty),
         bootstrap},
        {"first commit: copy written, page 0 torn", torn, pageBytes(1, empty), bootstrap},
    };
    // Initialise once so the marker and lock file exist; each case then replaces only the state
    // file.
    store_.initializeManaged(paths());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(c.page0 + c.page1);
        if (c.expected) {
            // Both readers must pick the same page or fail together.
            EXPECT_EQ(store_.read(paths()), c.expected);
            EXPECT_EQ(store_.readOnly(paths()), c.expected);
        } else {
            EXPECT_EQ(readMessage(), kRecoveryRequired);
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)store_.readOnly(paths()); }),
                      kRecoveryRequired);
        }
    }
}

TEST_F(SidecarRecordStore, ATornFirstCommitLeavesTheBootstrapRecord) {
    store_.initializeManaged(paths());
    // Per the bootstrap cases above, the first commit puts a copy of sequence 1 into page 1 and
    // then writes sequence 2 into page 0.
    commitOnce(activeRecord(kProfile, 1080));
    // The page the first commit wrote is damaged afterwards, as a crash mid-write would.
    std::string bytes = state();
    // Bytes 40..139 lie in page 0, which holds sequence 2, so its digest fails and page 1's copy
    // of sequence 1 becomes current.
    bytes.replace(40, 100, std::string(100, '\x7f'));
    writeState(bytes);

    EXPECT_EQ(store_.read(paths()), XrayDurableState::emptyRecord(kProfile));
    // The profile is usable again: the next commit goes on from sequence 1.
    commitOnce(activeRecord(kProfile, 1090));
    EXPECT_EQ(store_.read(paths())->loopbackPort, 1090);
}

// A process killed before any write of a commit leaves the record it found.
TEST_F(SidecarRecordStore, AKilledCommitLeavesThePreviousRecord) {
    struct Case {
        const char* name;
        int commitsBefore;  // 0: the first commit after the bootstrap
        // The page number at which the seam exits the child before anything is written.
        int killedBeforePage;
    };
    // A first commit writes page 1 (the copy) and then page 0. After one commit (sequence 2 in
    // page 0) the next, sequence 3, goes to page 1; after two commits, sequence 4 goes to page 0.
    const std::vector<Case> cases = {
        {"first commit, before the copy of the bootstrap record", 0, 1},
        {"first commit, between the copy and the new record", 0, 0},
        {"a later commit, before its page", 1, 1},
        {"the one after, before its page", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory and store per case, because a killed commit leaves files the next case
        // must not inherit.
        testing::TempDirectory tmp;
        ASSERT_EQ(::mkdir((tmp.path() / "base").c_str(), 0700), 0);
        const ProfilePaths p(kProfile, tmp.path() / "base");
        SecureFileSystem::prepareManagedHierarchy(p);
        XrayDurableStateStore store;
        store.initializeManaged(p);
        XrayDurableState previous = XrayDurableState::emptyRecord(kProfile);
        for (int i = 0; i < c.commitsBefore; ++i) {
            previous = activeRecord(kProfile, static_cast<std::uint16_t>(1000 + i));
            store.withLockedState(p, false, [&](const auto&, const Commit& commit) { commit(previous); });
        }
        const auto outcome = testing::runInChild([&] {
            // The hook is set inside the child callback, so later calls in the parent run without
            // it.
            store.beforeCommitWrite = [&](int page) {
                if (page == c.killedBeforePage) {
                    std::_Exit(0);  // as abrupt as a kill: nothing is unwound or flushed
                }
            };
            store.withLockedState(p, false, [&](const auto&, const Commit& commit) {
                commit(activeRecord(kProfile, 2000));
            });
            // Reached only when no write for the chosen page took place.
            ADD_FAILURE() << "the commit was not interrupted";
        });
        EXPECT_TRUE(outcome.passed());
        // The child's exit released its flock, so the parent can read and lock again.
        EXPECT_EQ(store.read(p), previous);
        // The profile stays usable: the next commit goes on from the surviving record.
        store.withLockedState(p, false, [&](const auto&, const Commit& commit) {
            commit(activeRecord(kProfile, 3000));
        });
        EXPECT_EQ(store.readOnly(p).loopbackPort, 3000);
    }
}

TEST_F(SidecarRecordStore, ACommitForAnotherProfileWritesNothing) {
    store_.initializeManaged(paths());
    const std::string before = state();
    bool committedForeign = false;
    const std::string message = thrownMessage<MorvantaCoreError>([&] {
        // commit throws inside the body and withLockedState passes the error on, so this line
        // never runs.
        commitOnce(activeRecord(kOtherProfile, 1080));
        committedForeign = true;
    });
    // An identity mismatch gets its own message, not the recovery message.
    EXPECT_EQ(message, "The process plan belongs to a different profile identifier.");
    EXPECT_FALSE(committedForeign);
    EXPECT_EQ(state(), before);
}

TEST_F(SidecarRecordStore, RecordJSONUpToTheLimitIsStoredAndOneByteMoreIsRefused) {
    store_.initializeManaged(paths());
    XrayDurableState record = activeRecord(kProfile, 1080);
    // With an empty socketPath the encoding's size is the fixed overhead. Each 'p' then adds
    // exactly one byte, because it needs no JSON escaping, so padding by kMaximumJSONBytes -
    // overhead reaches 16340 exactly.
    record.socketPath = "";
    const std::size_t overhead = encodeXrayDurableState(record).size();
    record.socketPath = std::string(XrayDurableStateStore::kMaximumJSONBytes - overhead, 'p');
    ASSERT_EQ(encodeXrayDurableState(record).size(), 16340U);
    commitOnce(record);
    EXPECT_EQ(store_.read(paths()), record);

    const std::string before = state();
    // One more byte makes 16341: the commit fails with the recovery message and the file stays as
    // it was.
    record.socketPath->push_back('p');
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { commitOnce(record); }), kRecoveryRequired);
    EXPECT_EQ(state(), before);
}

TEST_F(SidecarRecordStore, TheLastSequenceNumberIsNeverWrapped) {
    store_.initializeManaged(paths());
    const std::string json = encodeXrayDurableState(activeRecord(kProfile, 1));
    // Page 0 carries the largest uint64 sequence. The next sequence would wrap to 0, so the commit
    // must throw and leave the bytes untouched.
    writeState(pageBytes(std::numeric_limits<std::uint64_t>::max(), json) + std::string(kPage, '\0'));
    const std::string before = state();
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { commitOnce(activeRecord(kProfile, 2)); }),
              kRecoveryRequired);
    EXPECT_EQ(state(), before);
}

TEST_F(SidecarRecordStore, MissingFilesAreCreatedOnlyWhereAllowed) {
    // Nothing exists: a read creates nothing.
    EXPECT_EQ(store_.read(paths()), std::nullopt);
    EXPECT_FALSE(fs::exists(statePath()));
    EXPECT_FALSE(fs::exists(paths().xrayOperationLockFile()));

    // Without the marker only the bootstrap may proceed.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  // Without the marker and without allowBootstrap the locked operation fails and
                  // must not create the marker.
                  store_.withLockedState(paths(), false, [](const auto&, const Commit&) {});
              }),
              kRecoveryRequired);
    EXPECT_FALSE(fs::exists(paths().xrayManagedMarkerFile()));
    store_.initializeManaged(paths());
    // A state file without its marker counts as a fault, not as a fresh profile.
    fs::remove(paths().xrayManagedMarkerFile());
    EXPECT_EQ(readMessage(), kRecoveryRequired);
}

TEST_F(SidecarRecordStore, AStateFileWithoutARecordYetIsBootstrappedAgain) {
    struct Case {
        const char* name;
        std::string content;
        bool bootstrapped;
    };
    // A single nonzero byte in page 1 separates a damaged file from one that was sized but never
    // written.
    std::string oneByte(2 * kPage, '\0');
    oneByte[kPage + 5] = '\x01';
    const std::vector<Case> cases = {
        {"empty file", "", true},
        {"sized but never written", std::string(2 * kPage, '\0'), true},
        {"no valid page but other bytes", oneByte, false},
    };
    store_.initializeManaged(paths());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(c.content);
        if (c.bootstrapped) {
            // Even without allowBootstrap: the marker exists, only the record was missing.
            EXPECT_EQ(store_.read(paths()), XrayDurableState::emptyRecord(kProfile));
            // The missing record is rewritten as the bootstrap page with sequence 1.
            EXPECT_EQ(state().substr(0, kPage),
                      pageBytes(1, encodeXrayDurableState(XrayDurableState::emptyRecord(kProfile))));
        } else {
            EXPECT_EQ(readMessage(), kRecoveryRequired);
            // Any other bytes mean damage: nothing is rewritten.
            EXPECT_EQ(state(), c.content);
        }
    }
}

TEST_F(SidecarRecordStore, UnsoundFilesMakeEveryOperationFail) {
    struct Case {
        const char* name;
        std::function<void(const ProfilePaths&)> damage;
        // Set for cases whose damage needs root, such as handing a file to another user.
        bool rootOnly = false;
    };
    const std::vector<Case> cases = {
        {"state one byte short", [](const ProfilePaths& p) { fs::resize_file(p.xrayStateFile(), 2 * kPage - 1); }},
        {"state one byte long", [](const ProfilePaths& p) { fs::resize_file(p.xrayStateFile(), 2 * kPage + 1); }},
        {"state mode 0644", [](const ProfilePaths& p) { ::chmod(p.xrayStateFile().c_str(), 0644); }},
        {"state mode 0400", [](const ProfilePaths& p) { ::chmod(p.xrayStateFile().c_str(), 0400); }},
        {"state owned by another user",
         [](const ProfilePaths& p) {
             // A state file owned by another user, with the content and mode otherwise unchanged.
             ASSERT_EQ(::chown(p.xrayStateFile().c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
         },
         true},
        {"hard-linked marker",
         [](const ProfilePaths& p) {
             ::link(p.xrayManagedMarkerFile().c_str(), (p.root / "marker-link").c_str());
         }},
        {"lock file with data",
         [](const ProfilePaths& p) { std::ofstream(p.xrayOperationLockFile()) << "x"; }},
        {"marker replaced by a link",
         [](const ProfilePaths& p) {
             // The marker's content survives under another name, and a symlink to it takes its
             // place; the link alone must make the store refuse it.
             fs::rename(p.xrayManagedMarkerFile(), p.root / "marker-elsewhere");
             fs::create_symlink(p.root / "marker-elsewhere", p.xrayManagedMarkerFile());
         }},
        {"state replaced by a directory",
         [](const ProfilePaths& p) {
             // A directory in place of the state file.
             fs::remove(p.xrayStateFile());
             fs::create_directory(p.xrayStateFile());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root-only cases are skipped when rootMaySetUp returns false.
        if (c.rootOnly && !testing::rootMaySetUp(c.name)) {
            continue;
        }
        // Each case damages its own directory, because damage is never undone.
        testing::TempDirectory tmp;
        ASSERT_EQ(::mkdir((tmp.path() / "base").c_str(), 0700), 0);
        const ProfilePaths p(kProfile, tmp.path() / "base");
        SecureFileSystem::prepareManagedHierarchy(p);
        XrayDurableStateStore store;
        store.initializeManaged(p);
        c.damage(p);
        // The same damage must make all three entry points fail with the recovery message.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { store.initializeManaged(p); }),
                  kRecoveryRequired);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)store.read(p); }), kRecoveryRequired);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)store.readOnly(p); }),
                  kRecoveryRequired);
    }
}

TEST_F(SidecarRecordStore, OnlyTheReadOnlyReaderRefusesAnExtendedACL) {
    store_.initializeManaged(paths());
    // Grants nobody read access through an ACL; the test is skipped where the file system rejects
    // it.
    if (testing::runCommand({"setfacl", "-m", "u:nobody:r", statePath().string()}) != 0) {
        GTEST_SKIP() << "the temporary file system does not support POSIX ACLs";
    }
    // With an ACL, chmod sets the mask; 0600 clears it, so the plain mode check passes and only
    // the ACL check is left to refuse.
    ASSERT_EQ(::chmod(statePath().c_str(), 0600), 0);  // the mask must not widen the mode
    EXPECT_EQ(store_.read(paths()), XrayDurableState::emptyRecord(kProfile));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)store_.readOnly(paths()); }),
              kRecoveryRequired);
}

TEST_F(SidecarRecordStore, ReadOnlyFailsAtOnceWhileAnUpdateHoldsTheLock) {
    store_.initializeManaged(paths());
    XrayDurableStateStore other;
    std::string message;
    store_.withLockedState(paths(), false, [&](const XrayDurableState&, const Commit&) {
        // Inside the body this store holds the exclusive flock on its own descriptor. The other
        // store's shared, non-waiting flock on a separate descriptor conflicts with it even in the
        // same process, so readOnly throws at once.
        message = thrownMessage<MorvantaCoreError>([&] { (void)other.readOnly(paths()); });
    });
    EXPECT_EQ(message, kRecoveryRequired);
    // Once the body has returned, the lock is free and the same reader succeeds.
    EXPECT_EQ(other.readOnly(paths()), XrayDurableState::emptyRecord(kProfile));
}

TEST_F(SidecarRecordStore, ReadOnlyPassesDirectoryErrorsThrough) {
    testing::TempDirectory tmp;
    // A root that does not exist, so opening the directory fails before any state file is reached.
    const ProfilePaths missing(kProfile, tmp.path() / "nowhere");
    const std::string message =
        thrownMessage<MorvantaCoreError>([&] { (void)store_.readOnly(missing); });
    // A prefix check: this error comes from opening the directory and is not turned into the
    // recovery message.
    EXPECT_EQ(message.rfind("Unsafe profile path: ", 0), 0U) << message;
}

TEST(SidecarRecordJSON, RoundTripsAndRefusesMalformedRecords) {
    const XrayDurableState full = activeRecord(kProfile, 65535);
    EXPECT_EQ(decodeXrayDurableState(encodeXrayDurableState(full)), full);
    const XrayDurableState empty = XrayDurableState::emptyRecord(kProfile);
    // The empty record encodes only status and profileID, in this order, with no null fields.
    EXPECT_EQ(encodeXrayDurableState(empty),
              R"({"status":"empty","profileID":"6C0B6F0E-3D2A-4B8E-9E51-2E1B7E0C9A11"})");
    const std::string id = R"("profileID":"6C0B6F0E-3D2A-4B8E-9E51-2E1B7E0C9A11")";
    // Decoding accepts a null optional field and ignores an unknown key.
    EXPECT_EQ(decodeXrayDurableState(R"({"status":"empty",)" + id +
                                     R"(,"childPID":null,"future":1})"),
              empty);
    // Refused inputs: an unknown status, a missing profileID, a port above 65535, a PID beyond
    // 32-bit signed range, a fractional PID, a duplicate key and a non-object.
    for (const std::string& bad : std::vector<std::string>{
             R"({"status":"stopped",)" + id + "}",
             std::string(R"({"status":"empty"})"),
             R"({"status":"empty",)" + id + R"(,"loopbackPort":65536})",
             R"({"status":"empty",)" + id + R"(,"guardianPID":2147483648})",
             R"({"status":"empty",)" + id + R"(,"guardianPID":1.5})",
             R"({"status":"empty",)" + id + R"(,"status":"active"})",
             std::string("[]"),
         }) {
        EXPECT_ANY_THROW(decodeXrayDurableState(bad)) << bad;
    }
}

}  // namespace
}  // namespace morvanta
