#include "app/StandardPreferences.h"

#include <filesystem>

namespace morvanta {

namespace {

// Below a character device no folder can be made, so nothing is ever read or written.
constexpr char kNoHomeFile[] = "/dev/null/Morvanta/preferences.json";

}  // namespace

std::shared_ptr<PreferencesStore> standardPreferences() {
    static const std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(
        PreferencesStore::defaultFile().value_or(std::filesystem::path(kNoHomeFile)));
    return store;
}

}  // namespace morvanta
