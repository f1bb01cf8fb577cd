/*
 * Tests CodexMCPConfigProvisioner, which adds, replaces and strips a marked block in a profile's
 * Codex config.toml. That block points Codex at a local MCP server and carries a capability
 * header. A fixture builds the profile directories under a temp dir, and tests drive three calls:
 * install, remove (which takes the receipt install returned) and reconcile (which strips any block
 * and finishes or rolls back an interrupted transaction). Tests then check bytes, modes, inodes
 * and work files left in the Codex home. Later tests inject step hooks, failing writers,
 * filesystem hooks and kill points to show that an interrupted commit leaves the old or the new
 * text, and that reconcile brings back the old.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/foundation/SecureFileSystem.h"
#include "core/usage/CodexMCPConfigProvisioner.h"
#include "testing/ChildProcess.h"
#include "testing/FailingFileWriter.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using Detail = CodexMCPConfigDetail;
using testing::readFileIfPresent;
using testing::thrownMessage;

// Fixed identifiers. kGeneration is parsed from upper case, so the block test shows managedBlock
// writes it in lower case; kLaterGeneration lets a second install be told apart from the first.
const Uuid kProfile = *Uuid::parse("5d0c8f7e-3b1a-4c2d-9e8f-0a1b2c3d4e5f");
const Uuid kGeneration = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
const Uuid kLaterGeneration = *Uuid::parse("9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a");
// A well-formed capability of 64 lower-case hex digits, the only form the capability test shows is
// accepted.
const std::string kCapability = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::uint16_t kPort = 48123;

// Builds the exact message every MorvantaCoreError in these tests carries, wrapping one
// CodexMCPConfigDetail text.
std::string failure(std::string_view detail) {
    return "Could not configure the managed YouTrack integration: " + std::string(detail) + ".";
}

// Expected block bytes for the fixed port and capability; the block has no LF at either end,
// because install adds those.
std::string block(const Uuid& generation = kGeneration) {
    return CodexMCPConfigProvisioner::managedBlock(generation, kPort, kCapability);
}

// Identifies a file by device and inode, so a test can tell an untouched file from one put under
// the same name by a rename.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> idOf(const fs::path& path) {
    struct stat info {};
    // lstat identifies a symbolic link itself, not its target; a missing path gives nullopt, so
    // two nullopts mean the file is still absent.
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileId{info.st_dev, info.st_ino};
}

// A profile whose home exists (0700) and whose Codex home holds what each test puts there.
class CodexMCPConfigProvisionerTest : public ::testing::Test {
public:
    // Only the profile home is created, owner-only; the Codex home stays absent so tests can see
    // when the provisioner creates it.
    void SetUp() override {
        fs::create_directories(paths.home);
        fs::permissions(paths.home, fs::perms::owner_all, fs::perm_options::replace);
    }

    [[nodiscard]] fs::path codex() const { return paths.codexHome(); }
    [[nodiscard]] fs::path config() const { return paths.codexConfigurationFile(); }
    [[nodiscard]] fs::path journal() const {
        return codex() / ProfilePaths::codexConfigurationTransactionFileName;
    }

    void makeCodexHome(mode_t mode = 0700) const {
        fs::create_directory(codex());
        // chmod after creating because create_directory applies the umask; the mode parameter lets
        // tests build a Codex home with loose bits.
        ASSERT_EQ(::chmod(codex().c_str(), mode), 0);
    }

    void writeConfig(const std::string& bytes, mode_t mode = 0600) const {
        // Creates the Codex home with the default 0700 when needed, so a config can be written
        // into an empty profile.
        if (!fs::exists(codex())) {
            makeCodexHome();
        }
        // The temporary ofstream is flushed and closed at the end of this statement, before chmod
        // sets the exact mode.
        std::ofstream(config(), std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(::chmod(config().c_str(), mode), 0);
    }

    // Everything in .codex but config.toml.
    [[nodiscard]] std::set<std::string> leftovers() const {
        std::set<std::string> names;
        if (fs::exists(codex())) {
            for (const auto& entry : fs::directory_iterator(codex())) {
                // The journal, temporaries and staging files all show up here, so an empty set
                // means a transaction cleaned up after itself.
                if (entry.path().filename() != ProfilePaths::codexConfigurationFileName) {
                    names.insert(entry.path().filename().string());
                }
            }
        }
        return names;
    }

    // Each test gets a fresh temp dir; paths is built from it, so base must be declared first.
    testing::TempDirectory base;
    ProfilePaths paths{kProfile, base.path()};
    // Built with no step hook and the default writer; fault tests build their own provisioners and
    // use this one to recover.
    CodexMCPConfigProvisioner provisioner;
};

// The generation appears in lower case although kGeneration was parsed from upper case; the block
// ends with the END marker and no LF.
TEST_F(CodexMCPConfigProvisionerTest, BlockIsTheEightLinesCodexReads) {
    EXPECT_EQ(block(),
              "# BEGIN MORVANTA MANAGED YOUTRACK MCP\n"
              "# generation = 0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9\n"
              "[mcp_servers.morvanta_youtrack]\n"
              "url = \"http://127.0.0.1:48123/mcp\"\n"
              "http_headers = { \"X-Morvanta-Capability\" = "
              "\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\" }\n"
              "required = true\n"
              "default_tools_approval_mode = \"writes\"\n"
              "# END MORVANTA MANAGED YOUTRACK MCP");
}

// Install appends LF, block, LF; remove gives back exactly the bytes from before (by content:
// the swap commit puts a new file under the name).
TEST_F(CodexMCPConfigProvisionerTest, InstallThenRemoveGivesBackTheExactBytes) {
    const struct {
        const char* name;
        std::optional<std::string> before;
        std::string afterRemove;
    } cases[] = {
        {"missing file", std::nullopt, ""},
        {"empty file", "", ""},
        {"no final LF", "a = 1", "a = 1"},
        {"final LF", "a = 1\n", "a = 1\n"},
        {"CR LF", "x\r\n", "x\r\n"},
        {"lone CR", "x\r", "x\r"},
        {"CR LF before a table", "[tui]\r\nnotifications = true\r\n",
         "[tui]\r\nnotifications = true\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no Codex home at all, so the missing-file case really has none.
        fs::remove_all(codex());
        if (c.before) {
            writeConfig(*c.before);
        }
        const CodexMCPConfigReceipt receipt =
            provisioner.install(paths, kGeneration, kPort, kCapability);
        // Example: before "a = 1" gives "a = 1", LF, block, LF; a missing file counts as empty and
        // gives LF, block, LF.
        const std::string installed = c.before.value_or("") + "\n" + block() + "\n";
        EXPECT_EQ(readFileIfPresent(config()), installed);
        // The receipt records the generation and the full bytes written, which remove later
        // compares with the file.
        EXPECT_EQ(receipt, (CodexMCPConfigReceipt{kGeneration, installed}));
        // 0600 for the file and 0700 for the Codex home hold whether install created them or found
        // them.
        EXPECT_EQ(testing::modeOf(config()), 0600);
        EXPECT_EQ(testing::modeOf(codex()), 0700);
        EXPECT_EQ(leftovers(), std::set<std::string>{});

        provisioner.remove(paths, receipt);
        // For the missing-file case remove leaves an empty config.toml rather than deleting it, so
        // the result is the empty string, not nullopt.
        EXPECT_EQ(readFileIfPresent(config()), c.afterRemove);
        EXPECT_EQ(leftovers(), std::set<std::string>{});
    }
}

// Every file and directory the provisioner makes is private whatever the umask; as an
// ordinary user (root reads a file without permission bits anyway) a round trip under a
// umask that grants nothing still works.
TEST_F(CodexMCPConfigProvisionerTest, WorksForAnOrdinaryUserUnderAUmaskThatGrantsNothing) {
    // The temp tree is handed to an unprivileged account, and the round trip runs in a child
    // process as that account.
    testing::giveToUnprivilegedUser(base.path());
    const auto outcome = testing::runAsNobody([&] {
        ::umask(0777);
        // A separate provisioner is built inside the child; expectations checked there are
        // reported back through outcome.
        CodexMCPConfigProvisioner own;
        const auto receipt = own.install(paths, kGeneration, kPort, kCapability);
        EXPECT_EQ(testing::modeOf(codex()), 0700);
        EXPECT_EQ(testing::modeOf(config()), 0600);
        own.remove(paths, receipt);
        EXPECT_EQ(readFileIfPresent(config()), "");
        EXPECT_EQ(leftovers(), std::set<std::string>{});
    });
    // Failures inside the child only surface through this check.
    EXPECT_TRUE(outcome.passed());
}

TEST_F(CodexMCPConfigProvisionerTest, ASecondInstallReplacesTheBlockAndReconcileStripsIt) {
    writeConfig("model = \"o3\"\n");
    (void)provisioner.install(paths, kGeneration, kPort, kCapability);
    // A second install with a later generation replaces the first block instead of adding another,
    // and the separating LF is not doubled.
    const auto second = provisioner.install(paths, kLaterGeneration, kPort, kCapability);
    EXPECT_EQ(readFileIfPresent(config()), "model = \"o3\"\n\n" + block(kLaterGeneration) + "\n");
    // The second receipt's installedBytes equal the whole file, so a remove with it would be
    // accepted.
    EXPECT_EQ(second.installedBytes, readFileIfPresent(config()));

    // Whatever run left it, a block is stripped; a file without one is not rewritten.
    provisioner.reconcile(paths);
    EXPECT_EQ(readFileIfPresent(config()), "model = \"o3\"\n");
    const auto id = idOf(config());
    provisioner.reconcile(paths);
    // The same device and inode after a second reconcile show that a file without a block is left
    // in place, not rewritten.
    EXPECT_EQ(idOf(config()), id);
}

TEST_F(CodexMCPConfigProvisionerTest, RemoveLeavesAFileTheUserEditedAndReconcileStripsTheBlock) {
    writeConfig("a = 1\n");
    const auto receipt = provisioner.install(paths, kGeneration, kPort, kCapability);
    // The user adds a line at the top; the block bytes are unchanged, but the file no longer
    // equals receipt.installedBytes.
    const std::string edited = "b = 2\n" + receipt.installedBytes;
    writeConfig(edited);

    // remove compares the whole file with the receipt, so any edit makes it refuse and leave the
    // file alone.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.remove(paths, receipt); }),
              failure(Detail::managedConfigChangedDuringRun));
    EXPECT_EQ(readFileIfPresent(config()), edited);
    provisioner.reconcile(paths);
    // Reconcile strips the block together with the LF before it and the one after it: "b = 2", "a
    // = 1", LF, block, LF becomes the two user lines.
    EXPECT_EQ(readFileIfPresent(config()), "b = 2\na = 1\n");
}

// Content whose markers or text the provisioner cannot handle stops every operation and
// stays as it is.
TEST_F(CodexMCPConfigProvisionerTest, RefusesContentItCannotEditSafely) {
    const std::string begin = "# BEGIN MORVANTA MANAGED YOUTRACK MCP";
    const std::string end = "# END MORVANTA MANAGED YOUTRACK MCP";
    const struct {
        const char* name;
        std::string content;
        std::string_view detail;
        // installOnly marks content that only install rejects; for these cases reconcile and
        // remove are not tried.
        bool installOnly;
    } cases[] = {
        {"two begin markers", begin + "\n" + begin + "\n" + end + "\n",
         Detail::invalidManagedMarkers, false},
        {"two whole blocks", "\n" + block() + "\n\n" + block() + "\n",
         Detail::invalidManagedMarkers, false},
        {"begin without end", "a = 1\n" + begin + "\n", Detail::invalidManagedMarkers, false},
        {"end before begin", end + "\n" + begin + "\n", Detail::invalidManagedMarkerOrder, false},
        {"not UTF-8", "name = \"\xff\xfe\"\n", Detail::configNotUtf8, false},
        {"user's own server of that name",
         "[mcp_servers.morvanta_youtrack]\nurl = \"http://example.invalid\"\n",
         Detail::serverNameCollision, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.content);
        // install checks the content before writing anything, so bytes and work files stay as they
        // were.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { (void)provisioner.install(paths, kGeneration, kPort, kCapability); }),
                  failure(c.detail));
        if (!c.installOnly) {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); }),
                      failure(c.detail));
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                          // The receipt is given the file's own bytes, so the refusal comes from
                          // the content check, not from a receipt mismatch.
                          provisioner.remove(paths, CodexMCPConfigReceipt{kGeneration, c.content});
                      }),
                      failure(c.detail));
        }
        EXPECT_EQ(readFileIfPresent(config()), c.content);
        EXPECT_EQ(leftovers(), std::set<std::string>{});
    }
}

TEST_F(CodexMCPConfigProvisionerTest, ConfigOfExactly1MiBIsReadAndOneByteMoreIsNot) {
    // The test relies only on maximumConfigSize, whatever its value.
    const std::size_t limit = CodexMCPConfigProvisioner::maximumConfigSize;
    const std::string tail = "\n" + block() + "\n";
    // The '#' filler is sized so that filler plus LF, block, LF is exactly the limit; a file of
    // exactly the limit is still read.
    const std::string atLimit = std::string(limit - tail.size(), '#') + tail;
    ASSERT_EQ(atLimit.size(), limit);
    writeConfig(atLimit);
    provisioner.reconcile(paths);
    // The stripped result is the filler alone, which shows the leading LF leaves together with the
    // block.
    EXPECT_EQ(readFileIfPresent(config()), std::string(limit - tail.size(), '#'));

    // The install that would pass the limit is refused before anything is written.
    writeConfig(std::string(limit - tail.size() + 1, '#'));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)provisioner.install(paths, kGeneration, kPort, kCapability); }),
              failure(Detail::managedConfigWouldExceedLimit));

    // A file already over the limit is refused while being read, with the generic unsafe-file
    // detail rather than a size detail.
    writeConfig(std::string(limit + 1, '#'));
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); }),
              failure(Detail::unsafePrivateFile));
    // The pure string function applies the same limit with its own detail and needs no file.
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] {
            (void)CodexMCPConfigProvisioner::removingManagedBlock(std::string(limit + 1, 'x'));
        }),
        failure(Detail::configExceedsLimit));
}

// The capability goes into the file unescaped and the port into a URL: nothing else passes.
TEST_F(CodexMCPConfigProvisionerTest, RefusesACapabilityOrPortThatIsNotWellFormed) {
    const struct {
        const char* name;
        std::string capability;
        std::uint16_t port;
        std::string_view detail;
    } cases[] = {
        {"empty capability", "", kPort, Detail::invalidCapability},
        {"63 digits", kCapability.substr(1), kPort, Detail::invalidCapability},
        {"65 digits", kCapability + "0", kPort, Detail::invalidCapability},
        {"upper case", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", kPort,
         Detail::invalidCapability},
        {"quote that would end the TOML string",
         "0011223344556677\" }\nx = \"899aabbccddeeff00112233445566778899aabbc", kPort,
         Detail::invalidCapability},
        {"port 0", kCapability, 0, Detail::invalidPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Validation comes before any filesystem work: after each refusal the Codex home still
        // does not exist.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { (void)provisioner.install(paths, kGeneration, c.port, c.capability); }),
                  failure(c.detail));
        EXPECT_FALSE(fs::exists(codex()));
    }
    // Ports 1 and 65535, the ends of the nonzero uint16 range, are accepted; only 0 is refused.
    EXPECT_NO_THROW((void)provisioner.install(paths, kGeneration, 65535, kCapability));
    EXPECT_NO_THROW((void)provisioner.install(paths, kGeneration, 1, kCapability));
}

TEST_F(CodexMCPConfigProvisionerTest, ReadsOnlyAConfigNoOneElseCanWrite) {
    // Accepted cases differ only in read bits and the owner's write bit. Any group or other write
    // bit, a second hard link, a symbolic link or a directory in the config's place is refused.
    const struct {
        const char* name;
        std::function<void(CodexMCPConfigProvisionerTest&)> arrange;
        bool accepted;
    } cases[] = {
        {"0600", [](auto& t) { t.writeConfig("a = 1\n", 0600); }, true},
        {"0644", [](auto& t) { t.writeConfig("a = 1\n", 0644); }, true},
        {"0400", [](auto& t) { t.writeConfig("a = 1\n", 0400); }, true},
        {"0664", [](auto& t) { t.writeConfig("a = 1\n", 0664); }, false},
        {"0666", [](auto& t) { t.writeConfig("a = 1\n", 0666); }, false},
        {"0602", [](auto& t) { t.writeConfig("a = 1\n", 0602); }, false},
        {"second hard link",
         [](auto& t) {
             t.writeConfig("a = 1\n");
             // The link lives outside the Codex home and raises the config's link count to two.
             fs::create_hard_link(t.config(), t.base.path() / "other-name");
         },
         false},
        {"symbolic link",
         [](auto& t) {
             // The symbolic link's target is a private file outside the Codex home, so only the
             // link itself is at issue.
             std::ofstream(t.base.path() / "elsewhere.toml") << "a = 1\n";
             ::chmod((t.base.path() / "elsewhere.toml").c_str(), 0600);
             t.makeCodexHome();
             fs::create_symlink(t.base.path() / "elsewhere.toml", t.config());
         },
         false},
        {"directory", [](auto& t) { fs::create_directories(t.config()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the Codex home and any hard link an earlier case made, so each arrangement starts
        // fresh.
        fs::remove_all(codex());
        fs::remove(base.path() / "other-name");
        c.arrange(*this);
        const std::string message = thrownMessage<MorvantaCoreError>(
            [&] { (void)provisioner.install(paths, kGeneration, kPort, kCapability); });
        if (c.accepted) {
            EXPECT_EQ(message, "<nothing thrown>");
            // Even 0400 is accepted: install still produces the appended block.
            EXPECT_EQ(readFileIfPresent(config()), "a = 1\n\n" + block() + "\n");
        } else {
            EXPECT_EQ(message, failure(Detail::unsafePrivateFile));
            // reconcile applies the same file check as install.
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); }),
                      failure(Detail::unsafePrivateFile));
        }
    }
    // The symbolic link's target was never written through.
    EXPECT_EQ(readFileIfPresent(base.path() / "elsewhere.toml"), "a = 1\n");
}

// 0755 is the one loose mode that gets tightened to 0700; the other loose modes are refused and
// left unchanged.
TEST_F(CodexMCPConfigProvisionerTest, CodexHomeMustBePrivateAndOnly0755IsTightened) {
    const struct {
        mode_t mode;
        bool accepted;
    } cases[] = {{0700, true}, {0755, true}, {0750, false}, {0777, false}, {0711, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(codex());
        makeCodexHome(c.mode);
        const std::string message =
            thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); });
        if (c.accepted) {
            EXPECT_EQ(message, "<nothing thrown>");
            EXPECT_EQ(testing::modeOf(codex()), 0700);
        } else {
            EXPECT_EQ(message, failure(Detail::unsafeCodexHome));
            EXPECT_EQ(testing::modeOf(codex()), c.mode);
        }
    }

    fs::remove_all(codex());
    // create_directory with a second path copies that directory's attributes; permissions then set
    // 0700, so the target itself is private.
    fs::create_directory(base.path() / "real-codex", base.path());
    fs::permissions(base.path() / "real-codex", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(base.path() / "real-codex", codex());
    // A Codex home that is a symbolic link is not opened, even when its target is private, and
    // nothing is created inside the target.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)provisioner.install(paths, kGeneration, kPort, kCapability); }),
              failure(Detail::couldNotOpenCodexHome));
    EXPECT_TRUE(fs::is_empty(base.path() / "real-codex"));
}

// An ACL says more than the mode bits show; neither the file nor .codex may carry one, not
// even an entry that grants nothing.
TEST_F(CodexMCPConfigProvisionerTest, RefusesAnExtendedACLOnTheConfigOrTheCodexHome) {
    const struct {
        const char* name;
        // A pointer to a member function that picks which path receives the ACL.
        fs::path (CodexMCPConfigProvisionerTest::*target)() const;
        std::string detail;
    } cases[] = {
        {"config.toml", &CodexMCPConfigProvisionerTest::config,
         "extended ACL is not allowed: config.toml"},
        {".codex", &CodexMCPConfigProvisionerTest::codex, "extended ACL is not allowed: .codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(codex());
        writeConfig("a = 1\n");
        // An entry for another user that grants nothing leaves the mode bits as they were; only
        // the ACL's presence differs.
        if (testing::runCommand({"setfacl", "-m", "u:65534:---", (this->*c.target)().string()}) !=
            0) {
            // Where setfacl or filesystem ACL support is missing, the rest of the test is skipped.
            GTEST_SKIP() << "no ACL support here";
        }
        // Here the detail also names which of the two entries carries the ACL.
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); }),
                  failure(c.detail));
        EXPECT_EQ(readFileIfPresent(config()), "a = 1\n");
    }
}

TEST_F(CodexMCPConfigProvisionerTest, ReconcileWithoutHomeOrCodexHomeCreatesNothing) {
    // With no Codex home, reconcile does nothing and does not create one.
    provisioner.reconcile(paths);
    EXPECT_FALSE(fs::exists(codex()));

    fs::remove_all(paths.home);
    // Even a missing profile home is not recreated.
    provisioner.reconcile(paths);
    EXPECT_FALSE(fs::exists(paths.home));

    // Remove never creates the Codex home either.
    fs::create_directory(paths.home);
    fs::permissions(paths.home, fs::perms::owner_all, fs::perm_options::replace);
    // remove needs an existing Codex home; with a receipt of empty bytes it fails to open it and
    // creates nothing.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  provisioner.remove(paths, CodexMCPConfigReceipt{kGeneration, ""});
              }),
              failure(Detail::couldNotOpenCodexHome));
    EXPECT_FALSE(fs::exists(codex()));
}

// --- Transactions interrupted at each step ---

struct Operation {
    const char* name;
    std::optional<std::string> before;  // config.toml before the operation; none: absent
    bool remove;                        // remove the block of an install made first
    std::set<std::string_view> steps;   // the fault points the operation passes
};

// Built once. The three starting points cover install's create path (afterCreateLink), install's
// swap path (beforeSwap) and a remove, which also passes beforeSwap.
const std::vector<Operation>& operations() {
    // The lone CR in the existing file checks that rollback restores bytes exactly, with no change
    // to line ends.
    static const std::vector<Operation> all{
        {"install creating the file",
         std::nullopt,
         false,
         {"afterJournalStage", "afterJournalPublish", "afterJournal", "afterCreateLink",
          "afterPublish"}},
        {"install into an existing file",
         "a = 1\r",
         false,
         {"afterJournalStage", "afterJournalPublish", "afterJournal", "beforeSwap",
          "afterPublish"}},
        {"remove",
         "a = 1\n",
         true,
         {"afterJournalStage", "afterJournalPublish", "afterJournal", "beforeSwap",
          "afterPublish"}},
    };
    return all;
}

class ConfigTransactionTest : public CodexMCPConfigProvisionerTest {
protected:
    // Sets the operation's starting point; returns the receipt a remove needs.
    std::optional<CodexMCPConfigReceipt> arrange(const Operation& operation) {
        // remove_all first so no journal or work file from the previous case is carried over.
        fs::remove_all(codex());
        if (operation.before) {
            writeConfig(*operation.before);
        }
        if (operation.remove) {
            // The install a remove needs uses the fixture's hook-free provisioner, so it
            // completes.
            return provisioner.install(paths, kGeneration, kPort, kCapability);
        }
        return std::nullopt;
    }

    void run(CodexMCPConfigProvisioner& with, const Operation& operation,
             const std::optional<CodexMCPConfigReceipt>& receipt) {
        if (operation.remove) {
            // A remove operation always has the receipt that arrange returned.
            with.remove(paths, *receipt);
        } else {
            (void)with.install(paths, kGeneration, kPort, kCapability);
        }
    }

    [[nodiscard]] std::set<std::string> workFiles() const {
        std::set<std::string> names = leftovers();
        // Dropping the journal leaves only temporary and staging files in the set.
        names.erase(ProfilePaths::codexConfigurationTransactionFileName);
        return names;
    }

    static bool isConfigTemp(const std::string& name) {
        return name.starts_with(ProfilePaths::codexConfigurationTemporaryPrefix);
    }
};

// A fault at each step fails the operation with the hook's own error; the next reconcile
// rolls back to the starting bytes and inode (or removes the file the install created).
TEST_F(ConfigTransactionTest, EveryInterruptedStepIsRolledBack) {
    for (const Operation& operation : operations()) {
        // faultSteps lists every hook name the provisioner reports; only those this operation
        // passes are tried.
        for (const std::string_view failing : CodexMCPConfigProvisioner::faultSteps) {
            if (!operation.steps.contains(failing)) {
                continue;
            }
            SCOPED_TRACE(std::string(operation.name) + " failing at " + std::string(failing));
            const auto receipt = arrange(operation);
            const std::optional<std::string> start = readFileIfPresent(config());
            const std::optional<FileId> startId = idOf(config());
            // The hook receives each step name; throwing at one simulates a failure there, and the
            // error must escape unchanged as a runtime_error, not a MorvantaCoreError.
            CodexMCPConfigProvisioner faulty([&](std::string_view step) {
                if (step == failing) {
                    throw std::runtime_error("fault at " + std::string(step));
                }
            });
            // Counting descriptors around the failing call shows none stays open on the throwing
            // path.
            const int descriptors = testing::openDescriptorCount();
            EXPECT_EQ(thrownMessage<std::runtime_error>([&] { run(faulty, operation, receipt); }),
                      "fault at " + std::string(failing));
            EXPECT_EQ(testing::openDescriptorCount(), descriptors);
            if (failing == "beforeSwap") {
                // As for a failed swap: the new content never stays behind.
                const auto files = workFiles();
                EXPECT_FALSE(std::any_of(files.begin(), files.end(), isConfigTemp));
            }
            // From afterJournalPublish on, the journal is on disk, so recovery is left to the next
            // reconcile.
            if (failing != "afterJournalStage") {
                EXPECT_TRUE(fs::exists(journal()));
            }

            // A hook-free provisioner performs the recovery.
            provisioner.reconcile(paths);
            if (operation.remove) {
                // Rolled back to the install, and then reconcile strips the block.
                EXPECT_EQ(readFileIfPresent(config()), operation.before);
            } else {
                EXPECT_EQ(readFileIfPresent(config()), start);
                // Equal inodes show rollback put the original file back, not a copy of its bytes;
                // for the create case both sides are nullopt.
                EXPECT_EQ(idOf(config()), startId);
            }
            EXPECT_FALSE(fs::exists(journal()));
            // Only a temp made before the journal existed stays (nothing records it).
            for (const std::string& name : workFiles()) {
                EXPECT_TRUE(failing == "afterJournalStage" && isConfigTemp(name)) << name;
            }
        }
    }
}

// A recovery interrupted right after it moved the new file aside is finished by the next
// attempt, with the same roll-back.
TEST_F(ConfigTransactionTest, AnInterruptedRecoveryIsCompletedByTheNextOne) {
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        const auto receipt = arrange(operation);
        const std::optional<std::string> start = readFileIfPresent(config());
        const std::optional<FileId> startId = idOf(config());
        // Failing at afterPublish leaves a journal and the new file under the config's name.
        CodexMCPConfigProvisioner failsAfterPublish([](std::string_view step) {
            if (step == "afterPublish") {
                throw std::runtime_error("interrupted");
            }
        });
        EXPECT_ANY_THROW(run(failsAfterPublish, operation, receipt));
        CodexMCPConfigProvisioner failsAfterQuarantine([](std::string_view step) {
            if (step == "afterRecoveryQuarantine") {
                throw std::runtime_error("interrupted recovery");
            }
        });
        // The second fault interrupts reconcile itself after it moved the new file aside, so no
        // config.toml exists at that moment.
        EXPECT_EQ(thrownMessage<std::runtime_error>([&] { failsAfterQuarantine.reconcile(paths); }),
                  "interrupted recovery");
        EXPECT_FALSE(fs::exists(config()));

        // A hook-free reconcile finds the same journal and finishes the roll-back from that
        // half-done state.
        provisioner.reconcile(paths);
        EXPECT_FALSE(fs::exists(journal()));
        EXPECT_EQ(workFiles(), std::set<std::string>{});
        if (operation.remove) {
            EXPECT_EQ(readFileIfPresent(config()), operation.before);
        } else {
            EXPECT_EQ(readFileIfPresent(config()), start);
            EXPECT_EQ(idOf(config()), startId);
        }
    }
}

// Recovery never guesses: when config.toml is neither the old nor the new file, the journal
// stays and every operation refuses until a person repairs the directory.
TEST_F(ConfigTransactionTest, AJournalThatMatchesNeitherSideNeedsManualRecovery) {
    writeConfig("a = 1\n");
    CodexMCPConfigProvisioner failsAfterPublish([](std::string_view step) {
        if (step == "afterPublish") {
            throw std::runtime_error("interrupted");
        }
    });
    EXPECT_ANY_THROW((void)failsAfterPublish.install(paths, kGeneration, kPort, kCapability));
    // Kept to show the refusals never rewrite or delete the journal.
    const std::string journalText = *readFileIfPresent(journal());
    writeConfig("edited = true\n");  // the same inode, other content

    // Two attempts show the refusal is stable: the first changes nothing the second would see.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); }),
                  failure(Detail::manualRecoveryRequired));
    }
    // install also checks for a pending journal and refuses for the same reason.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)provisioner.install(paths, kGeneration, kPort, kCapability); }),
              failure(Detail::manualRecoveryRequired));
    EXPECT_EQ(readFileIfPresent(journal()), journalText);
    EXPECT_EQ(readFileIfPresent(config()), "edited = true\n");
}

TEST_F(ConfigTransactionTest, AJournalThatCannotBeReadIsRefused) {
    // Each text is written as the journal next to an ordinary config. The shape seen here has
    // mode, tempName, generation, originalHash, intendedIdentity with device and inode, and
    // intendedHash, and each case breaks one rule.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not JSON", "{"},
        {"temp outside the provisioner's names",
         R"({"mode":"create","tempName":"config.toml","generation":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",)"
         R"("originalHash":"x","intendedIdentity":{"device":1,"inode":2},"intendedHash":"y"})"},
        {"temp with a slash",
         R"({"mode":"swap","tempName":".morvanta-config-/x","generation":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",)"
         R"("originalHash":"x","intendedIdentity":{"device":1,"inode":2},"intendedHash":"y"})"},
        {"unknown mode",
         R"({"mode":"move","tempName":".morvanta-config-a.tmp","generation":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",)"
         R"("originalHash":"x","intendedIdentity":{"device":1,"inode":2},"intendedHash":"y"})"},
        {"negative inode",
         R"({"mode":"swap","tempName":".morvanta-config-a.tmp","generation":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9",)"
         R"("originalHash":"x","intendedIdentity":{"device":1,"inode":-2},"intendedHash":"y"})"},
    };
    writeConfig("a = 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written directly with mode 0600, so only its content is wrong, not its permissions.
        std::ofstream(journal(), std::ios::binary | std::ios::trunc) << c.text;
        ::chmod(journal().c_str(), 0600);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { provisioner.reconcile(paths); }),
                  failure(Detail::invalidJournal));
        // The journal reconcile cannot read is left exactly as it was for a person to inspect.
        EXPECT_EQ(readFileIfPresent(journal()), c.text);
    }
}

TEST_F(ConfigTransactionTest, FailedWritesLeaveTheConfigAndNoWorkFiles) {
    // Writes and syncs in order: the temp's, then the journal's.
    const struct {
        const char* name;
        // failingWrite and failingSync count the writer's calls from 1; 0 means no call of that
        // kind fails.
        int failingWrite;
        int failingSync;
        std::string_view detail;
    } cases[] = {
        {"config write", 1, 0, Detail::couldNotWriteConfig},
        {"config sync", 0, 1, Detail::couldNotSyncConfig},
        {"journal write", 2, 0, Detail::couldNotWriteJournal},
        {"journal sync", 0, 2, Detail::couldNotSyncJournal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig("a = 1\n");
        const auto id = idOf(config());
        testing::FailingFileWriter writer;
        writer.failingWrite = c.failingWrite;
        writer.failingSync = c.failingSync;
        // nullptr means no step hook; the failing writer replaces the default one.
        CodexMCPConfigProvisioner failing(nullptr, writer);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { (void)failing.install(paths, kGeneration, kPort, kCapability); }),
                  failure(c.detail));
        // Whether the temporary or the journal fails, the config keeps its bytes and inode, and no
        // work file remains.
        EXPECT_EQ(readFileIfPresent(config()), "a = 1\n");
        EXPECT_EQ(idOf(config()), id);
        EXPECT_EQ(leftovers(), std::set<std::string>{});
    }
}

// Another program changes config.toml while the new content is being written: the commit
// notices before it replaces anything, and what the other program wrote stays.
TEST_F(ConfigTransactionTest, AChangeByAnotherProgramDuringTheCommitIsNeverOverwritten) {
    const struct {
        const char* name;
        std::optional<std::string> before;
        std::function<void(const fs::path&)> change;
        std::string_view detail;
    } cases[] = {
        {"content edited in place", "a = 1\n",
         [](const fs::path& file) { std::ofstream(file, std::ios::app) << "b = 2\n"; },
         Detail::configChangedConcurrently},
        {"same content under a new inode", "a = 1\n",
         [](const fs::path& file) {
             // Copying then renaming gives the same bytes under a new inode, so identity is
             // compared, not only content.
             const fs::path aside = file.parent_path() / "aside";
             fs::copy_file(file, aside);
             fs::rename(aside, file);
         },
         Detail::configChangedConcurrently},
        {"created with content", std::nullopt,
         [](const fs::path& file) {
             std::ofstream(file) << "b = 2\n";
             ::chmod(file.c_str(), 0600);
         },
         Detail::configChangedConcurrently},
        {"created empty", std::nullopt,
         [](const fs::path& file) {
             // An empty file created where none existed is reported with its own detail,
             // configCreatedConcurrently.
             std::ofstream{file};
             ::chmod(file.c_str(), 0600);
         },
         Detail::configCreatedConcurrently},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(codex());
        makeCodexHome();
        if (c.before) {
            writeConfig(*c.before);
        }
        SecureFileSystem::TestHooks hooks;
        // Fires for each file SecureFileSystem creates; only the config temporary's name prefix
        // triggers the change, so journal staging files do not.
        hooks.afterFileCreated = [&](int, const std::string& name) {
            if (name.starts_with(ProfilePaths::codexConfigurationTemporaryPrefix)) {
                c.change(config());
            }
        };
        // The hooks stay installed for the lifetime of this scoped object, which is this
        // iteration.
        const SecureFileSystem::ScopedTestHooks installed(hooks);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                      [&] { (void)provisioner.install(paths, kGeneration, kPort, kCapability); }),
                  failure(c.detail));
        // The other program's file survives and carries no managed block, so the new content was
        // never committed.
        EXPECT_NE(readFileIfPresent(config()), std::nullopt);
        EXPECT_EQ(readFileIfPresent(config())->find("MORVANTA"), std::string::npos);
        EXPECT_EQ(leftovers(), std::set<std::string>{});
    }
}

// kill -9 at each point of install and remove: config.toml is always the old or the new text,
// never a mix, and the next reconcile brings back the text from before the operation.
TEST_F(ConfigTransactionTest, AKilledProcessLeavesOldOrNewTextAndReconcileRestoresTheOld) {
    // One kill point per fault step, reached through the step hook, plus two points reached
    // through file creation.
    std::vector<testing::KillPoint> points;
    for (const std::string_view step : CodexMCPConfigProvisioner::faultSteps) {
        points.push_back({std::string(step), {}});
    }
    for (const char* prefix : {ProfilePaths::codexConfigurationTemporaryPrefix,
                               ProfilePaths::codexConfigurationTransactionStagingPrefix}) {
        // These points kill the process as soon as a config temporary or a journal staging file is
        // created, moments that no step name marks.
        testing::KillPoint point{std::string("after creating ") + prefix, {}};
        point.hooks.afterFileCreated = [prefix](int, const std::string& name) {
            if (name.starts_with(prefix)) {
                testing::killSelf();
            }
        };
        points.push_back(std::move(point));
    }

    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        std::vector<testing::KillPoint> reached;
        for (const auto& point : points) {
            // The file-creation points apply to every operation; a step point applies only where
            // the operation passes that step.
            if (operation.steps.contains(point.name) || point.name.starts_with("after creating")) {
                reached.push_back(point);
            }
        }
        // Killing recovery right after its quarantine, once an interrupted commit is there.
        reached.push_back({"afterRecoveryQuarantine", {}});

        // Mutable because a remove needs a fresh install and receipt after each kill.
        std::optional<CodexMCPConfigReceipt> receipt = arrange(operation);
        const std::optional<std::string> oldText = readFileIfPresent(config());
        // The text a completed operation would leave: for remove, the starting file (empty if
        // there was none); for install, the old text plus LF, block, LF.
        const std::string newText = operation.remove ? operation.before.value_or("")
                                                     : oldText.value_or("") + "\n" + block() + "\n";
        // The first callback runs the operation until killSelf ends it; the second checks what
        // that run left on disk.
        testing::forEachKillPoint(
            reached,
            [&](const testing::KillPoint& point) {
                const auto killAt = [&point](std::string_view step) {
                    if (step == point.name) {
                        testing::killSelf();
                    }
                };
                // For the recovery point, an interrupted commit is made first, and then a
                // reconcile is killed right after its quarantine step.
                if (point.name == "afterRecoveryQuarantine") {
                    CodexMCPConfigProvisioner interrupted([](std::string_view step) {
                        if (step == "afterPublish") {
                            throw std::runtime_error("interrupted");
                        }
                    });
                    EXPECT_ANY_THROW(run(interrupted, operation, receipt));
                    CodexMCPConfigProvisioner killed(killAt);
                    killed.reconcile(paths);
                } else {
                    CodexMCPConfigProvisioner killed(killAt);
                    run(killed, operation, receipt);
                }
            },
            [&](const testing::KillPoint& point) {
                const auto text = readFileIfPresent(config());
                // Recovery moves the new file aside before it puts the old one back.
                const bool betweenRecoverySteps = point.name == "afterRecoveryQuarantine" && !text;
                EXPECT_TRUE(text == oldText || text == newText || betweenRecoverySteps)
                    << (text ? *text : std::string("<absent>"));
                // Whatever point was hit, one hook-free reconcile restores the text from before
                // the operation and clears the journal.
                provisioner.reconcile(paths);
                EXPECT_EQ(readFileIfPresent(config()), operation.before);
                EXPECT_FALSE(fs::exists(journal()));
                // Arranged again for the next kill point, which for a remove makes a new install
                // and receipt.
                receipt = arrange(operation);
            });
    }
}

}  // namespace
}  // namespace morvanta
