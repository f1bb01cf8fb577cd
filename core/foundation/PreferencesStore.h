#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/foundation/AppLanguage.h"
#include "core/foundation/Subscription.h"
#include "platform/FileIo.h"
#include "platform/UserDirectories.h"

namespace morvanta {

// Bytes stored as such (not as text), so a data value and a text value stay apart.
struct PreferenceData {
    std::string bytes;
    bool operator==(const PreferenceData&) const = default;
};

// The types a preference can hold. Each keeps its type through a write and a read: an
// integer 1 never comes back as true, nor a text "true" as a Boolean.
using PreferenceValue = std::variant<bool, std::int64_t, double, std::string, PreferenceData,
                                     std::chrono::system_clock::time_point>;

// The program's one store of user preferences: a JSON file of our own in which every value
// carries its type,
//
//   {"values": {"doNotDisturbEnabled": {"bool": true}, "morvanta.language": {"string": "ru"}},
//    "version": 1}
//
// with the tags "bool", "integer", "double", "string", "data" (Base64) and "date" (integer
// nanoseconds since 1970 in UTC). A typed read of a value stored with another type gives
// none, so callers fall back to their default. The key names live with their users.
//
// Thread-safe. The file is read once, on first use; a write replaces it (private file,
// synced, renamed over the old one, folder synced) and then tells the key's observers.
// An entry this build cannot read is kept as it is when other keys are written. A file
// that cannot be read at all reads as empty and is moved aside, never overwritten, by the
// first write.
class PreferencesStore final : public LanguagePreferenceReading {
public:
    static constexpr char directoryName[] = "Morvanta";
    static constexpr char fileName[] = "preferences.json";
    static constexpr std::size_t maximumFileBytes = 1'048'576;
    static constexpr std::int64_t formatVersion = 1;

    // $XDG_CONFIG_HOME/Morvanta/preferences.json when that variable is an absolute path,
    // else <home>/.config/Morvanta/preferences.json, with links on the way to the home or
    // the configuration home resolved; none without a home directory.
    [[nodiscard]] static std::optional<std::filesystem::path> defaultFile(
        const platform::EnvironmentLookup& environment = platform::processEnvironmentValue);

    // Touches no file. A missing folder is created (with missing parents, mode 0700) on
    // the first write.
    explicit PreferencesStore(std::filesystem::path file,
                              const platform::FileWriter& writer = platform::FileWriter::system());
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

    // The stored value with its type; none when absent or unreadable.
    [[nodiscard]] std::optional<PreferenceValue> value(std::string_view key) const;

    // The value only when it is stored with type T.
    template <typename T>
    [[nodiscard]] std::optional<T> typedValue(std::string_view key) const {
        const auto stored = value(key);
        if (stored && std::holds_alternative<T>(*stored)) {
            return std::get<T>(*stored);
        }
        return std::nullopt;
    }
    [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const {
        return typedValue<bool>(key);
    }
    [[nodiscard]] std::optional<std::string> stringValue(std::string_view key) const {
        return typedValue<std::string>(key);
    }

    // Stores the value for this run at once and writes the file; false when the file could
    // not be written (lastWriteError() says why). Observers of the key are told either way.
    // A double that is not finite cannot be written: std::invalid_argument.
    bool set(std::string_view key, PreferenceValue value);
    // Removes the key; the same rules as set.
    bool remove(std::string_view key);

    [[nodiscard]] std::optional<std::string> lastWriteError() const;

    // `onChange` runs after each set or remove of `key`, on the writing thread, outside
    // the store's lock.
    [[nodiscard]] Subscription observe(std::string_view key, std::function<void()> onChange);

    // The language preference reads the store like everything else.
    [[nodiscard]] std::optional<std::string> storedLanguage() const override {
        return stringValue(kLanguagePreferenceKey);
    }

private:
    struct Observers;

    void loadLocked() const;
    bool storeLocked(std::string_view key, std::optional<nlohmann::json> entry);
    void writeFileLocked();
    void notify(std::string_view key);

    std::filesystem::path file_;
    const platform::FileWriter& writer_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable bool unreadableFileOnDisk_ = false;
    mutable nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::string> lastWriteError_;
    std::shared_ptr<Observers> observers_;
};

}  // namespace morvanta
