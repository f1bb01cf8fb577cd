/*
 * Keeps typed key-value preferences in a private JSON file of the form {"version": n, "values":
 * {key: {tag: value}}}. The file is read lazily on first access under `mutex_`, and values stay as
 * raw JSON until a read decodes them. Each `set` or `remove` changes memory first, then rewrites
 * the whole file through a temporary name and a rename. A failed write becomes `lastWriteError()`
 * text instead of an exception, and a file that could not be read is renamed aside before the
 * first write, never overwritten. Observers are called after every change, outside both locks.
 */
#include "core/foundation/PreferencesStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/Uuid.h"
#include "platform/PathResolution.h"
#include "platform/UniqueFd.h"

namespace morvanta {

// Held through a `shared_ptr` so that a subscription's cancel closure can hold a `weak_ptr` and do
// nothing once the store is gone. The transparent comparator lets `find` take a `string_view`, and
// `nextID` only grows, so ids are never reused.
struct PreferencesStore::Observers {
    std::mutex mutex;
    std::map<std::string, std::map<std::uint64_t, std::function<void()>>, std::less<>> byKey;
    std::uint64_t nextID = 0;
};

namespace {

using nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// Each stored entry is an object with exactly one of these tags as its key, naming the type of its
// value.
constexpr std::string_view kBoolTag = "bool";
constexpr std::string_view kIntegerTag = "integer";
constexpr std::string_view kDoubleTag = "double";
constexpr std::string_view kStringTag = "string";
constexpr std::string_view kDataTag = "data";
constexpr std::string_view kDateTag = "date";

// Every failure of a write becomes one readable text; the store keeps it.
class WriteFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Passed as the error callback for directory and ACL failures, so their detail ends up in the
// unsafe-path case.
MorvantaCoreError pathError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

// Turns a value into its one-key entry, e.g. int64 5 gives {"integer":5}. Bytes are stored as
// Base64 text and a time point as whole nanoseconds since the epoch.
json encode(const PreferenceValue& value) {
    return std::visit(
        [](const auto& stored) -> json {
            using T = std::decay_t<decltype(stored)>;
            json entry = json::object();
            if constexpr (std::is_same_v<T, bool>) {
                entry[std::string(kBoolTag)] = stored;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                entry[std::string(kIntegerTag)] = stored;
            } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(stored)) {
                    // JSON has no form for NaN or infinity. This throw happens in `set` before the
                    // lock is taken, so it reaches the caller, nothing is stored and no observer
                    // runs.
                    throw std::invalid_argument("a preference cannot hold a number that is not finite");
                }
                entry[std::string(kDoubleTag)] = stored;
            } else if constexpr (std::is_same_v<T, std::string>) {
                entry[std::string(kStringTag)] = stored;
            } else if constexpr (std::is_same_v<T, PreferenceData>) {
                entry[std::string(kDataTag)] = Base64::encode(stored.bytes);
            } else {
                entry[std::string(kDateTag)] = static_cast<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(stored.time_since_epoch())
                        .count());
            }
            return entry;
        },
        value);
}

// Non-negative JSON integers may be held as unsigned, so any value above int64 max, e.g.
// 9223372036854775808, gives none; floating-point numbers give none too.
std::optional<std::int64_t> integerOf(const json& number) {
    if (number.is_number_unsigned()) {
        const auto unsignedValue = number.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (number.is_number_integer()) {
        return number.get<std::int64_t>();
    }
    return std::nullopt;
}

// None for an entry of a shape or tag this build does not know.
std::optional<PreferenceValue> decode(const json& entry) {
    // An entry with zero keys or with two or more keys is unknown, not guessed at.
    if (!entry.is_object() || entry.size() != 1) {
        return std::nullopt;
    }
    const auto only = entry.begin();
    const std::string& tag = only.key();
    const json& stored = only.value();
    // A matching tag with the wrong JSON type falls through to none: {"double":3} fails because 3
    // is an integer, and {"integer":1.5} fails `integerOf`.
    if (tag == kBoolTag && stored.is_boolean()) {
        return stored.get<bool>();
    }
    if (tag == kIntegerTag) {
        if (const auto integer = integerOf(stored)) {
            return *integer;
        }
    }
    if (tag == kDoubleTag && stored.is_number_float()) {
        return stored.get<double>();
    }
    if (tag == kStringTag && stored.is_string()) {
        return stored.get<std::string>();
    }
    if (tag == kDataTag && stored.is_string()) {
        if (auto bytes = Base64::decode(stored.get_ref<const std::string&>())) {
            return PreferenceData{std::move(*bytes)};
        }
    }
    if (tag == kDateTag) {
        if (const auto nanoseconds = integerOf(stored)) {
            // The nanosecond count is converted to the clock's own duration; a coarser clock
            // truncates it.
            return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
                std::chrono::nanoseconds(*nanoseconds)));
        }
    }
    return std::nullopt;
}

// Falls back to the standardized text when resolution fails, for instance when the directory does
// not exist yet.
std::string resolvedDirectory(const std::string& path) {
    const std::string standardized = platform::standardizedPath(path);
    return platform::resolvedPath(standardized).value_or(standardized);
}

}  // namespace

// `XDG_CONFIG_HOME` counts only when it is set, non-empty and absolute; otherwise the home
// directory plus ".config" is used. With no home directory there is no default file.
std::optional<std::filesystem::path> PreferencesStore::defaultFile(
    const platform::EnvironmentLookup& environment) {
    // As for the data home: links on the way to the home or the configuration home are
    // the user's own arrangement (a dotfile manager's ~/.config, for instance).
    std::filesystem::path configurationHome;
    const auto configured = environment("XDG_CONFIG_HOME");
    if (configured && !configured->empty() && configured->front() == '/') {
        configurationHome = resolvedDirectory(*configured);
    } else {
        const auto home = platform::userHomeDirectory(environment);
        if (!home) {
            return std::nullopt;
        }
        configurationHome = std::filesystem::path(resolvedDirectory(home->string())) / ".config";
    }
    return configurationHome / directoryName / fileName;
}

// The path is standardized once here, and every later open, rename and temporary name derives from
// it.
PreferencesStore::PreferencesStore(std::filesystem::path file, const platform::FileWriter& writer)
    : file_(platform::standardizedPath(file)),
      writer_(writer),
      observers_(std::make_shared<Observers>()) {}

// A missing key and an entry this build cannot decode both read as none.
std::optional<PreferenceValue> PreferencesStore::value(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    loadLocked();
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return decode(*found);
}

// Encoding happens before the lock, so an encode throw leaves both memory and file unchanged.
// Observers run after the lock is released, even when the write failed, because the value in
// memory has changed.
bool PreferencesStore::set(std::string_view key, PreferenceValue value) {
    json entry = encode(value);
    bool written = false;
    {
        const std::lock_guard lock(mutex_);
        written = storeLocked(key, std::move(entry));
    }
    notify(key);
    return written;
}

bool PreferencesStore::remove(std::string_view key) {
    bool written = false;
    {
        const std::lock_guard lock(mutex_);
        written = storeLocked(key, std::nullopt);
    }
    notify(key);
    return written;
}

std::optional<std::string> PreferencesStore::lastWriteError() const {
    const std::lock_guard lock(mutex_);
    return lastWriteError_;
}

// The returned closure drops only this callback's id. Through the weak pointer, cancelling after
// the store is destroyed does nothing.
Subscription PreferencesStore::observe(std::string_view key, std::function<void()> onChange) {
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(observers_->mutex);
        id = observers_->nextID++;
        observers_->byKey[std::string(key)].emplace(id, std::move(onChange));
    }
    return Subscription([weak = std::weak_ptr<Observers>(observers_), key = std::string(key), id] {
        if (const auto observers = weak.lock()) {
            const std::lock_guard lock(observers->mutex);
            const auto found = observers->byKey.find(key);
            if (found != observers->byKey.end()) {
                found->second.erase(id);
            }
        }
    });
}

// Callbacks are copied under the observers' lock and called after it is released, so a callback
// may subscribe or cancel without deadlock; one cancelled mid-loop may still be called this once.
void PreferencesStore::notify(std::string_view key) {
    std::vector<std::function<void()>> callbacks;
    {
        const std::lock_guard lock(observers_->mutex);
        const auto found = observers_->byKey.find(key);
        if (found == observers_->byKey.end()) {
            return;
        }
        for (const auto& [id, callback] : found->second) {
            callbacks.push_back(callback);
        }
    }
    for (const auto& callback : callbacks) {
        callback();
    }
}

// `loaded_` is set before any check, so a failed load is never retried during this store's life;
// the store starts from an empty set of values and marks the file unreadable. `O_NOFOLLOW` refuses
// a symlink in the file's place, and `O_NONBLOCK` keeps a FIFO there from blocking the open.
void PreferencesStore::loadLocked() const {
    if (loaded_) {
        return;
    }
    loaded_ = true;
    const platform::UniqueFd fd(
        ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // Nothing stored yet reads as empty; anything else there is kept for the user.
        unreadableFileOnDisk_ = errno != ENOENT;
        return;
    }
    struct stat info {};
    const auto problem = SecureFileSystem::findPrivateFileProblem(
        fd.get(), SecureFileSystem::LinkCountRule::notExamined, info);
    // A mode changed by hand is no reason to lose the settings; another owner or kind is.
    if (problem && problem->problem != SecureFileSystem::PrivateFileProblem::wrongMode) {
        unreadableFileOnDisk_ = true;
        return;
    }
    // Reads at most `maximumFileBytes`; a longer file sets `exceeded` and counts as unreadable.
    const platform::BoundedRead read = platform::readBounded(fd.get(), maximumFileBytes);
    if (read.error != 0 || read.exceeded) {
        unreadableFileOnDisk_ = true;
        return;
    }
    try {
        json document = parseJsonRejectingDuplicateKeys(read.bytes);
        // The version must be an integer equal to `formatVersion`; 1.0 written as a float fails
        // `integerOf`, and a duplicate key makes the parse throw.
        if (!document.is_object() || !document.contains("version") ||
            integerOf(document.at("version")) != formatVersion || !document.contains("values") ||
            !document.at("values").is_object()) {
            unreadableFileOnDisk_ = true;
            return;
        }
        // Values stay raw, so entries with unknown tags are written back untouched on the next
        // save.
        values_ = std::move(document.at("values"));
    } catch (const std::exception&) {
        unreadableFileOnDisk_ = true;
    }
}

// Memory changes before the write and is not rolled back on failure, so later reads see the new
// value even when the disk does not have it. The error text prefers the error's string payload
// over its full sentence.
bool PreferencesStore::storeLocked(std::string_view key, std::optional<json> entry) {
    loadLocked();
    if (entry) {
        values_[std::string(key)] = std::move(*entry);
    } else {
        values_.erase(std::string(key));
    }
    try {
        writeFileLocked();
        lastWriteError_.reset();
        return true;
    } catch (const MorvantaCoreError& error) {
        const auto* detail = std::get_if<std::string>(&error.payload());
        lastWriteError_ = "Could not save preferences: " + (detail ? *detail : error.errorDescription());
    } catch (const std::exception& error) {
        lastWriteError_ = std::string("Could not save preferences: ") + error.what();
    }
    return false;
}

// The new file is private before it holds a byte and appears under its name only once it
// is complete and on disk: written under a temporary name, synced, renamed over the old
// one, and the folder synced. A crash leaves the old file or the new one.
void PreferencesStore::writeFileLocked() {
    const std::filesystem::path directory = file_.parent_path();
    const std::string display = file_.string();
    // Creates or checks the folder first; every later step works relative to this one directory
    // descriptor.
    ProfilePreparer(directory).prepareBase(directory);
    const platform::UniqueFd directoryFD =
        SecureFileSystem::openDirectoryFD(directory, std::nullopt, false, true, pathError);
    const std::string name = file_.filename().string();

    if (unreadableFileOnDisk_) {
        // Never overwrite what could not be read: it may be the user's settings from a
        // newer build, or a file they want back.
        const std::string aside = name + ".unreadable-" + Uuid::random().lowerString();
        // The random suffix keeps earlier set-aside files, and renaming without replace never
        // clobbers one. ENOENT means the file is already gone. The flag clears only after success,
        // so a failed rename is tried again on the next write.
        const int error = platform::renameNoReplace(directoryFD.get(), name, directoryFD.get(), aside);
        if (error != 0 && error != ENOENT) {
            throw WriteFailure(SecureFileSystem::systemCallDetail("rename", display, error));
        }
        unreadableFileOnDisk_ = false;
    }

    json document = json::object();
    document["version"] = formatVersion;
    document["values"] = values_;
    const std::string bytes = document.dump(2) + "\n";
    // The cap matches the one used when reading, so a file written here can always be read back.
    if (bytes.size() > maximumFileBytes) {
        throw WriteFailure("the preferences would exceed " + std::to_string(maximumFileBytes) +
                           " bytes");
    }

    // A hidden name with a random part, so it cannot collide with the real file or with another
    // temporary.
    const std::string temporary = "." + name + "." + Uuid::random().lowerString() + ".tmp";
    const auto fail = [&display](const std::string& step, int error) {
        return WriteFailure(SecureFileSystem::systemCallDetail(step, display, error));
    };
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = [&](int error) { throw fail("create", error); },
        .aclClearFailed = pathError,
        .modeFailed = [&](int error) { throw fail("fchmod", error); },
        .rejected = [&](const SecureFileSystem::PrivateFileRejection&) {
            throw WriteFailure("the new file failed its checks: " + display);
        },
        .aclCheckFailed = pathError,
    };
    platform::UniqueFd fd = SecureFileSystem::createPrivateFileInPlace(
        directoryFD.get(), temporary, display, O_WRONLY, errors);
    struct stat created {};
    // The temporary's identity is taken before writing, so cleanup removes it only while that name
    // still refers to this same file.
    const bool identified = ::fstat(fd.get(), &created) == 0;
    try {
        if (const int error = writer_.write(fd.get(), bytes); error != 0) {
            throw fail("write", error);
        }
        if (const int error = writer_.sync(fd.get()); error != 0) {
            throw fail("fsync", error);
        }
        if (::renameat(directoryFD.get(), temporary.c_str(), directoryFD.get(), name.c_str()) != 0) {
            throw fail("rename", errno);
        }
    } catch (...) {
        // Closes the descriptor before the temporary is withdrawn, then rethrows the original
        // error.
        fd.reset();
        if (identified) {
            SecureFileSystem::withdrawIfSameFile(directoryFD.get(), temporary,
                                                 SecureFileSystem::identityOf(created));
        }
        throw;
    }
    // Syncing the folder makes the rename itself durable. A failure here is reported even though
    // the new file is already in place.
    if (const int error = writer_.sync(directoryFD.get()); error != 0) {
        throw fail("directory fsync", error);
    }
}

}  // namespace morvanta
