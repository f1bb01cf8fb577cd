#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ChangeRecords.h"
#include "core/foundation/Uuid.h"
#include "core/proxy/VLESSConnection.h"
#include "core/proxy/VLESSConnectionFiles.h"
#include "core/proxy/VLESSRealityConfiguration.h"
#include "platform/FileIo.h"

namespace morvanta {

// The result of VLESSConnectionRepository::load: every entry, sorted by name.
struct VLESSConnectionSnapshot {
    std::vector<VLESSConnection> connections;
    // The first load: the records of cut changes it kept without acting on them (one that does
    // not read, one whose list is missing or does not read, one it could not finish), each said
    // as its file name and why.
    std::vector<std::string> keptChangeRecords{};
    bool operator==(const VLESSConnectionSnapshot&) const = default;
};

// The user's library of named VLESS connections, at most 50:
//
//   <base>/ProxyConnections/connections.json          names, identifiers, time stamps
//   <base>/ProxyConnections/Secrets/<lower id>.vless  one link each
//
// A link carries the user id the server admits, so it lives apart from the metadata in
// a private file of its own. Nothing found on disk is trusted: both directories and
// every file must belong to the effective user and be closed to group and others, files
// are read without following links and with a bound, the metadata must have exactly the
// expected shape, and every stored name and link must pass its rule again. Each write
// goes through an exclusive temporary file, fsync and a rename. Nothing is kept in
// memory: every operation reads the files afresh, under one lock per instance.
//
// A create, an edit with a new link and a delete write a change record first (ChangeRecords,
// in ProxyConnections), and remove it once the list they wrote is durable. The first load
// removes the temporary files of cut writes and decides each record by what the list says of
// its connection: the link of a create the list does not name, or of a delete it no longer
// names, goes; an edit whose new link is in place gets its list written. A link that no entry
// and no record names is never removed (it may be a link of a list a user brings back).
class VLESSConnectionRepository {
public:
    static constexpr std::size_t maximumConnections = 50;
    static constexpr std::size_t maximumMetadataBytes = 262144;
    static constexpr std::size_t maximumLinkBytes = 32768;

    // The default base is the effective user's (see ProfilePaths). Touches no file.
    explicit VLESSConnectionRepository(const std::filesystem::path& baseDirectory);
    // With an explicit default base, for a caller (or test) that has its own home.
    VLESSConnectionRepository(const std::filesystem::path& baseDirectory,
                              const std::filesystem::path& defaultBaseDirectory);

    VLESSConnectionRepository(const VLESSConnectionRepository&) = delete;
    VLESSConnectionRepository& operator=(const VLESSConnectionRepository&) = delete;

    [[nodiscard]] const std::filesystem::path& baseDirectory() const noexcept {
        return baseDirectory_;
    }

    // No base or no connections.json: an empty library. Creates nothing but the first load's
    // work on what cut writes left (see above).
    [[nodiscard]] VLESSConnectionSnapshot load() const;
    // `id` is the caller's fresh identifier.
    VLESSConnection create(const Uuid& id, std::string_view name, std::string_view uri);
    // Without `uri` the stored link and its transport stay.
    VLESSConnection update(const Uuid& id, std::string_view name,
                           const std::optional<std::string>& uri);
    // `referencedConnectionIDs`: the connections that profiles still name.
    void deleteConnection(const Uuid& id, const std::set<Uuid>& referencedConnectionIDs);
    // The parsed stored link, for proxy tests and launches.
    [[nodiscard]] VLESSRealityConfiguration configuration(const Uuid& id) const;
    // The stored link text, for the copy-link action.
    [[nodiscard]] std::string savedURI(const Uuid& id) const;

    // --- Replaceable parts ---

    // The clock; every stored time is rounded down to a whole second.
    std::function<std::chrono::system_clock::time_point()> now;
    // Every write and sync of a file goes through this seam (tests make it fail).
    const platform::FileWriter* files = &platform::FileWriter::system();

private:
    struct Storage;
    struct Library;

    enum class MissingDirectories { refuse, create };

    [[nodiscard]] Library loadUnlocked() const;
    // Checks the base (creating it only when it is the default one), then opens
    // ProxyConnections and Secrets as private directories.
    [[nodiscard]] Storage openStorage(MissingDirectories missing) const;
    // With `version`, that of connections.json as read.
    [[nodiscard]] std::vector<VLESSConnection> readEntries(const Storage& storage,
                                                           FileVersion* version = nullptr) const;
    void writeMetadata(const Storage& storage, const std::vector<VLESSConnection>& entries) const;
    static void removeTemporaryFiles(const Storage& storage);
    // Whether nothing is left under `name` (only a regular file of ours is removed).
    static bool removeRegularFile(int directoryFD, const std::string& name);

    // The changes that write a record, and what the first load does about each.
    static constexpr char kCreationChange[] = "connection creation";
    static constexpr char kEditChange[] = "connection edit";
    static constexpr char kDeletionChange[] = "connection deletion";
    [[nodiscard]] std::string recordChange(const Storage& storage, const char* change, const Uuid& id,
                                           const FileVersion& list, nlohmann::json details) const;
    // Makes the links' renames durable before the list names them (throws the storage failure).
    void syncLinks(const Storage& storage) const;
    // Removes a change's record once the list it wrote is durable.
    void finishChange(const Storage& storage, const std::string& record) const;
    // The first load's work; never throws. Returns why each record it kept was kept.
    [[nodiscard]] std::vector<std::string> resolveLeftovers() const;
    // Finishes or undoes the change `record` names, decided by `entries`, the list as read (kept
    // current). Whether the record is done with.
    bool resolve(const Storage& storage, const ChangeRecord& record, std::vector<VLESSConnection>& entries) const;
    [[nodiscard]] std::string savedURIUnlocked(const Uuid& id) const;

    std::filesystem::path baseDirectory_;
    std::filesystem::path defaultBaseDirectory_;
    mutable std::mutex lock_;
    mutable bool leftoversRemoved_ = false;  // guarded by lock_
};

}  // namespace morvanta
