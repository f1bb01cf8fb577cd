/*
 * Builds a profile history snapshot from each profile's journals in its logs directory: the
 * activity journal, plus launch and recovery journals whose names carry a UUID. read() sorts the
 * requested profiles and drops duplicates. A ProfileScan then walks those profiles, opening each
 * logs directory, listing and sorting its names, and spending one unit of a shared file budget per
 * recognised journal. readJournal loads a file whole, or, for an oversized activity journal, only
 * its newest bytes from a line boundary. parseLine turns each line into a ProfileHistoryEvent or
 * counts it as ignored. Events are finally ordered newest first and cut to the event limit.
 */
#include "core/supervision/ProfileActivityReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/JournalTime.h"
#include "core/supervision/ProfileActivityEvent.h"
#include "platform/DirectoryStream.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using nlohmann::json;
using platform::UniqueFd;

// The journal type decides which time field and epoch a line uses, and whether an oversized file
// may be windowed.
enum class JournalType { activity, launch, recovery };

constexpr std::string_view kActivityName = ProfilePaths::activityJournalFileName;
constexpr std::string_view kJournalSuffix = ProfilePaths::journalSuffix;

// True only for prefix + parseable UUID + suffix. The size test comes first so that the substr
// length cannot underflow when prefix and suffix would overlap.
bool namesJournal(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size() + kJournalSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kJournalSuffix)) {
        return false;
    }
    const auto middle =
        name.substr(prefix.size(), name.size() - prefix.size() - kJournalSuffix.size());
    return Uuid::parse(middle).has_value();
}

// The activity journal is matched by exact name. Names matching none of the three types are
// skipped without being counted as ignored.
std::optional<JournalType> journalType(std::string_view name) {
    if (name == kActivityName) {
        return JournalType::activity;
    }
    if (namesJournal(name, ProfilePaths::launchJournalPrefix)) {
        return JournalType::launch;
    }
    if (namesJournal(name, ProfilePaths::recoveryJournalPrefix)) {
        return JournalType::recovery;
    }
    return std::nullopt;
}

// --- Presentation -----------------------------------------------------------------

std::string_view activitySummary(ProfileActivityKind kind) {
    // Each kind maps to fixed text; a value outside the enumerators falls through to an empty
    // summary.
    switch (kind) {
        case ProfileActivityKind::proxyConnectionAvailable:
            return "Proxy connection available";
        case ProfileActivityKind::proxyConnectionUnavailable:
            return "Proxy connection unavailable";
        case ProfileActivityKind::proxyDisconnected:
            return "Proxy disconnected; profile stopped";
        case ProfileActivityKind::proxyUnavailableWhileRunning:
            return "Proxy unavailable; application kept open";
    }
    return {};
}

// One row per launch-journal event name, giving its history kind and summary.
struct LaunchPresentation {
    std::string_view event;
    ProfileHistoryKind kind;
    // Empty: the summary says how the application ended (exitSummary).
    std::string_view summary;
};

// Every event the supervisor writes has a row, so an ordinary run adds nothing to the
// ignored count. "process_started", "process_exited" and "stop_timed_out" are older
// names that the history still shows.
constexpr LaunchPresentation kLaunchPresentations[] = {
    {"launch_requested", ProfileHistoryKind::launch, "Launch requested"},
    {"stop_requested", ProfileHistoryKind::stop, "Stop requested"},
    {"native_termination_requested", ProfileHistoryKind::stop, "Stop requested"},
    {"launch_failed", ProfileHistoryKind::error, "Launch failed"},
    {"process_started", ProfileHistoryKind::launch, "Application started"},
    {"process_exited", ProfileHistoryKind::stop, {}},
    {"stop_timed_out", ProfileHistoryKind::error, "Stop timed out"},
    {"launched", ProfileHistoryKind::launch, "Application started"},
    {"managed_group_stopped", ProfileHistoryKind::stop, {}},
    {"launch_identity_unverified", ProfileHistoryKind::error, "Launch failed"},
    {"suspended_process_rejected", ProfileHistoryKind::error, "Launch failed"},
    {"launch_identity_not_persisted", ProfileHistoryKind::error, "Launch failed"},
    {"launch_resume_failed", ProfileHistoryKind::error, "Launch failed"},
    {"completion_confirmed", ProfileHistoryKind::stop, "Stop confirmed"},
};

// A linear search in table order. An unknown name gives nullptr, and parseLine then counts the
// line as unusable.
const LaunchPresentation* launchPresentation(std::string_view event) {
    for (const auto& row : kLaunchPresentations) {
        if (row.event == event) {
            return &row;
        }
    }
    return nullptr;
}

// exitCode takes precedence over terminationSignal, and only integer values are used. dump()
// writes them in decimal, so exitCode 3 gives "Application exited with code 3".
std::string exitSummary(const json& line) {
    if (const auto code = line.find("exitCode"); code != line.end() && code->is_number_integer()) {
        return "Application exited with code " + code->dump();
    }
    if (const auto signal = line.find("terminationSignal");
        signal != line.end() && signal->is_number_integer()) {
        return "Application stopped by signal " + signal->dump();
    }
    return "Application stopped";
}

// --- Lines ------------------------------------------------------------------------

const json* member(const json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string_view> stringMember(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    // The view refers to the string held by the json value, so it is valid only while the parsed
    // line lives.
    return std::string_view(value->get_ref<const std::string&>());
}

std::optional<double> numberMember(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    // Both integer and floating JSON numbers are accepted and converted to double.
    return value->get<double>();
}

std::optional<Uuid> runIDOf(const json& object) {
    const auto text = stringMember(object, "runID");
    // A runID that is missing, not a string or not a UUID gives none; the line itself is still
    // used.
    return text ? Uuid::parse(*text) : std::nullopt;
}

// The event of one non-empty line, or none when the line cannot be used. `id` is the
// entry's identifier, already formed.
std::optional<ProfileHistoryEvent> parseLine(std::string_view text, const Uuid& profileID,
                                             JournalType type, std::string id) {
    // With exceptions disabled, malformed JSON yields a discarded value instead of throwing, so a
    // bad line is only counted as unusable.
    const json line = json::parse(text.begin(), text.end(), nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
        return std::nullopt;
    }
    const auto lineProfile = stringMember(line, "profileID");
    // A line whose profileID is missing, unparseable or different is refused, so lines naming
    // another profile contribute nothing.
    if (!lineProfile || Uuid::parse(*lineProfile) != profileID) {
        return std::nullopt;
    }

    ProfileHistoryEvent event;
    event.id = std::move(id);
    event.profileID = profileID;

    // Activity lines carry occurredAt in seconds since 2001. Launch and recovery lines use
    // timestamp or recoveredAt, counted since 1970.
    if (type == JournalType::activity) {
        const auto rawKind = stringMember(line, "kind");
        const auto kind = rawKind ? profileActivityKindFromRaw(*rawKind) : std::nullopt;
        const auto seconds = numberMember(line, "occurredAt");
        const auto time = seconds ? JournalTime::fromSecondsSince2001(*seconds) : std::nullopt;
        if (!kind || !time) {
            return std::nullopt;
        }
        // Activity events return here, before runIDOf, so they never carry a runID.
        event.kind = ProfileHistoryKind::proxy;
        event.occurredAt = *time;
        event.summary = activitySummary(*kind);
        return event;
    }

    const auto name = stringMember(line, "event");
    if (!name) {
        return std::nullopt;
    }
    if (type == JournalType::recovery) {
        const auto seconds = numberMember(line, "recoveredAt");
        const auto time = seconds ? JournalTime::fromSecondsSince1970(*seconds) : std::nullopt;
        // Only this one event name is shown from recovery journals; any other name is counted as
        // unusable.
        if (*name != "stale_lease_recovered" || !time) {
            return std::nullopt;
        }
        event.kind = ProfileHistoryKind::recovery;
        event.occurredAt = *time;
        event.summary = "Stale launch state recovered";
    } else {
        const auto seconds = numberMember(line, "timestamp");
        const auto time = seconds ? JournalTime::fromSecondsSince1970(*seconds) : std::nullopt;
        const LaunchPresentation* presentation = launchPresentation(*name);
        if (presentation == nullptr || !time) {
            return std::nullopt;
        }
        event.kind = presentation->kind;
        event.occurredAt = *time;
        // Rows with an empty summary take their text from the line's exit fields.
        event.summary =
            presentation->summary.empty() ? exitSummary(line) : std::string(presentation->summary);
    }
    event.runID = runIDOf(line);
    return event;
}

// --- Files ------------------------------------------------------------------------

// What was read of one journal: `bytes` begins at file offset `offset`, at the start of
// a line. `windowed` marks the newest part of an activity journal over the size limit.
struct JournalBytes {
    std::string bytes;
    std::uint64_t offset = 0;
    bool windowed = false;
};

bool readExactly(int fd, std::uint64_t offset, std::string& buffer) {
    // A short file means it shrank since it was measured; either way nothing is read.
    return platform::readExactlyAt(fd, offset, buffer) == 0;
}

// Opens and reads one journal relative to the logs directory; none when it is not a
// private regular file of ours, is too large, or cannot be read whole.
std::optional<JournalBytes> readJournal(int logsFD, const std::string& name, JournalType type,
                                        std::int64_t maximumBytes) {
    // O_NONBLOCK: a FIFO under a journal's name must not hang the history; it is then
    // refused as not being a regular file.
    const UniqueFd fd(
        ::openat(logsFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Fails for a missing file, for a symbolic link under O_NOFOLLOW, or for lack of permission;
    // the caller then counts one ignored entry.
    if (!fd) {
        return std::nullopt;
    }
    struct stat status {};
    // The check runs on the open descriptor, so the file checked is the file read. Link count is
    // not part of the check.
    if (SecureFileSystem::findPrivateFileProblem(
            fd.get(), SecureFileSystem::LinkCountRule::notExamined, status) ||
        status.st_size < 0 || maximumBytes < 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const auto limit = static_cast<std::uint64_t>(maximumBytes);

    JournalBytes result;
    // A file within the limit is read whole from offset 0, and its entry ids use line indexes.
    if (size <= limit) {
        result.bytes.resize(size);
        if (!readExactly(fd.get(), 0, result.bytes)) {
            return std::nullopt;
        }
        return result;
    }
    // Launch and recovery journals over the limit are refused entirely.
    if (type != JournalType::activity) {
        return std::nullopt;
    }

    // The newest `limit` bytes, and the byte before them to tell whether the window
    // begins at a line start.
    const std::uint64_t windowStart = size - limit;
    // Since size > limit, windowStart is at least 1. Example: size 1000 and limit 100 give
    // windowStart 900, and 101 bytes are read from 899. If byte 899 is '\n', the window begins a
    // line and firstLine is 1; otherwise the partial first line is skipped.
    std::string bytes(limit + 1, '\0');
    if (!readExactly(fd.get(), windowStart - 1, bytes)) {
        return std::nullopt;
    }
    std::size_t firstLine = 1;
    if (bytes[0] != '\n') {
        const auto lineFeed = bytes.find('\n', 1);
        // With no line feed in the window, firstLine is the buffer size and the result is empty,
        // so a single line longer than the limit yields nothing.
        firstLine = lineFeed == std::string::npos ? bytes.size() : lineFeed + 1;
    }
    result.bytes = bytes.substr(firstLine);
    // The absolute file position of the first kept byte. A line feed at index 10 gives firstLine
    // 11 and offset 899 + 11 = 910. A given line keeps the same offset, and so the same id, as the
    // window moves.
    result.offset = windowStart - 1 + firstLine;
    result.windowed = true;
    return result;
}

// --- Profiles ---------------------------------------------------------------------

// Every name in the directory but "." and ".."; none when it cannot be listed. Reads
// through a descriptor of its own, so the caller's stays open.
std::optional<std::vector<std::string>> listNames(int directoryFD) {
    // Opens "." relative to the given descriptor, so listing reads through its own stream.
    auto stream = platform::DirectoryStream::openAt(directoryFD, ".");
    if (!stream) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (stream->readAllNames(names) != 0) {
        return std::nullopt;
    }
    return names;
}

// Holds the snapshot being filled and the file budget that is shared across all profiles of one
// read call.
class ProfileScan {
public:
    ProfileScan(const ProfileActivityReader& reader, ProfileHistorySnapshot& snapshot)
        : reader_(reader), snapshot_(snapshot), budget_(reader.maximumFiles()) {}

    [[nodiscard]] bool budgetLeft() const noexcept { return budget_ >= 1; }

    void readProfile(const Uuid& profileID, const std::filesystem::path& baseDirectory) {
        ProfileRuntimeDirectoryHandles directories;
        std::optional<std::vector<std::string>> names;
        try {
            // Any exception while opening or listing, such as an unsafe or missing directory,
            // counts the whole profile as one ignored entry.
            directories = SecureFileSystem::openProfileRuntimeDirectories(
                ProfilePaths(profileID, baseDirectory));
            names = listNames(directories.logs.get());
        } catch (const std::exception&) {
            names.reset();
        }
        if (!names) {
            ++snapshot_.ignoredEntryCount;
            return;
        }
        // Sorted names give a fixed file order, so when the budget runs out mid-profile, the same
        // files are read every time.
        std::sort(names->begin(), names->end());
        for (const auto& name : *names) {
            if (budget_ < 1) {
                break;
            }
            const auto type = journalType(name);
            if (!type) {
                continue;
            }
            // The budget is charged before reading, so a recognised journal that cannot be read
            // still uses up one file.
            --budget_;
            readFile(directories.logs.get(), profileID, name, *type);
        }
    }

private:
    void readFile(int logsFD, const Uuid& profileID, const std::string& name, JournalType type) {
        std::vector<ProfileHistoryEvent> events;
        std::int64_t unusable = 0;
        try {
            const auto journal = readJournal(logsFD, name, type, reader_.maximumFileBytes());
            if (!journal) {
                ++snapshot_.ignoredEntryCount;
                return;
            }
            const std::string prefix = profileID.upperString() + ":" + name + ":";
            const std::string_view bytes(journal->bytes);
            std::size_t index = 0;
            std::size_t start = 0;
            while (start < bytes.size()) {
                // A last line without a trailing '\n' ends at bytes.size().
                const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
                // Empty lines are skipped and do not advance the index.
                if (end > start) {
                    std::string id = journal->windowed
                                         ? fmt::format("{}@{:020}", prefix, journal->offset + start)
                                         : fmt::format("{}{}", prefix, index);
                    ++index;
                    if (auto event = parseLine(bytes.substr(start, end - start), profileID, type,
                                               std::move(id))) {
                        events.push_back(std::move(*event));
                    } else {
                        ++unusable;
                    }
                }
                // Moves past the line feed; when end equals the size, the loop stops.
                start = end + 1;
            }
        } catch (const std::exception&) {
            // Out of memory for this file: it counts as one that could not be read.
            ++snapshot_.ignoredEntryCount;
            return;
        }
        // Events and unusable lines are committed only after the whole file was processed. A
        // failure part-way adds one ignored entry and none of the partial events.
        snapshot_.ignoredEntryCount += unusable;
        snapshot_.events.insert(snapshot_.events.end(), std::make_move_iterator(events.begin()),
                                std::make_move_iterator(events.end()));
    }

    const ProfileActivityReader& reader_;
    ProfileHistorySnapshot& snapshot_;
    std::int64_t budget_;
};

}  // namespace

ProfileHistorySnapshot ProfileActivityReader::read(
    const std::vector<Uuid>& profileIDs, const std::filesystem::path& baseDirectory) const {
    ProfileHistorySnapshot snapshot;
    std::vector<std::pair<std::string, Uuid>> profiles;
    profiles.reserve(profileIDs.size());
    for (const auto& id : profileIDs) {
        // Sorting pairs by upper-case text and then removing equal neighbours drops profiles named
        // more than once.
        profiles.emplace_back(id.upperString(), id);
    }
    std::sort(profiles.begin(), profiles.end());
    // A profile named twice would be read twice and give every entry a twin with the
    // same id.
    profiles.erase(std::unique(profiles.begin(), profiles.end()), profiles.end());

    ProfileScan scan(*this, snapshot);
    for (const auto& [text, id] : profiles) {
        // Once the budget is exhausted, the remaining profiles are neither read nor counted as
        // ignored.
        if (!scan.budgetLeft()) {
            break;
        }
        scan.readProfile(id, baseDirectory);
    }

    // Newest first; equal times are ordered by id, descending as text, and stable_sort keeps the
    // order of fully equal entries.
    std::stable_sort(snapshot.events.begin(), snapshot.events.end(),
                     [](const ProfileHistoryEvent& a, const ProfileHistoryEvent& b) {
                         if (a.occurredAt != b.occurredAt) {
                             return a.occurredAt > b.occurredAt;
                         }
                         return a.id > b.id;
                     });
    // A negative maximumEvents_ counts as 0 and clears every event. The cut comes after sorting,
    // so the newest events are the ones kept.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(maximumEvents_, 0));
    if (snapshot.events.size() > keep) {
        snapshot.events.erase(snapshot.events.begin() + static_cast<std::ptrdiff_t>(keep),
                              snapshot.events.end());
    }
    return snapshot;
}

}  // namespace morvanta
