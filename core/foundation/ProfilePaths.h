#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/Uuid.h"
#include "platform/UserDirectories.h"

namespace morvanta {

// The fixed places of one profile's private tree under a base directory:
//
//   <base>/Profiles/<id in lower case>/{home,config,cache,user-data,logs}
//
// All members are absolute paths without "." or ".." and without a trailing '/'
// (the JSON form marks the directories). Computing them touches no file.
//
// Every file and folder name of the base directory's tree is spelled here and nowhere
// else; code that walks the tree through descriptors takes the names from here.
struct ProfilePaths {
    // Directly in the base directory.
    static constexpr char profilesDirectoryName[] = "Profiles";
    static constexpr char catalogFileName[] = "profiles.json";
    static constexpr char catalogLockFileName[] = ".profiles.lock";
    static constexpr char instanceLockFileName[] = ".instance.lock";
    // The Codex builds approved on this machine, and the folder whose own base holds the
    // throw-away profiles of compatibility checks (<base>/CompatibilityChecks/Profiles/...).
    static constexpr char compatibilityApprovalFileName[] = "codex-compatibility.json";
    static constexpr char compatibilityChecksDirectoryName[] = "CompatibilityChecks";
    // The folder whose own base holds the one kept test profile of the connection tests
    // (<base>/XrayChecks/Profiles/...).
    static constexpr char xrayChecksDirectoryName[] = "XrayChecks";
    // The connection library: ProxyConnections/connections.json and one link per
    // connection in ProxyConnections/Secrets, "<connection id in lower case>.vless".
    static constexpr char proxyConnectionsDirectoryName[] = "ProxyConnections";
    static constexpr char proxyConnectionSecretsDirectoryName[] = "Secrets";
    static constexpr char proxyConnectionsFileName[] = "connections.json";
    static constexpr char proxyConnectionLinkSuffix[] = ".vless";
    static constexpr char proxyConnectionTemporaryPrefix[] = ".tmp-";
    // The base directory's own name under the user's data directory.
    static constexpr char defaultBaseDirectoryName[] = "Morvanta";
    // Directly in a profile's root, the five children in the order they are created.
    static constexpr char homeDirectoryName[] = "home";
    static constexpr char configDirectoryName[] = "config";
    static constexpr char cacheDirectoryName[] = "cache";
    static constexpr char userDataDirectoryName[] = "user-data";
    static constexpr char logsDirectoryName[] = "logs";
    static constexpr char leaseFileName[] = ".launch.lock";
    // The durable sidecar record, directly in the root (not in logs): its lock, the marker
    // that the profile was initialised for it, and the record's two pages.
    static constexpr char xrayOperationLockFileName[] = ".xray-operation-lock";
    static constexpr char xrayManagedMarkerFileName[] = ".xray-managed-v1";
    static constexpr char xrayStateFileName[] = ".xray-state";
    // In home, and in the Codex home below it.
    static constexpr char codexHomeDirectoryName[] = ".codex";
    static constexpr char codexConfigurationFileName[] = "config.toml";
    // In the Codex home: the journal of an open change of config.toml; while one is made,
    // its staging file, the new content and, during recovery, the quarantined new file,
    // each named <prefix><unique id in lower case><suffix>.
    static constexpr char codexConfigurationTransactionFileName[] =
        ".morvanta-youtrack-config-transaction.json";
    static constexpr char codexConfigurationTransactionStagingPrefix[] = ".morvanta-journal-";
    static constexpr char codexConfigurationTemporaryPrefix[] = ".morvanta-config-";
    static constexpr char codexConfigurationQuarantinePrefix[] = ".morvanta-recovery-";
    static constexpr char codexConfigurationWorkFileSuffix[] = ".tmp";
    // In user-data.
    static constexpr char claudeConfigurationFileName[] = "claude_desktop_config.json";
    // In logs: the activity journal, and one journal per launch and per recovery named
    // <prefix><run id in lower case><suffix>.
    static constexpr char activityJournalFileName[] = "activity.jsonl";
    static constexpr char launchJournalPrefix[] = "launch-";
    static constexpr char recoveryJournalPrefix[] = "recovery-";
    static constexpr char journalSuffix[] = ".jsonl";

    Uuid profileID;
    std::filesystem::path baseDirectory;
    std::filesystem::path profilesDirectory;
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path config;
    std::filesystem::path cache;
    std::filesystem::path userData;
    std::filesystem::path logs;

    ProfilePaths(const Uuid& profileID, const std::filesystem::path& baseDirectory);

    // home/.codex: the Codex configuration home of a Codex profile.
    [[nodiscard]] std::filesystem::path codexHome() const;
    // root/.launch.lock: the durable launch lease.
    [[nodiscard]] std::filesystem::path leaseFile() const;
    // home/.codex/config.toml, user-data/claude_desktop_config.json and the Codex IPC socket
    // home/.codex/ipc/ipc.sock: files the applications themselves keep in the tree.
    [[nodiscard]] std::filesystem::path codexConfigurationFile() const;
    [[nodiscard]] std::filesystem::path claudeConfigurationFile() const;
    [[nodiscard]] std::filesystem::path codexIPCSocket() const;

    // Whether `name` is a profile root's name in Profiles: an identifier in lower case.
    static bool isProfileDirectoryName(std::string_view name);
    // "launch-<run id>.jsonl" and "recovery-<run id>.jsonl", the id in lower case.
    static std::string launchJournalFileName(const Uuid& runID);
    static std::string recoveryJournalFileName(const Uuid& runID);
    // ".deleted-<profile id>-<unique id>", both in lower case: a profile tree moved aside
    // in Profiles/ while its deletion is committed.
    static std::string deletedProfileDirectoryName(const Uuid& profileID, const Uuid& uniqueID);
    // Whether `name` is exactly such a name.
    static bool isDeletedProfileDirectoryName(std::string_view name);
    // ".profiles.<unique id in lower case>.tmp": a catalog being written, in the base directory.
    static std::string temporaryCatalogFileName(const Uuid& uniqueID);
    // Whether `name` is exactly a temporary catalog's name (the id canonical, in lower case).
    static bool isTemporaryCatalogFileName(std::string_view name);
    // ".<name>.<unique id in lower case>.creating": a file or folder being made, in the
    // folder it is published in under `name` once private (SecureFileSystem).
    static std::string temporaryCreationName(const std::string& name, const Uuid& uniqueID);
    // Whether `entry` is exactly such a name, for some non-empty `name`.
    static bool isTemporaryCreationName(std::string_view entry);
    // The `name` such a temporary is published under; none for any other entry.
    static std::optional<std::string_view> publishedNameOfTemporaryCreation(std::string_view entry);
    // ".change-<unique id in lower case>.json": the record of a change of ours that spans
    // several files, while it is under way (ChangeRecords), in the folder of the store it
    // changes (the base for the catalog, ProxyConnections for the connection library), and
    // the same name with ".tmp" after it while the record itself is written.
    static std::string changeRecordFileName(const Uuid& uniqueID);
    static std::string temporaryChangeRecordFileName(const Uuid& uniqueID);
    // Whether `name` is exactly such a name (the id canonical, in lower case).
    static bool isChangeRecordFileName(std::string_view name);
    static bool isTemporaryChangeRecordFileName(std::string_view name);
    // ".codex-compatibility.<unique id in lower case>.tmp": an approval file being
    // written, in the base directory.
    static std::string temporaryCompatibilityApprovalFileName(const Uuid& uniqueID);
    // ".morvanta-journal-<id>.tmp", ".morvanta-config-<id>.tmp" and
    // ".morvanta-recovery-<id>.tmp", the id in lower case: the work files of a change of
    // the Codex config.toml, in the Codex home.
    static std::string codexConfigurationTransactionStagingFileName(const Uuid& uniqueID);
    static std::string codexConfigurationTemporaryFileName(const Uuid& uniqueID);
    static std::string codexConfigurationQuarantineFileName(const Uuid& generation);
    // "<connection id in lower case>.vless": a saved connection's link, in Secrets.
    static std::string proxyConnectionLinkFileName(const Uuid& connectionID);
    // ".tmp-<unique id in upper case>": a connection-library file being written.
    static std::string temporaryProxyConnectionFileName(const Uuid& uniqueID);

    // root/.xray-operation-lock, root/.xray-managed-v1 and root/.xray-state: the durable
    // sidecar record's lock, its marker and its two pages.
    [[nodiscard]] std::filesystem::path xrayOperationLockFile() const;
    [[nodiscard]] std::filesystem::path xrayManagedMarkerFile() const;
    [[nodiscard]] std::filesystem::path xrayStateFile() const;

    // The default base for a home directory: $XDG_DATA_HOME/Morvanta when that variable
    // is an absolute path, else <home>/.local/share/Morvanta.
    static std::filesystem::path defaultBaseDirectory(
        const std::filesystem::path& homeDirectory,
        const std::optional<std::string>& xdgDataHome = std::nullopt);

    // The default base of the effective user, from the given environment, with every
    // symbolic link in the home directory (or in XDG_DATA_HOME) resolved. Absent when no
    // home directory can be found.
    static std::optional<std::filesystem::path> currentUserDefaultBaseDirectory(
        const platform::EnvironmentLookup& environment = platform::processEnvironmentValue);

    bool operator==(const ProfilePaths&) const = default;
};

}  // namespace morvanta

// JSON form: an object with the nine member names as keys; the identifier as its
// upper-case text, each place as a file URL ("file:///...", percent-encoded, directories
// ending in '/'). Decoding reads the nine keys and derives nothing.
template <>
struct nlohmann::adl_serializer<morvanta::ProfilePaths, void> {
    static morvanta::ProfilePaths from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, const morvanta::ProfilePaths& paths);
};
