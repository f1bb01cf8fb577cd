/*
 * Decides what the tray label and the usage popover show, as plain values the views draw.
 * menuBarLabel reads the stored name mode and lets CompactMenuPresentation pick and shorten the
 * visible entries. It then adds initials and a spoken usage part to each entry; spokenLabel and
 * menuBarToolTip render these in a language. The popover helpers map a profile to a status, a card
 * message, bucket titles, a window length and a token text, and render turns counted phrases into
 * words.
 */
#include "app/presentation/MenuBarPresentation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "app/UsagePreferences.h"

namespace morvanta {

MenuBarLabelPresentation menuBarLabel(const std::vector<ProfileMenuUsage>& profiles,
                                      const std::optional<std::string>& storedNameMode) {
    // The tests show that an absent, unknown or differently cased stored value selects two
    // characters.
    const MenuBarProfileNameMode mode = UsagePreferences::interpretProfileNameMode(storedNameMode);
    const CompactMenuPresentation compact(profiles, mode, MenuBarLabelPresentation::maximumEntries,
                                          MenuBarLabelPresentation::maximumCharacters);
    // A square icon holds at most two characters, so the full-name mode draws two initials while
    // the entry text keeps the whole name.
    const MenuBarProfileNameMode initialsMode =
        mode == MenuBarProfileNameMode::oneCharacter ? mode : MenuBarProfileNameMode::twoCharacters;
    MenuBarLabelPresentation label;
    label.hiddenCount = compact.hiddenCount;
    // Entries keep the order and count that CompactMenuPresentation chose; hiddenCount covers the
    // profiles it left out.
    for (const CompactMenuEntry& entry : compact.entries) {
        // The spoken percent comes from the row itself, so a shortened text never hides it.
        const auto row = std::find_if(profiles.begin(), profiles.end(),
                                      [&](const ProfileMenuUsage& profile) { return profile.id == entry.id; });
        // An entry whose row is not found, or whose row has no percent, is spoken as "usage
        // unavailable".
        const std::optional<std::int64_t> percent =
            row != profiles.end() ? row->remainingPercent() : std::nullopt;
        label.entries.push_back(
            {entry.id, entry.text, entry.fullName, displayName(initialsMode, entry.fullName), entry.color,
             percent ? AppLocalizedString("{0} percent remaining", {std::to_string(*percent)})
                     : AppLocalizedString("usage unavailable")});
    }
    return label;
}

std::string spokenLabel(const MenuBarLabelEntry& entry, AppLanguage language) {
    return entry.fullName + ", " + AppLocalization::text(entry.usage, language);
}

// Trace: two entries A and B plus one hidden profile give "A · B · +1", then A's spoken text, B's,
// and "1 more running profiles", each on a new line.
std::string menuBarToolTip(const MenuBarLabelPresentation& label, AppLanguage language) {
    if (label.entries.empty()) {
        return AppLocalization::format(MenuBarLabelPresentation::emptySpokenLabel, {}, language);
    }
    std::string summary;
    std::string spoken;
    for (const MenuBarLabelEntry& entry : label.entries) {
        // The middle-dot separator goes only between items, never before the first.
        summary += (summary.empty() ? "" : " \u00B7 ") + entry.text;
        spoken += "\n" + spokenLabel(entry, language);
    }
    if (label.hiddenCount > 0) {
        summary += " \u00B7 " + label.hiddenText();
        spoken += "\n" + AppLocalization::text(label.hiddenSpokenLabel(), language);
    }
    return summary + spoken;
}

int usageListHeight(std::size_t profiles) noexcept {
    // Zero profiles still counts as one card. Two cards give 380; three would give 570 and are
    // capped at 440.
    return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(profiles, 1) * 190, 440));
}

UsageStatusPresentation usageStatus(const ProfileMenuUsage& profile) noexcept {
    // Checked before availability, because a profile without usage can still carry any
    // availability, even a live snapshot.
    if (!profile.usageApplies) {
        return {"Not applicable", "minus.circle", "secondary"};
    }
    switch (profile.availability.kind()) {
        case CodexProfileUsageAvailability::Kind::available:
            return {"Live", "checkmark.circle.fill", "green"};
        case CodexProfileUsageAvailability::Kind::stale:
            return {"Stale", "clock.fill", "orange"};
        case CodexProfileUsageAvailability::Kind::unavailable:
            break;
    }
    // The unavailable kind breaks out of the switch to this return, as does any value outside the
    // listed kinds.
    return {"Unavailable", "exclamationmark.circle.fill", "secondary"};
}

const char* unavailableReasonMessage(CodexUsageUnavailableReason reason) noexcept {
    switch (reason) {
        case CodexUsageUnavailableReason::authenticationRequired:
            return "Sign in inside this profile to load Codex usage.";
        case CodexUsageUnavailableReason::unsupportedProtocol:
            return "This Codex version does not expose compatible usage data.";
        case CodexUsageUnavailableReason::invalidResponse:
            return "Codex returned usage data Morvanta could not validate.";
        case CodexUsageUnavailableReason::connectionFailed:
            return "Morvanta could not connect to this profile's Codex service.";
        case CodexUsageUnavailableReason::routeUnverified:
            break;
    }
    // routeUnverified and any value not listed above share this message.
    return "The active profile's proxy route could not be verified. No direct connection was attempted.";
}

std::optional<std::string_view> usageCardMessage(const ProfileMenuUsage& profile) noexcept {
    // For a profile without usage this message is returned regardless of any reason its
    // availability holds.
    if (!profile.usageApplies) {
        return "Usage is shown for Codex profiles only.";
    }
    if (const auto reason = profile.availability.reason()) {
        return unavailableReasonMessage(*reason);
    }
    return std::nullopt;
}

std::string bucketTitle(const CodexRateLimitBucket& bucket) {
    if (bucket.name) {
        return *bucket.name;
    }
    // Without a name, the id is title-cased one code point at a time. The first character at the
    // start or after a space, tab, newline or return is uppercased, and all others are lowercased.
    // A hyphen does not start a word, so "gpt-5 HIGH\ttier" gives "Gpt-5 High\tTier".
    const std::string& id = bucket.id;
    std::string title;
    title.reserve(id.size());
    bool wordStart = true;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(id.size());
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 character = 0;
        // U8_NEXT advances offset past one sequence and sets character negative when the bytes are
        // not valid UTF-8.
        U8_NEXT(id.data(), offset, length, character);
        if (character < 0) {
            // Not UTF-8: the bytes stay as they are.
            title.append(id, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
            wordStart = false;
            continue;
        }
        const bool separator = character == ' ' || character == '\t' || character == '\n' || character == '\r';
        // ICU's u_toupper and u_tolower apply simple one-to-one mappings, so a character never
        // grows into several.
        const UChar32 changed = separator ? character : (wordStart ? u_toupper(character) : u_tolower(character));
        char encoded[U8_MAX_LENGTH];
        std::int32_t written = 0;
        UBool unencodable = false;
        // The buffer is sized for the longest UTF-8 sequence, so one code point always fits.
        U8_APPEND(encoded, written, U8_MAX_LENGTH, changed, unencodable);
        if (unencodable) {
            continue;  // a case mapping never leaves the Unicode range
        }
        title.append(encoded, static_cast<std::size_t>(written));
        wordStart = separator;
    }
    return title;
}

CountedPhrase windowDuration(std::int64_t minutes) noexcept {
    using Kind = AppLocalization::CountKind;
    // The largest unit is tried first: 1440 gives 1 day, not 24 hours. 90 is not a multiple of 60
    // and stays 90 minutes. 0 is a multiple of both and gives 0 days.
    if (minutes % 1440 == 0) {
        return {Kind::days, minutes / 1440};
    }
    if (minutes % 60 == 0) {
        return {Kind::hours, minutes / 60};
    }
    return {Kind::minutes, minutes};
}

ThreadContextText threadContextText(const CodexThreadContextUsage& context) noexcept {
    // With a window, the total becomes the plain number and the window is the counted phrase.
    // Without one, the total itself is counted. So 1200 with 200000 reads "1200 / 200000 tokens".
    if (const auto window = context.modelContextWindow()) {
        return {context.totalTokens(), {AppLocalization::CountKind::tokens, *window}};
    }
    return {std::nullopt, {AppLocalization::CountKind::tokens, context.totalTokens()}};
}

std::string render(const CountedPhrase& phrase, AppLanguage language) {
    return AppLocalization::count(phrase.value, phrase.kind, language);
}

std::string render(const ThreadContextText& text, AppLanguage language) {
    std::string phrase = render(text.tokens, language);
    // The plain total comes from std::to_string, so it is never localized or grouped.
    return text.plainTotal ? std::to_string(*text.plainTotal) + " / " + phrase : phrase;
}

}  // namespace morvanta
