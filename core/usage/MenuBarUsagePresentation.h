#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/usage/CodexUsage.h"

namespace morvanta {

// How a profile name is shortened in the menu bar. Characters are grapheme clusters.
enum class MenuBarProfileNameMode : std::uint8_t { full, oneCharacter, twoCharacters };

inline constexpr auto kMenuBarProfileNameModeTable = makeEnumTable<MenuBarProfileNameMode>(
    "MenuBarProfileNameMode", {
        {MenuBarProfileNameMode::full, "full"},
        {MenuBarProfileNameMode::oneCharacter, "oneCharacter"},
        {MenuBarProfileNameMode::twoCharacters, "twoCharacters"},
    });
inline constexpr auto kMenuBarProfileNameModeAllCases = kMenuBarProfileNameModeTable.allCases();

// "Full", "1 character", "2 characters".
[[nodiscard]] std::string_view title(MenuBarProfileNameMode mode) noexcept;
// The name without its leading white space, shortened: "full" keeps up to 20 characters
// (else 19 and "…"), the others the first one or two. "?" when nothing is left.
[[nodiscard]] std::string displayName(MenuBarProfileNameMode mode, std::string_view name);

// One profile's row as the application model hands it over.
struct ProfileMenuUsage {
    Uuid id;
    std::string fullName;
    ProfileColorToken color = ProfileColorToken::violet;
    CodexProfileUsageAvailability availability;
    // Whether the profile's application reports usage at all (only Codex does). A running
    // profile of another application is listed too, but its row can only say so.
    bool usageApplies = true;

    // The snapshot's canonical number for an available or stale state.
    [[nodiscard]] std::optional<std::int64_t> remainingPercent() const;

    bool operator==(const ProfileMenuUsage&) const = default;
};

// One entry of the menu-bar title.
struct CompactMenuEntry {
    Uuid id;
    std::string text;  // short name, a space, "37%" or "—"
    std::string fullName;
    ProfileColorToken color = ProfileColorToken::violet;
    std::string accessibilityLabel;

    bool operator==(const CompactMenuEntry&) const = default;
};

// The rows that fit in the menu-bar title, in row order, joined by " · ", and how many
// did not fit (shown as " · +N" after them).
struct CompactMenuPresentation {
    CompactMenuPresentation(const std::vector<ProfileMenuUsage>& profiles,
                            MenuBarProfileNameMode mode, std::int64_t maximumEntries,
                            std::int64_t maximumCharacters);

    std::vector<CompactMenuEntry> entries;
    std::size_t hiddenCount = 0;

    bool operator==(const CompactMenuPresentation&) const = default;
};

// The rows whose snapshots name an account that at least one other row's snapshot names.
[[nodiscard]] std::set<Uuid> sharedAccountProfileIDs(const std::vector<ProfileMenuUsage>& profiles);

}  // namespace morvanta
