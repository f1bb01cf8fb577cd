#include "app/UsagePreferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/PreferenceKeys.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

// The name mode: only the two other raw values select another mode; whatever else is
// stored reads as two characters and stays stored as it was.
TEST(UsagePreferencesTest, NameModeReadsOnlyTheRawValuesOfTheOtherModes) {
    struct Case {
        std::optional<PreferenceValue> stored;
        MenuBarProfileNameMode mode;
    };
    const std::vector<Case> cases = {
        {std::nullopt, MenuBarProfileNameMode::twoCharacters},
        {std::string("full"), MenuBarProfileNameMode::full},
        {std::string("oneCharacter"), MenuBarProfileNameMode::oneCharacter},
        {std::string("twoCharacters"), MenuBarProfileNameMode::twoCharacters},
        {std::string("Full"), MenuBarProfileNameMode::twoCharacters},
        {std::string(""), MenuBarProfileNameMode::twoCharacters},
        {std::int64_t{1}, MenuBarProfileNameMode::twoCharacters},
    };
    for (const Case& c : cases) {
        testing::TempDirectory directory;
        PreferencesStore store(directory.path() / "preferences.json");
        if (c.stored) {
            ASSERT_TRUE(store.set(PreferenceKeys::menuBarProfileNameMode, *c.stored));
        }
        EXPECT_EQ(UsagePreferences::profileNameMode(store), c.mode);
        EXPECT_EQ(store.value(PreferenceKeys::menuBarProfileNameMode), c.stored);
    }
}

// The two switches: absent or of another type give their defaults (reset alerts on, Do
// Not Disturb off); a stored Boolean is read as it is.
TEST(UsagePreferencesTest, SwitchesFallBackToTheirDefaults) {
    struct Case {
        std::optional<PreferenceValue> stored;
        bool resetAlerts;
        bool doNotDisturb;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, false},
        {true, true, true},
        {false, false, false},
        {std::string("true"), true, false},
        {std::int64_t{0}, true, false},
    };
    for (const Case& c : cases) {
        testing::TempDirectory directory;
        PreferencesStore store(directory.path() / "preferences.json");
        if (c.stored) {
            ASSERT_TRUE(store.set(PreferenceKeys::usageResetNotificationsEnabled, *c.stored));
            ASSERT_TRUE(store.set(PreferenceKeys::doNotDisturbEnabled, *c.stored));
        }
        EXPECT_EQ(UsagePreferences::resetNotificationsEnabled(store), c.resetAlerts);
        EXPECT_EQ(UsagePreferences::doNotDisturbEnabled(store), c.doNotDisturb);
    }
}

}  // namespace
}  // namespace morvanta
