#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/AppLanguage.h"
#include "core/foundation/AppLocalization.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/usage/MenuBarUsagePresentation.h"

// What the menu-bar label (the tray) and its usage popover show, decided here and drawn by
// the views. Texts are keys with arguments, rendered by the views in the current language;
// user data (profile names) stays as it is.

namespace morvanta {

// ---- The label ----

struct MenuBarLabelEntry {
    Uuid id;
    std::string text;  // the shortened name and the remaining percent
    std::string fullName;
    // What a square tray icon has room for: the name's first character in the one-character
    // mode, else its first two.
    std::string initials;
    ProfileColorToken color = ProfileColorToken::violet;
    // Spoken after the full name and ", ": "{0} percent remaining" or "usage unavailable".
    AppLocalizedString usage;

    bool operator==(const MenuBarLabelEntry&) const = default;
};

struct MenuBarLabelPresentation {
    static constexpr const char* emptySymbol = "chart.bar.xaxis";
    static constexpr const char* emptySpokenLabel = "Morvanta, no running profiles";
    static constexpr std::int64_t maximumEntries = 4;
    static constexpr std::int64_t maximumCharacters = 48;

    // Empty: the chart symbol alone, spoken emptySpokenLabel.
    std::vector<MenuBarLabelEntry> entries;
    std::size_t hiddenCount = 0;

    // "+N" (a figure, not a translated text).
    [[nodiscard]] std::string hiddenText() const { return "+" + std::to_string(hiddenCount); }
    [[nodiscard]] AppLocalizedString hiddenSpokenLabel() const {
        return {"{0} more running profiles", {std::to_string(hiddenCount)}};
    }

    bool operator==(const MenuBarLabelPresentation&) const = default;
};

// The label for the model's menu-bar rows and the stored name mode, which is read as it is
// at every call and never written (an unknown value selects two characters).
[[nodiscard]] MenuBarLabelPresentation menuBarLabel(const std::vector<ProfileMenuUsage>& profiles,
                                                    const std::optional<std::string>& storedNameMode);

// One entry's spoken text in `language`: the full name, ", " and the usage part.
[[nodiscard]] std::string spokenLabel(const MenuBarLabelEntry& entry, AppLanguage language);
// The tray's tooltip: the entries' texts joined by " · " (with "+N"), then each spoken text
// on a line of its own; the empty label's spoken text alone.
[[nodiscard]] std::string menuBarToolTip(const MenuBarLabelPresentation& label, AppLanguage language);

// ---- The popover ----

// The card list's fixed height in points: 190 per card, at least one, at most 440.
[[nodiscard]] int usageListHeight(std::size_t profiles) noexcept;

struct UsageStatusPresentation {
    std::string_view text;
    std::string_view symbol;
    std::string_view color;  // "green", "orange" or "secondary"

    bool operator==(const UsageStatusPresentation&) const = default;
};
// A card's status: its usage's availability, or "Not applicable" for a profile of an
// application without usage, whose availability says nothing about it.
[[nodiscard]] UsageStatusPresentation usageStatus(const ProfileMenuUsage& profile) noexcept;

// Why a profile shows no usage, as the card says it.
[[nodiscard]] const char* unavailableReasonMessage(CodexUsageUnavailableReason reason) noexcept;

// What a card says instead of usage: for a profile of an application without usage (its
// model reason, which names the route, is not what the user needs) that usage is shown for
// Codex alone; for an unavailable Codex profile its reason's message; otherwise nothing,
// and the card shows its buckets.
[[nodiscard]] std::optional<std::string_view> usageCardMessage(const ProfileMenuUsage& profile) noexcept;

// The bucket's name, or its identifier with each word capitalised.
[[nodiscard]] std::string bucketTitle(const CodexRateLimitBucket& bucket);

// A counted phrase ("count.<kind>.<form>") the views render.
struct CountedPhrase {
    AppLocalization::CountKind kind = AppLocalization::CountKind::minutes;
    std::int64_t value = 0;

    bool operator==(const CountedPhrase&) const = default;
};
// The window's length in its largest whole unit: days, else hours, else minutes. It fills
// {0} of "{0} window".
[[nodiscard]] CountedPhrase windowDuration(std::int64_t minutes) noexcept;

// "Active thread context" value: the token phrase alone, or the plain total, " / " and the
// phrase of the context window.
struct ThreadContextText {
    std::optional<std::int64_t> plainTotal;
    CountedPhrase tokens;

    bool operator==(const ThreadContextText&) const = default;
};
[[nodiscard]] ThreadContextText threadContextText(const CodexThreadContextUsage& context) noexcept;
[[nodiscard]] std::string render(const CountedPhrase& phrase, AppLanguage language);
[[nodiscard]] std::string render(const ThreadContextText& text, AppLanguage language);

}  // namespace morvanta
