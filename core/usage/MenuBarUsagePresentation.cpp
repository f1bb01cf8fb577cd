/*
 * Builds the menu-bar text for a set of profiles. Each entry is the profile's name, shortened by
 * the chosen mode, followed by its remaining percent or a dash. CompactMenuPresentation adds
 * entries in order while the joined text fits the character limit, then drops entries from the end
 * until a "+N" marker for the hidden profiles also fits. sharedAccountProfileIDs finds profiles
 * whose snapshots report the same account identifier.
 */
#include "core/usage/MenuBarUsagePresentation.h"

#include <map>

#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

// A middle dot with a space on each side, three characters in all.
constexpr std::string_view kSeparator = " \u00B7 ";
// In full mode a longer name is cut to 19 characters plus an ellipsis, 20 in all.
constexpr std::size_t kFullNameCharacters = 20;

// A character may hold several scalars; it counts as blank only when every one of them is
// whitespace or a line break.
bool isBlankCharacter(std::string_view character) {
    for (std::size_t offset = 0; offset < character.size();) {
        const auto decoded = UnicodeText::decodeScalar(character, offset);
        if (!UnicodeText::isWhitespaceOrLineBreak(decoded.scalar)) {
            return false;
        }
        offset += decoded.length;
    }
    return true;
}

CompactMenuEntry entry(const ProfileMenuUsage& row, MenuBarProfileNameMode mode) {
    // The accessibility label always uses the full name, for example "Work, 45 percent remaining",
    // while the text uses the shortened name, as in "Wo 45%".
    CompactMenuEntry made{row.id, displayName(mode, row.fullName) + " ", row.fullName, row.color,
                          row.fullName + ", "};
    if (const auto percent = row.remainingPercent()) {
        made.text += std::to_string(*percent) + "%";
        made.accessibilityLabel += std::to_string(*percent) + " percent remaining";
    } else {
        made.text += "\u2014";
        made.accessibilityLabel += "usage unavailable";
    }
    return made;
}

}  // namespace

std::string_view title(MenuBarProfileNameMode mode) noexcept {
    switch (mode) {
        case MenuBarProfileNameMode::full:
            return "Full";
        case MenuBarProfileNameMode::oneCharacter:
            return "1 character";
        case MenuBarProfileNameMode::twoCharacters:
            return "2 characters";
    }
    return {};
}

std::string displayName(MenuBarProfileNameMode mode, std::string_view name) {
    // Only leading blank characters are stripped; trailing ones are kept.
    while (!name.empty()) {
        const auto first = UnicodeText::firstCharacter(name);
        if (!isBlankCharacter(first)) {
            break;
        }
        name.remove_prefix(first.size());
    }
    if (name.empty()) {
        // An empty or all-blank name is shown as "?".
        return "?";
    }
    switch (mode) {
        case MenuBarProfileNameMode::full:
            if (UnicodeText::characterCount(name) <= kFullNameCharacters) {
                return std::string(name);
            }
            // For example, a 25-character name becomes its first 19 characters plus an ellipsis.
            return std::string(UnicodeText::leadingCharacters(name, kFullNameCharacters - 1)) +
                   "\u2026";
        case MenuBarProfileNameMode::oneCharacter:
            return std::string(UnicodeText::leadingCharacters(name, 1));
        case MenuBarProfileNameMode::twoCharacters:
            return std::string(UnicodeText::leadingCharacters(name, 2));
    }
    return std::string(name);
}

std::optional<std::int64_t> ProfileMenuUsage::remainingPercent() const {
    const auto& snapshot = availability.snapshot();
    // Without a snapshot there is no percent, and the entry shows a dash.
    return snapshot ? snapshot->canonicalRemainingPercent() : std::nullopt;
}

CompactMenuPresentation::CompactMenuPresentation(const std::vector<ProfileMenuUsage>& profiles,
                                                 MenuBarProfileNameMode mode,
                                                 std::int64_t maximumEntries,
                                                 std::int64_t maximumCharacters) {
    // Everything starts out hidden, so limits below 1 return with no entries and every profile
    // counted as hidden.
    hiddenCount = profiles.size();
    if (maximumEntries < 1 || maximumCharacters < 1) {
        return;
    }
    const auto limit = static_cast<std::size_t>(maximumCharacters);
    // Counted as one text, as it is drawn: a cluster may span an entry and the separator.
    const auto fits = [&](const std::string& title) {
        return UnicodeText::characterCount(title) <= limit;
    };
    const auto joined = [&] {
        std::string title;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                title += kSeparator;
            }
            title += entries[i].text;
        }
        return title;
    };
    // Entries are added greedily in profile order. The first entry that does not fit stops the
    // loop, and no later, shorter entry is tried.
    for (const auto& row : profiles) {
        if (entries.size() == static_cast<std::uint64_t>(maximumEntries)) {
            break;
        }
        auto candidate = entry(row, mode);
        std::string title = joined();
        if (!entries.empty()) {
            title += kSeparator;
        }
        if (!fits(title + candidate.text)) {
            break;
        }
        entries.push_back(std::move(candidate));
    }
    hiddenCount = profiles.size() - entries.size();
    // Makes room for the " · +N" marker. For example, with a 20-character limit, "Work 45% · Home
    // 12%" is 19 characters; adding " · +1" makes 24, so "Home 12%" is dropped. "Work 45% · +2" is
    // 13 characters and fits. If every entry is dropped, all profiles count as hidden.
    while (hiddenCount >= 1 && !entries.empty()) {
        if (fits(joined() + std::string(kSeparator) + "+" + std::to_string(hiddenCount))) {
            break;
        }
        entries.pop_back();
        // N is counted again after each drop, because the dropped profile is now hidden too.
        hiddenCount = profiles.size() - entries.size();
    }
}

std::set<Uuid> sharedAccountProfileIDs(const std::vector<ProfileMenuUsage>& profiles) {
    std::map<std::string, std::vector<Uuid>> groups;
    // Profiles without a snapshot or an account identifier are never grouped.
    for (const auto& row : profiles) {
        const auto& snapshot = row.availability.snapshot();
        if (snapshot && snapshot->accountIdentifier()) {
            groups[*snapshot->accountIdentifier()].push_back(row.id);
        }
    }
    std::set<Uuid> shared;
    for (const auto& [account, ids] : groups) {
        // Only identifiers shared by two or more profiles put their profile IDs into the result.
        if (ids.size() >= 2) {
            shared.insert(ids.begin(), ids.end());
        }
    }
    return shared;
}

}  // namespace morvanta
