#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/Uuid.h"
#include "platform/FileIo.h"

namespace morvanta {

// One version of a file: what changes whenever a writer renames a new file over it
// (device and inode) and whatever else a rewrite in place would change. Two versions are
// equal only when every field is.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    [[nodiscard]] static FileVersion of(const struct stat& info);
    bool operator==(const FileVersion&) const = default;
};

// What a change of ours that spans several files (a profile's tree and the catalog, a
// connection's link and the list) is about to do, written and synced before it touches
// anything and removed once its commit is durable (or once it failed and told the user so).
// A start that finds one knows that this change began and did not finish; it completes or
// rolls back only what the record names.
struct ChangeRecord {
    // The store's word for the change ("profile creation", "connection edit", ...).
    std::string change;
    // The profile or connection it changes.
    Uuid subject;
    // The store's list (the catalog, the connection list) as the change read it. Kept for the
    // records' format only: the stores decide whether a change committed from what the list
    // says of the subject, since a chmod or a backup tool's move away and back changes the
    // version of a list whose content is the same.
    FileVersion list;
    // Whatever else the store needs to finish or undo it; an object.
    nlohmann::json details = nlohmann::json::object();

    bool operator==(const ChangeRecord&) const = default;
};

// The records of one folder (ProfilePaths::changeRecordFileName). Each is a private file,
// written whole under a temporary name, synced, published by a no-replace rename and made
// durable by a sync of the folder, so a record under its own name is always whole: one that
// does not read is not ours to act on.
class ChangeRecords {
public:
    static constexpr std::size_t maximumBytes = 65536;

    ChangeRecords() = delete;

    // Writes `record` durably into `directoryFD` and returns its file name. Every write and
    // sync goes through `files` (the record's, then the folder's). On failure nothing is left
    // under a record's name and `error(detail)` is thrown.
    static std::string write(int directoryFD, const ChangeRecord& record,
                             const platform::FileWriter& files,
                             const SecureFileSystem::ErrorBuilder& error);

    // Removes the record `name` once its change is done: 0, or the errno of the unlink. A
    // record whose removal is lost in a crash is found again and decided again, so every
    // store's decision must hold for a change already finished.
    static int remove(int directoryFD, const std::string& name) noexcept;

    // A record as found: its content, or why it cannot be read (it is then kept).
    struct Found {
        std::string name;
        std::optional<ChangeRecord> record;
        std::string problem;
    };
    // Every record of the folder, in name order. Also removes the temporaries of records never
    // published, so call it only where no writer of this folder's records can be alive (under
    // the store's lock). Never throws for a record it cannot read.
    static std::vector<Found> find(int directoryFD);

    // The JSON form of a record, and its strict reading (exact keys and types): nullopt and
    // `problem` set when `json` is anything else.
    [[nodiscard]] static nlohmann::json encode(const ChangeRecord& record);
    [[nodiscard]] static std::optional<ChangeRecord> decode(const nlohmann::json& json,
                                                            std::string& problem);
};

}  // namespace morvanta
