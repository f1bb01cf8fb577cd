#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/foundation/Uuid.h"
#include "core/supervision/ProfileHistoryEvent.h"

namespace morvanta {

// Reads the launch, recovery and activity journals of profiles back as one newest-first
// history. It never writes, never creates anything and never fails as a whole: whatever
// it cannot use (a profile whose directories cannot be opened or listed, a journal that
// is not a private regular file of ours or is too large, a line that gives no event) is
// counted in ignoredEntryCount. Holds only its limits; any thread may call it, and it
// takes no lock (writers append whole lines).
//
// Journals read in a profile's logs directory: "activity.jsonl", "launch-<uuid>.jsonl"
// and "recovery-<uuid>.jsonl" (either UUID case). Other names are skipped without being
// counted and use no file budget.
//
// The activity journal only ever grows, so when it is larger than maximumFileBytes its
// newest maximumFileBytes bytes are read instead of nothing: the first, partial line of
// that window is dropped uncounted, and the events are identified by the byte offset of
// their line ("@" and 20 decimal digits), which stays the same as the file grows. Launch
// and recovery journals over the limit are one ignored entry each.
class ProfileActivityReader {
public:
    ProfileActivityReader(std::int64_t maximumFiles, std::int64_t maximumEvents,
                          std::int64_t maximumFileBytes) noexcept
        : maximumFiles_(maximumFiles),
          maximumEvents_(maximumEvents),
          maximumFileBytes_(maximumFileBytes) {}

    // Journal files one read may open, over all profiles.
    [[nodiscard]] std::int64_t maximumFiles() const noexcept { return maximumFiles_; }
    // Events one read returns (the newest); a negative value returns none.
    [[nodiscard]] std::int64_t maximumEvents() const noexcept { return maximumEvents_; }
    // The largest journal that is read whole.
    [[nodiscard]] std::int64_t maximumFileBytes() const noexcept { return maximumFileBytes_; }

    // Profiles are visited in ascending order of their upper-case UUID text (a repeated
    // identifier once), the names in each logs directory in plain string order, until
    // the file budget is used up. Events are sorted newest first; for the same time the
    // greater `id` (string order) comes first.
    [[nodiscard]] ProfileHistorySnapshot read(const std::vector<Uuid>& profileIDs,
                                              const std::filesystem::path& baseDirectory) const;

    bool operator==(const ProfileActivityReader&) const = default;

private:
    std::int64_t maximumFiles_;
    std::int64_t maximumEvents_;
    std::int64_t maximumFileBytes_;
};

}  // namespace morvanta
