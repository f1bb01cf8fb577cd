/*
 * Adds, replaces and removes a marker-delimited server block in a config file inside a codex
 * directory under the home directory, and makes every change of that file through a journaled
 * transaction. install, remove and reconcile each hold the provisioner lock and open the directory
 * by descriptor. They first run recoverJournalIfNeeded, so an interrupted commit is rolled back,
 * then read the file, build new text with removingManagedBlock and managedBlock, and pass it to
 * atomicWrite with the bytes they read as the expected original. atomicWrite stages a temp,
 * publishes a journal by link, swaps or links the temp into place, verifies it and deletes the
 * journal. Recovery reads that journal and restores the starting content and inode.
 */
#include "core/usage/CodexMCPConfigProvisioner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/adapters/SealCryptography.h"
#include "core/foundation/EnumTable.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/UnicodeText.h"
#include "platform/DirectoryStream.h"
#include "platform/UniqueFd.h"

namespace morvanta {

using platform::UniqueFd;
using Detail = CodexMCPConfigDetail;

namespace {

// removingManagedBlock searches for these exact strings, so a block written with any other text
// would no longer be found or removed.
constexpr std::string_view kBeginMarker = "# BEGIN MORVANTA MANAGED YOUTRACK MCP";
constexpr std::string_view kEndMarker = "# END MORVANTA MANAGED YOUTRACK MCP";
// install refuses a file that still holds this table header once the managed block is gone, so the
// file never ends up with two tables of this name.
constexpr std::string_view kServerTable = "[mcp_servers.morvanta_youtrack]";
// One bound serves three places: the size of any file read, the input to removingManagedBlock, and
// the text install would write.
constexpr std::size_t kLimit = CodexMCPConfigProvisioner::maximumConfigSize;
constexpr const char* kCodexHome = ProfilePaths::codexHomeDirectoryName;
constexpr const char* kConfigName = ProfilePaths::codexConfigurationFileName;
constexpr const char* kJournalName = ProfilePaths::codexConfigurationTransactionFileName;

// Every failure in this file leaves as the same error case; only the detail text differs.
[[noreturn]] void fail(std::string_view detail) {
    throw MorvantaCoreError::youTrackMCPConfigurationFailed(std::string(detail));
}

// SecureFileSystem's texts, wrapped in the provisioner's case.
MorvantaCoreError wrapped(std::string detail) {
    return MorvantaCoreError::youTrackMCPConfigurationFailed(std::move(detail));
}

// For the SecureFileSystem operations whose every failure has one text here.
SecureFileSystem::PrivateFileErrors privateFileErrors(std::string_view detail) {
    // thrower ignores whatever arguments SecureFileSystem passes and throws the fixed detail;
    // builder returns the error instead, for the entries that expect an error value.
    const auto thrower = [detail](auto&&...) { fail(detail); };
    const auto builder = [detail](const std::string&) {
        return MorvantaCoreError::youTrackMCPConfigurationFailed(std::string(detail));
    };
    return SecureFileSystem::PrivateFileErrors{
        .createFailed = thrower,
        .aclClearFailed = builder,
        .modeFailed = thrower,
        .rejected = thrower,
        .aclCheckFailed = builder,
    };
}

// Two names refer to the same file when device and inode both match; the journal uses this to
// recognize the original and the new file whatever names they carry.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The journal stores this hex SHA-256 instead of the content, so recovery compares fingerprints
// rather than whole files.
std::string digest(std::string_view bytes) {
    return seal_crypto::lowerHex(seal_crypto::sha256(bytes));
}

// With AT_SYMLINK_NOFOLLOW a symlink counts as present, and any fstatat failure, not only ENOENT,
// reads as absent.
bool exists(int directoryFD, const std::string& name) {
    struct stat info {};
    return ::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// For debris whose removal must not hide the error or result that follows.
void unlinkIgnoringErrors(int directoryFD, const std::string& name) {
    (void)::unlinkat(directoryFD, name.c_str(), 0);
}

// Syncing the directory makes the link, unlink or rename before it durable; a failed sync throws.
void syncDirectory(int directoryFD, std::string_view detail) {
    if (platform::syncFile(directoryFD) != 0) {
        fail(detail);
    }
}

// The file's content, or none when it does not exist. The file is the user's: any mode
// without group or other write, up to `maximumLinkCount` links, at most 1 MiB, checked by
// name before the open and again on the descriptor.
std::optional<std::string> readSafeFileIfPresent(const std::string& name, int directoryFD,
                                                 nlink_t maximumLinkCount) {
    // Only one entry of the open directory may be named; a slash would let openat reach into other
    // directories.
    if (name.empty() || name.find('/') != std::string::npos) {
        fail(Detail::invalidPrivateFileName);
    }
    const SecureFileSystem::UserFileRules rules{.maximumLinkCount = maximumLinkCount,
                                                .maximumSize = kLimit};
    struct stat info {};
    // ENOENT alone means absent; every other stat error throws.
    if (::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        fail(Detail::couldNotInspectPrivateFile);
    }
    // First check, by name, before anything is opened.
    if (SecureFileSystem::userFileProblem(info, rules)) {
        fail(Detail::unsafePrivateFile);
    }
    // O_NONBLOCK: should a FIFO take the name after the check, the open must not hang.
    const UniqueFd fd(
        ::openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        fail(Detail::couldNotOpenPrivateFile);
    }
    // Repeated on the descriptor, because the name may have been replaced between fstatat and
    // openat; only this check covers the bytes actually read.
    if (::fstat(fd.get(), &info) != 0 || SecureFileSystem::userFileProblem(info, rules)) {
        fail(Detail::openedPrivateFileFailedValidation);
    }
    SecureFileSystem::requireNoExtendedACL(fd.get(), name, wrapped);
    // A file larger than kLimit is an error, never a truncated read.
    platform::BoundedRead read = platform::readBounded(fd.get(), kLimit);
    if (read.error != 0) {
        fail(Detail::couldNotReadConfig);
    }
    if (read.exceeded) {
        fail(Detail::configExceedsLimit);
    }
    return std::move(read.bytes);
}

// Absence maps to an empty string, so a missing file and an empty one compare equal here;
// atomicWrite keeps them apart with exists.
std::string readSafeFile(const std::string& name, int directoryFD, nlink_t maximumLinkCount) {
    return readSafeFileIfPresent(name, directoryFD, maximumLinkCount).value_or(std::string());
}

// Also demands a regular file: a directory, FIFO or symlink under the name throws instead of
// yielding an identity.
Identity fileIdentity(const std::string& name, int directoryFD) {
    struct stat info {};
    if (::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        fail(Detail::couldNotIdentifyPrivateFile);
    }
    return identityOf(info);
}

// Opens and checks home/.codex below an open home, tightening the 0755 that tools commonly
// leave to 0700; any other mode is refused, never repaired.
UniqueFd openCodexHomeFD(int homeFD) {
    // O_NOFOLLOW with O_DIRECTORY makes the open fail on a symlink or a non-directory.
    UniqueFd fd(::openat(homeFD, kCodexHome, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        fail(Detail::couldNotOpenCodexHome);
    }
    struct stat info {};
    // Must be a directory owned by the effective user, whatever its mode.
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        fail(Detail::unsafeCodexHome);
    }
    // Only exactly 0755 is tightened; 0750 or 0775, say, skip this and are refused by the 0700
    // test below. The fstat refreshes info so that test sees the new mode.
    if ((info.st_mode & 0777) == 0755) {
        if (platform::setPermissions(fd.get(), 0700) != 0 || platform::syncFile(fd.get()) != 0 ||
            ::fstat(fd.get(), &info) != 0) {
            fail(Detail::couldNotRestoreCodexHomePermissions);
        }
    }
    if ((info.st_mode & 0777) != 0700) {
        fail(Detail::unsafeCodexHome);
    }
    SecureFileSystem::requireNoExtendedACL(fd.get(), kCodexHome, wrapped);
    return fd;
}

UniqueFd openHomeFD(const ProfilePaths& paths) {
    return SecureFileSystem::openDirectoryFD(paths.home, 0700, /*allowExtendedACLForCleanup=*/false,
                                             /*rejectGroupOrOtherWrite=*/false, wrapped);
}

// Checks the home, creates the codex directory if it is missing, then opens it. Only install calls
// this; remove and reconcile never create the directory.
UniqueFd prepareAndOpenCodexHome(const ProfilePaths& paths) {
    SecureFileSystem::requireDirectory(paths.home, 0700, /*allowGroupOrOtherWrite=*/false,
                                       /*allowDenyOnlyACL=*/false, wrapped);
    const UniqueFd home = openHomeFD(paths);
    // Made 0700 without an inherited ACL whatever the umask; an existing one is checked below.
    const auto cannotCreate = [](const std::string&) {
        return MorvantaCoreError::youTrackMCPConfigurationFailed(
            std::string(Detail::couldNotCreateCodexHome));
    };
    (void)SecureFileSystem::createPrivateDirectoryAt(home.get(), kCodexHome, kCodexHome, "mkdir",
                                                     "open directory", cannotCreate);
    return openCodexHomeFD(home.get());
}

// A missing journal counts as removed, so calling this twice is harmless; the directory sync makes
// the removal durable.
void removeJournal(int directoryFD) {
    if (::unlinkat(directoryFD, kJournalName, 0) != 0 && errno != ENOENT) {
        fail(Detail::couldNotFinishJournal);
    }
    syncDirectory(directoryFD, Detail::couldNotSyncDirectory);
}

// A name must be at least as long as prefix and suffix together, so the two can never overlap:
// prefix+suffix with nothing between passes, a shorter name never does.
bool hasPrefixAndSuffix(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix);
}

// A staged journal never became the journal (or already was linked to it), so it is
// debris from an interrupted transaction. Config temps and quarantines stay: recovery
// decides about them from the journal.
void cleanupJournalStaging(int directoryFD) {
    // All names are read before anything is unlinked, so the directory is not changed while it is
    // being listed.
    auto stream = platform::DirectoryStream::openAt(directoryFD, ".");
    if (!stream) {
        fail(Detail::couldNotInspectJournalStaging);
    }
    std::vector<std::string> names;
    if (stream->readAllNames(names) != 0) {
        fail(Detail::couldNotInspectJournalStaging);
    }
    for (const std::string& name : names) {
        if (!hasPrefixAndSuffix(name, ProfilePaths::codexConfigurationTransactionStagingPrefix,
                                ProfilePaths::codexConfigurationWorkFileSuffix) ||
            name.find('/') != std::string::npos) {
            continue;
        }
        if (::unlinkat(directoryFD, name.c_str(), 0) != 0 && errno != ENOENT) {
            fail(Detail::couldNotCleanJournalStaging);
        }
    }
}

// Exactly 64 characters of 0-9 and a-f; uppercase is refused. install writes this unescaped
// between quotes, so quotes, backslashes and newlines can never reach the file.
bool isLowerHexCapability(std::string_view capability) {
    if (capability.size() != 64) {
        return false;
    }
    for (const char c : capability) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// --- The journal ---

struct Journal {
    // create: no config existed and the temp is linked in as config. swap: the temp and config
    // trade names, leaving the original under tempName.
    enum class Mode { create, swap };

    Mode mode = Mode::create;
    // In swap mode this name holds the original file after the exchange, which is where recovery
    // looks for it.
    std::string tempName;
    // Names the quarantine file, so each attempt at recovering one journal finds the same
    // quarantine.
    Uuid generation;
    // Absent in create mode, where no file existed to identify.
    std::optional<Identity> originalIdentity;
    // atomicWrite always sets it, as the digest of the empty string when no file existed; without
    // it isOriginal never matches.
    std::optional<std::string> originalHash;
    // The temp's inode, which config carries once the temp is published.
    Identity intendedIdentity;
    std::string intendedHash;
};

// What a failure inside atomicWrite must leave behind depends on how far it got.
struct Transaction {
    // Once the journal is published the temp must stay, since recovery may need it; the catch in
    // atomicWrite reads this.
    bool journalPublished = false;
    // A fault hook failed: files stay as a crash at that step would leave them.
    bool faultRaised = false;
};

// The text stored in the journal's "mode" field; decodeJournal refuses any other value.
inline constexpr auto kJournalModeTable =
    makeEnumTable<Journal::Mode>("Mode", {
                                             {Journal::Mode::create, "create"},
                                             {Journal::Mode::swap, "swap"},
                                         });

nlohmann::json identityJson(const Identity& identity) {
    return nlohmann::json{{"device", identity.device}, {"inode", identity.inode}};
}

// A signed or non-numeric value throws; decodeJournal turns this and the at() errors into
// invalidJournal.
Identity identityFromJson(const nlohmann::json& json) {
    const auto& device = json.at("device");
    const auto& inode = json.at("inode");
    if (!device.is_number_unsigned() || !inode.is_number_unsigned()) {
        throw std::invalid_argument("identity");
    }
    return {device.get<std::uint64_t>(), inode.get<std::uint64_t>()};
}

std::string encodeJournal(const Journal& journal) {
    nlohmann::json json{
        {"mode", kJournalModeTable.toRaw(journal.mode)},
        {"tempName", journal.tempName},
        {"generation", journal.generation.upperString()},
        {"intendedIdentity", identityJson(journal.intendedIdentity)},
        {"intendedHash", journal.intendedHash},
    };
    // Optional fields are left out rather than written as null, so decoding sees them absent
    // again.
    if (journal.originalIdentity) {
        json["originalIdentity"] = identityJson(*journal.originalIdentity);
    }
    if (journal.originalHash) {
        json["originalHash"] = *journal.originalHash;
    }
    return json.dump();
}

Journal decodeJournal(const std::string& text) {
    try {
        // Duplicate keys are refused so a journal cannot carry two different values for one field.
        const nlohmann::json json = parseJsonRejectingDuplicateKeys(text);
        if (!json.is_object()) {
            fail(Detail::invalidJournal);
        }
        Journal journal;
        const auto mode = kJournalModeTable.fromRaw(json.at("mode").get<std::string>());
        const auto generation = Uuid::parse(json.at("generation").get<std::string>());
        if (!mode || !generation) {
            fail(Detail::invalidJournal);
        }
        journal.mode = *mode;
        journal.generation = *generation;
        journal.tempName = json.at("tempName").get<std::string>();
        if (json.contains("originalIdentity")) {
            journal.originalIdentity = identityFromJson(json.at("originalIdentity"));
        }
        if (json.contains("originalHash")) {
            journal.originalHash = json.at("originalHash").get<std::string>();
        }
        journal.intendedIdentity = identityFromJson(json.at("intendedIdentity"));
        journal.intendedHash = json.at("intendedHash").get<std::string>();
        // Recovery unlinks and renames tempName, so it must be one of the provisioner's temp names
        // inside this directory.
        if (!journal.tempName.starts_with(ProfilePaths::codexConfigurationTemporaryPrefix) ||
            journal.tempName.find('/') != std::string::npos) {
            fail(Detail::invalidJournal);
        }
        return journal;
    } catch (const MorvantaCoreError&) {
        throw;
    } catch (const std::exception&) {
        fail(Detail::invalidJournal);
    }
}

// Whether the file at hand is the one the transaction started from: same content, and
// either both absent or the same inode.
bool isOriginal(const Journal& journal, const std::string& hash, bool present,
                const std::optional<Identity>& identity) {
    // Trace, create mode: originalHash is the digest of "" and originalIdentity is absent; an
    // absent config matches, but a present empty file does not, since it has an identity the
    // journal lacks.
    if (!journal.originalHash || hash != *journal.originalHash) {
        return false;
    }
    if (!present) {
        return !journal.originalIdentity;
    }
    return journal.originalIdentity && identity && *journal.originalIdentity == *identity;
}

// The commit protocol and its recovery, with the provisioner's hook and writer.
class ConfigTransactions {
public:
    // Only references are kept: each operation builds this on its stack under the lock, and the
    // hook and writer must outlive it.
    ConfigTransactions(const CodexMCPConfigProvisioner::FaultHook& fault,
                       const platform::FileWriter& writer)
        : fault_(fault), writer_(writer) {}

    void recoverJournalIfNeeded(int directoryFD) const;
    void atomicWrite(const std::string& data, int directoryFD, const std::string& expected,
                     const Uuid& generation) const;

private:
    void step(std::string_view label, Transaction* transaction) const;
    void writeJournal(const Journal& journal, int directoryFD, Transaction& transaction) const;

    const CodexMCPConfigProvisioner::FaultHook& fault_;
    const platform::FileWriter& writer_;
};

// Without a hook this does nothing. A hook throws to stop at the named point; the stop is then
// marked so atomicWrite leaves files as they are. Recovery passes nullptr and nothing is marked.
void ConfigTransactions::step(std::string_view label, Transaction* transaction) const {
    if (!fault_) {
        return;
    }
    try {
        fault_(label);
    } catch (...) {
        if (transaction != nullptr) {
            transaction->faultRaised = true;
        }
        throw;
    }
}

void ConfigTransactions::writeJournal(const Journal& journal, int directoryFD,
                                      Transaction& transaction) const {
    // Order: stage under a random name, write, sync, link to the journal name, drop the staging
    // name, sync the directory.
    const std::string encoded = encodeJournal(journal);
    const std::string staging =
        ProfilePaths::codexConfigurationTransactionStagingFileName(Uuid::random());
    UniqueFd fd = SecureFileSystem::createPrivateFileInPlace(
        directoryFD, staging, staging, O_WRONLY,
        privateFileErrors(Detail::couldNotCreateJournalStaging));
    // The journal is published whole by a link or not at all; a staging file that fails
    // on the way is taken back.
    const auto failRemovingStaging = [&](std::string_view detail) {
        // Closed before unlinking so no descriptor is left open on a removed file.
        fd.reset();
        unlinkIgnoringErrors(directoryFD, staging);
        fail(detail);
    };
    if (writer_.write(fd.get(), encoded) != 0) {
        failRemovingStaging(Detail::couldNotWriteJournal);
    }
    if (writer_.sync(fd.get()) != 0) {
        failRemovingStaging(Detail::couldNotSyncJournal);
    }
    fd.reset();
    step("afterJournalStage", &transaction);
    // A link, unlike a rename, fails when a journal exists: two transactions can never
    // both hold it.
    if (::linkat(directoryFD, staging.c_str(), directoryFD, kJournalName, 0) != 0) {
        failRemovingStaging(errno == EEXIST ? Detail::journalAlreadyExists
                                            : Detail::couldNotPublishJournal);
    }
    // From here the journal exists; failures below remove only the staging name and leave the
    // linked journal for recovery.
    transaction.journalPublished = true;
    step("afterJournalPublish", &transaction);
    if (::unlinkat(directoryFD, staging.c_str(), 0) != 0) {
        failRemovingStaging(Detail::couldNotRemoveJournalStaging);
    }
    if (platform::syncFile(directoryFD) != 0) {
        failRemovingStaging(Detail::couldNotSyncDirectory);
    }
}

// The caller holds the lock and has already run recovery, so no journal exists yet; expected is
// the content the caller read and built data from.
void ConfigTransactions::atomicWrite(const std::string& data, int directoryFD,
                                     const std::string& expected, const Uuid& generation) const {
    // Tells a missing file from an empty one, which readSafeFile returns alike.
    const bool existed = exists(directoryFD, kConfigName);
    // A link count of 1 is demanded, so a hard-linked config is refused.
    if (readSafeFile(kConfigName, directoryFD, 1) != expected) {
        fail(Detail::configChangedConcurrently);
    }
    Journal journal;
    journal.mode = existed ? Journal::Mode::swap : Journal::Mode::create;
    if (existed) {
        journal.originalIdentity = fileIdentity(kConfigName, directoryFD);
    }
    journal.generation = generation;
    journal.tempName = ProfilePaths::codexConfigurationTemporaryFileName(Uuid::random());
    // Set in create mode too, as the digest of the empty expected content.
    journal.originalHash = digest(expected);
    journal.intendedHash = digest(data);

    const std::string& temp = journal.tempName;
    UniqueFd fd = SecureFileSystem::createPrivateFileInPlace(
        directoryFD, temp, temp, O_WRONLY, privateFileErrors(Detail::couldNotCreateTemp));
    Transaction transaction;
    std::optional<FileIdentity> tempIdentity;
    // Removes the temp only through the identity taken from its descriptor; if that fstat failed,
    // tempIdentity stays empty and the temp is never withdrawn.
    const auto withdrawTemp = [&] {
        if (tempIdentity) {
            SecureFileSystem::withdrawIfSameFile(directoryFD, temp, *tempIdentity);
        }
    };
    try {
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0) {
            tempIdentity = SecureFileSystem::identityOf(info);
        }
        if (writer_.write(fd.get(), data) != 0) {
            fail(Detail::couldNotWriteConfig);
        }
        if (writer_.sync(fd.get()) != 0) {
            fail(Detail::couldNotSyncConfig);
        }
        if (::fstat(fd.get(), &info) != 0) {
            fail(Detail::couldNotInspectTemp);
        }
        fd.reset();
        // After publication config shares this inode, which is how verification and recovery
        // recognize the new file.
        journal.intendedIdentity = identityOf(info);

        // Compared again right before the journal: whatever changed since the first read
        // must not be replaced.
        if (readSafeFile(kConfigName, directoryFD, 1) != expected ||
            (journal.originalIdentity &&
             fileIdentity(kConfigName, directoryFD) != *journal.originalIdentity)) {
            fail(Detail::configChangedConcurrently);
        }
        writeJournal(journal, directoryFD, transaction);
        step("afterJournal", &transaction);

        if (journal.mode == Journal::Mode::swap) {
            try {
                // The journal is already published, so the outer catch would keep the temp; it is
                // withdrawn here, and recovery then finds the original still in place and closes
                // the journal.
                step("beforeSwap", &transaction);
            } catch (...) {
                withdrawTemp();
                throw;
            }
            // renameExchange trades the two names in one step: config becomes the new file and the
            // temp name holds what config was.
            if (const int error =
                    platform::renameExchange(directoryFD, temp, directoryFD, kConfigName);
                error != 0) {
                // The journal stays; recovery finds the original in place and closes it.
                withdrawTemp();
                fail(Detail::couldNotSwapConfig);
            }
            // The displaced file must be the one compared before the swap; otherwise
            // someone replaced it in between and recovery has to sort it out.
            if (readSafeFile(temp, directoryFD, 1) != expected ||
                fileIdentity(temp, directoryFD) != *journal.originalIdentity) {
                fail(Detail::configChangedConcurrently);
            }
        } else {
            // linkat fails with EEXIST if a config appeared since the check; unlike rename it
            // never replaces one.
            if (::linkat(directoryFD, temp.c_str(), directoryFD, kConfigName, 0) != 0) {
                const int error = errno;
                // Nothing was published, so the journal goes; a failure to remove it is swallowed
                // so the link error is reported.
                try {
                    removeJournal(directoryFD);
                } catch (const MorvantaCoreError&) {
                }
                withdrawTemp();
                fail(error == EEXIST ? Detail::configCreatedConcurrently
                                     : Detail::couldNotPublishConfig);
            }
            // Until the next unlink config and temp share one inode with two links, which is why
            // recovery accepts two links in create mode.
            step("afterCreateLink", &transaction);
            if (::unlinkat(directoryFD, temp.c_str(), 0) != 0) {
                fail(Detail::couldNotRemoveCreateLink);
            }
        }
        step("afterPublish", &transaction);

        // A read error counts as unverified rather than escaping with its own detail.
        bool verified = false;
        try {
            verified = readSafeFile(kConfigName, directoryFD, 1) == data &&
                       fileIdentity(kConfigName, directoryFD) == journal.intendedIdentity;
        } catch (const MorvantaCoreError&) {
        }
        if (!verified) {
            fail(Detail::configChangedDuringCommit);
        }
        // The new name is made durable before the journal, the commit marker, is deleted.
        syncDirectory(directoryFD, Detail::couldNotSyncDirectory);
        // The commit point: from here on recovery has nothing to roll back.
        removeJournal(directoryFD);
    } catch (...) {
        // Before the journal exists the temp is the only trace and is withdrawn; after that it may
        // hold the original or be needed by recovery, so it stays. After a hook fault nothing is
        // touched.
        fd.reset();
        if (!transaction.journalPublished && !transaction.faultRaised) {
            withdrawTemp();
        }
        throw;
    }
    // In swap mode the temp name now holds the replaced original, removed here; in create mode it
    // was unlinked already, so nothing happens.
    if (exists(directoryFD, temp)) {
        if (::unlinkat(directoryFD, temp.c_str(), 0) != 0) {
            fail(Detail::couldNotRemoveTemp);
        }
        syncDirectory(directoryFD, Detail::couldNotSyncDirectory);
    }
}

// Rolls an open transaction back to the content and inode it started from, never forward.
void ConfigTransactions::recoverJournalIfNeeded(int directoryFD) const {
    // Runs first so a journal caught mid-publish, still linked to its staging name, is back to one
    // link before it is read below.
    cleanupJournalStaging(directoryFD);
    if (!exists(directoryFD, kJournalName)) {
        return;
    }
    const Journal journal = decodeJournal(readSafeFile(kJournalName, directoryFD, 1));
    const std::string quarantine =
        ProfilePaths::codexConfigurationQuarantineFileName(journal.generation);
    // A created config.toml may still share its inode with the temp.
    const nlink_t links = journal.mode == Journal::Mode::create ? 2 : 1;
    const std::string config = kConfigName;

    // No quarantine yet: the state is judged from config alone.
    if (!exists(directoryFD, quarantine)) {
        const auto content = readSafeFileIfPresent(config, directoryFD, links);
        std::optional<Identity> identity;
        if (content) {
            identity = fileIdentity(config, directoryFD);
        }
        // An absent config hashes as the empty string.
        const std::string hash = digest(content.value_or(std::string()));
        if (content && hash == journal.intendedHash && identity == journal.intendedIdentity) {
            // The new file was published: move it aside, and only then put the old one back,
            // so an interruption in between is finished by the next attempt.
            if (platform::renameNoReplace(directoryFD, config, directoryFD, quarantine) != 0) {
                fail(Detail::couldNotQuarantine);
            }
            syncDirectory(directoryFD, Detail::couldNotSyncQuarantine);
            step("afterRecoveryQuarantine", nullptr);
        } else if (isOriginal(journal, hash, content.has_value(), identity)) {
            unlinkIgnoringErrors(directoryFD, journal.tempName);
            removeJournal(directoryFD);
            return;
        } else {
            // Config is neither the new nor the original file; no automatic choice is made.
            fail(Detail::manualRecoveryRequired);
        }
    }

    // The quarantine either was just made or is left from an earlier, interrupted recovery.
    const std::string quarantined = readSafeFile(quarantine, directoryFD, links);
    const Identity quarantinedIdentity = fileIdentity(quarantine, directoryFD);
    // Not the new file: it is put back under config only if that name is free, and recovery stops.
    if (digest(quarantined) != journal.intendedHash ||
        quarantinedIdentity != journal.intendedIdentity) {
        (void)platform::renameNoReplace(directoryFD, quarantine, directoryFD, config);
        fail(Detail::manualRecoveryRequired);
    }
    // Create mode: there is no original to restore; the new file and the temp name, possibly the
    // same inode, are deleted.
    if (journal.mode == Journal::Mode::create) {
        if (::unlinkat(directoryFD, quarantine.c_str(), 0) != 0) {
            fail(Detail::couldNotRollBackCreate);
        }
        unlinkIgnoringErrors(directoryFD, journal.tempName);
        syncDirectory(directoryFD, Detail::couldNotSyncRecovery);
        removeJournal(directoryFD);
        return;
    }
    // After the exchange the original sits under the temp name.
    if (exists(directoryFD, journal.tempName)) {
        const std::string displaced = readSafeFile(journal.tempName, directoryFD, 1);
        const Identity displacedIdentity = fileIdentity(journal.tempName, directoryFD);
        if (!journal.originalHash || digest(displaced) != *journal.originalHash ||
            !journal.originalIdentity || displacedIdentity != *journal.originalIdentity) {
            fail(Detail::invalidDisplacedFile);
        }
        // Fails if config exists, so nothing present is overwritten.
        if (platform::renameNoReplace(directoryFD, journal.tempName, directoryFD, config) != 0) {
            fail(Detail::couldNotRecoverSwap);
        }
        unlinkIgnoringErrors(directoryFD, quarantine);
        syncDirectory(directoryFD, Detail::couldNotSyncRecovery);
        removeJournal(directoryFD);
        return;
    }
    // The starting file is already back under its name.
    const auto content = readSafeFileIfPresent(config, directoryFD, 1);
    std::optional<Identity> identity;
    if (content) {
        identity = fileIdentity(config, directoryFD);
    }
    if (!isOriginal(journal, digest(content.value_or(std::string())), content.has_value(),
                    identity)) {
        fail(Detail::missingDisplacedFile);
    }
    unlinkIgnoringErrors(directoryFD, quarantine);
    removeJournal(directoryFD);
}

}  // namespace

// --- The block ---

std::string CodexMCPConfigProvisioner::managedBlock(const Uuid& generation, std::uint16_t port,
                                                    const std::string& capability) {
    std::string block;
    block.append(kBeginMarker).append("\n");
    block.append("# generation = ").append(generation.lowerString()).append("\n");
    block.append(kServerTable).append("\n");
    block.append("url = \"http://127.0.0.1:").append(std::to_string(port)).append("/mcp\"\n");
    block.append("http_headers = { \"X-Morvanta-Capability\" = \"")
        .append(capability)
        .append("\" }\n");
    block.append("required = true\n");
    block.append("default_tools_approval_mode = \"writes\"\n");
    block.append(kEndMarker);
    return block;
}

// No block returns the input unchanged, one block is cut out, and any other marker layout throws.
std::string CodexMCPConfigProvisioner::removingManagedBlock(std::string_view data) {
    if (data.size() > kLimit) {
        fail(Detail::configExceedsLimit);
    }
    if (!UnicodeText::isValidUtf8(data)) {
        fail(Detail::configNotUtf8);
    }
    const auto occurrences = [data](std::string_view marker) {
        std::vector<std::size_t> found;
        // The search resumes past each match, so overlapping matches are not counted.
        for (std::size_t at = data.find(marker); at != std::string_view::npos;
             at = data.find(marker, at + marker.size())) {
            found.push_back(at);
        }
        return found;
    };
    const std::vector<std::size_t> begins = occurrences(kBeginMarker);
    const std::vector<std::size_t> ends = occurrences(kEndMarker);
    // One begin without an end fails, and so do two complete blocks.
    if (begins.size() != ends.size() || begins.size() > 1) {
        fail(Detail::invalidManagedMarkers);
    }
    if (begins.empty()) {
        return std::string(data);
    }
    // With one of each, an end before the begin is refused.
    if (begins.front() >= ends.front()) {
        fail(Detail::invalidManagedMarkerOrder);
    }
    // Only the LF that install put on each side goes, byte by byte: a CR before it stays,
    // so content that ended in a lone CR comes back as it was.
    std::size_t start = begins.front();
    // Trace: install turns "x" into "x\n<block>\n"; start steps back over the first LF and end
    // passes the second, leaving "x". From "x\r" install gives "x\r\n<block>\n", which returns
    // "x\r".
    if (start > 0 && data[start - 1] == '\n') {
        --start;
    }
    std::size_t end = ends.front() + kEndMarker.size();
    if (end < data.size() && data[end] == '\n') {
        ++end;
    }
    std::string rest(data.substr(0, start));
    rest.append(data.substr(end));
    return rest;
}

// --- The operations ---

CodexMCPConfigProvisioner& CodexMCPConfigProvisioner::shared() {
    // One instance per process; its lock_ keeps callers on different threads from overlapping.
    static CodexMCPConfigProvisioner instance;
    return instance;
}

CodexMCPConfigReceipt CodexMCPConfigProvisioner::install(const ProfilePaths& paths,
                                                         const Uuid& generation, std::uint16_t port,
                                                         const std::string& capability) {
    // Written into the file without escaping, so nothing else may get that far.
    if (!isLowerHexCapability(capability)) {
        fail(Detail::invalidCapability);
    }
    // Port 0 would write an address no server listens on, so it is refused.
    if (port == 0) {
        fail(Detail::invalidPort);
    }
    // The lock covers recovery, read and write together.
    const std::lock_guard guard(lock_);
    const ConfigTransactions transactions(fault_, *writer_);
    const UniqueFd directory = prepareAndOpenCodexHome(paths);
    // Recovery first, so the bytes read next are a settled file.
    transactions.recoverJournalIfNeeded(directory.get());
    const std::string existing = readSafeFile(kConfigName, directory.get(), 1);
    // An earlier block is replaced rather than a second one added.
    std::string updated = removingManagedBlock(existing);
    if (updated.find(kServerTable) != std::string::npos) {
        fail(Detail::serverNameCollision);
    }
    // Example: an empty or missing file becomes "\n<block>\n".
    updated.append("\n").append(managedBlock(generation, port, capability)).append("\n");
    if (updated.size() > kLimit) {
        fail(Detail::managedConfigWouldExceedLimit);
    }
    // existing is the expected original; if the file changed since it was read, atomicWrite
    // refuses.
    transactions.atomicWrite(updated, directory.get(), existing, generation);
    // The receipt keeps the exact bytes written; remove compares the file against them.
    return CodexMCPConfigReceipt{generation, std::move(updated)};
}

void CodexMCPConfigProvisioner::remove(const ProfilePaths& paths,
                                       const CodexMCPConfigReceipt& receipt) {
    // Unlike install, nothing is created: a missing home or codex directory throws.
    const std::lock_guard guard(lock_);
    const ConfigTransactions transactions(fault_, *writer_);
    const UniqueFd directory = [&] {
        const UniqueFd home = openHomeFD(paths);
        return openCodexHomeFD(home.get());
    }();
    transactions.recoverJournalIfNeeded(directory.get());
    const std::string current = readSafeFile(kConfigName, directory.get(), 1);
    if (current != receipt.installedBytes) {
        // The user's edit wins; reconcile strips the block later if its markers survive.
        fail(Detail::managedConfigChangedDuringRun);
    }
    // The receipt's generation names the quarantine should this write need recovery.
    transactions.atomicWrite(removingManagedBlock(current), directory.get(), current,
                             receipt.generation);
}

// Quietly does nothing when the home or codex directory is missing; otherwise strips any block
// left behind.
void CodexMCPConfigProvisioner::reconcile(const ProfilePaths& paths) {
    const std::lock_guard guard(lock_);
    const ConfigTransactions transactions(fault_, *writer_);
    if (!SecureFileSystem::metadata(paths.home)) {
        return;
    }
    const UniqueFd home = openHomeFD(paths);
    struct stat info {};
    // Only ENOENT means there is nothing to reconcile; other errors throw.
    if (::fstatat(home.get(), kCodexHome, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail(Detail::couldNotInspectCodexHome);
    }
    const UniqueFd directory = openCodexHomeFD(home.get());
    transactions.recoverJournalIfNeeded(directory.get());
    const std::string existing = readSafeFile(kConfigName, directory.get(), 1);
    const std::string rest = removingManagedBlock(existing);
    // Writes only when a block was actually removed, under a fresh generation.
    if (rest != existing) {
        transactions.atomicWrite(rest, directory.get(), existing, Uuid::random());
    }
}

}  // namespace morvanta
