#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/Uuid.h"
#include "platform/FileIo.h"

namespace morvanta {

// Proof of one install: the run generation written into the block and the whole
// config.toml exactly as the install left it.
struct CodexMCPConfigReceipt {
    Uuid generation;
    std::string installedBytes;

    bool operator==(const CodexMCPConfigReceipt&) const = default;
};

// Detail texts of MorvantaCoreError::youTrackMCPConfigurationFailed raised by the
// provisioner. Texts that name a file or a system error are built by appending to the
// prefix given here.
struct CodexMCPConfigDetail {
    // The Codex home.
    static constexpr std::string_view couldNotCreateCodexHome =
        "could not create private .codex directory";
    static constexpr std::string_view couldNotOpenCodexHome =
        "could not open private .codex directory";
    static constexpr std::string_view unsafeCodexHome = "unsafe private .codex directory";
    static constexpr std::string_view couldNotRestoreCodexHomePermissions =
        "could not restore private .codex permissions";
    static constexpr std::string_view couldNotInspectCodexHome =
        "could not inspect private .codex directory";
    // The safe reader.
    static constexpr std::string_view invalidPrivateFileName = "invalid private file name";
    static constexpr std::string_view couldNotInspectPrivateFile = "could not inspect private file";
    static constexpr std::string_view unsafePrivateFile = "unsafe private file";
    static constexpr std::string_view couldNotOpenPrivateFile = "could not open private file";
    static constexpr std::string_view openedPrivateFileFailedValidation =
        "opened private file failed owner/type/mode validation";
    static constexpr std::string_view couldNotReadConfig = "could not read config";
    static constexpr std::string_view configExceedsLimit = "config exceeds 1 MiB";
    static constexpr std::string_view couldNotIdentifyPrivateFile =
        "could not identify private file";
    // The managed block.
    static constexpr std::string_view configNotUtf8 = "config is not UTF-8";
    static constexpr std::string_view invalidManagedMarkers = "invalid managed markers";
    static constexpr std::string_view invalidManagedMarkerOrder = "invalid managed marker order";
    static constexpr std::string_view serverNameCollision = "server name collision";
    static constexpr std::string_view managedConfigWouldExceedLimit =
        "managed config would exceed 1 MiB";
    static constexpr std::string_view managedConfigChangedDuringRun =
        "managed config changed while the run was active";
    // What the caller hands in is checked before it reaches the file.
    static constexpr std::string_view invalidCapability = "invalid gateway capability";
    static constexpr std::string_view invalidPort = "invalid gateway port";
    // The journal.
    static constexpr std::string_view couldNotCreateJournalStaging =
        "could not create config transaction staging";
    static constexpr std::string_view couldNotWriteJournal = "could not write config transaction";
    static constexpr std::string_view couldNotSyncJournal = "could not sync config transaction";
    static constexpr std::string_view journalAlreadyExists = "config transaction already exists";
    static constexpr std::string_view couldNotPublishJournal =
        "could not publish config transaction";
    static constexpr std::string_view couldNotRemoveJournalStaging =
        "could not remove config transaction staging";
    static constexpr std::string_view couldNotFinishJournal = "could not finish config transaction";
    static constexpr std::string_view couldNotInspectJournalStaging =
        "could not inspect config transaction staging";
    static constexpr std::string_view couldNotCleanJournalStaging =
        "could not clean config transaction staging";
    // The commit.
    static constexpr std::string_view configChangedConcurrently = "config changed concurrently";
    static constexpr std::string_view couldNotCreateTemp = "could not create private temp";
    static constexpr std::string_view couldNotWriteConfig = "could not write config";
    static constexpr std::string_view couldNotSyncConfig = "could not sync config";
    static constexpr std::string_view couldNotInspectTemp = "could not inspect config temp";
    static constexpr std::string_view couldNotSwapConfig = "could not atomically swap config";
    static constexpr std::string_view configCreatedConcurrently = "config was created concurrently";
    static constexpr std::string_view couldNotPublishConfig = "could not publish config";
    static constexpr std::string_view couldNotRemoveCreateLink =
        "could not remove config create hardlink";
    static constexpr std::string_view configChangedDuringCommit =
        "config changed during transaction commit";
    static constexpr std::string_view couldNotSyncDirectory = "could not sync config directory";
    static constexpr std::string_view couldNotRemoveTemp = "could not remove config temp";
    // Recovery.
    static constexpr std::string_view invalidJournal = "invalid config transaction journal";
    static constexpr std::string_view couldNotQuarantine =
        "could not quarantine interrupted config transaction";
    static constexpr std::string_view couldNotSyncQuarantine = "could not sync recovery quarantine";
    static constexpr std::string_view manualRecoveryRequired =
        "config transaction requires manual recovery";
    static constexpr std::string_view couldNotRollBackCreate =
        "could not roll back interrupted config create";
    static constexpr std::string_view couldNotRecoverSwap =
        "could not recover interrupted config swap";
    static constexpr std::string_view invalidDisplacedFile =
        "invalid displaced config recovery file";
    static constexpr std::string_view missingDisplacedFile =
        "missing displaced config recovery file";
    static constexpr std::string_view couldNotSyncRecovery = "could not sync config recovery";
};

// Owns one managed block in a profile's Codex config.toml (home/.codex/config.toml): the
// profile's local YouTrack gateway as an MCP server, with the run's capability header.
// The block is added for a run, removed when it ends, and stripped when a crashed run
// left it behind.
//
// Every change of config.toml is a transaction under a journal in .codex, so a crash at
// any point leaves files from which the next operation on the profile rolls the change
// back, or refuses with "config transaction requires manual recovery". A config.toml
// that changed since it was read is never overwritten. The file stays the user's: it is
// edited as text, and the bytes around the block come back exactly.
//
// One instance serves every profile; each public operation holds its lock throughout,
// recovers an open transaction first, and fails with
// MorvantaCoreError::youTrackMCPConfigurationFailed (the one exception: reconcile's look
// at the home directory passes on SecureFileSystem's unsafeProfilePath).
class CodexMCPConfigProvisioner {
public:
    // Called with a step label at each fault point; whatever it throws becomes the
    // operation's error at that step, with files left as a crash there would leave them
    // (except at "beforeSwap", where the temporary file is removed as for a failed swap).
    using FaultHook = std::function<void(std::string_view step)>;
    static constexpr std::array<std::string_view, 7> faultSteps = {
        "afterJournalStage",
        "afterJournalPublish",
        "afterJournal",
        "beforeSwap",
        "afterCreateLink",
        "afterPublish",
        "afterRecoveryQuarantine",
    };

    // The most config.toml may hold; exactly this much is accepted.
    static constexpr std::size_t maximumConfigSize = 1024 * 1024;

    // The process's one instance: its lock is what keeps the runtime's install and remove
    // apart from the lifecycle's reconcile, so every caller should share it.
    static CodexMCPConfigProvisioner& shared();

    CodexMCPConfigProvisioner() = default;
    // Tests only: production instances have no hook and write through the system.
    explicit CodexMCPConfigProvisioner(
        FaultHook fault, const platform::FileWriter& writer = platform::FileWriter::system())
        : fault_(std::move(fault)), writer_(&writer) {}
    CodexMCPConfigProvisioner(const CodexMCPConfigProvisioner&) = delete;
    CodexMCPConfigProvisioner& operator=(const CodexMCPConfigProvisioner&) = delete;

    // Puts the block for run `generation` into the profile's config.toml (creating .codex
    // and the file when missing), replacing any block already there. `capability` must be
    // 64 lower-case hexadecimal digits and `port` from 1 to 65535.
    CodexMCPConfigReceipt install(const ProfilePaths& paths, const Uuid& generation,
                                  std::uint16_t port, const std::string& capability);

    // Takes the block of `receipt` out again, giving back the bytes from before the
    // install. A config.toml that is no longer what the install wrote is left alone and
    // fails with "managed config changed while the run was active".
    void remove(const ProfilePaths& paths, const CodexMCPConfigReceipt& receipt);

    // Strips any managed block, whatever its generation. A missing home or .codex means
    // nothing to do, and nothing is created.
    void reconcile(const ProfilePaths& paths);

    // The eight lines of the block, joined by LF, without a final LF.
    static std::string managedBlock(const Uuid& generation, std::uint16_t port,
                                    const std::string& capability);
    // `data` without its managed block and the LF that install put on each side of it.
    static std::string removingManagedBlock(std::string_view data);

private:
    std::mutex lock_;
    FaultHook fault_;
    const platform::FileWriter* writer_ = &platform::FileWriter::system();
};

}  // namespace morvanta
