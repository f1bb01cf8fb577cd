#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ProfileLifecycleViewState.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/foundation/EnumTable.h"

namespace morvanta {

// The button a lifecycle state offers. The raw value is the action word of the lifecycle
// buttons' accessibility identifiers.
enum class ProfileLifecycleAction : std::uint8_t { launch, stop, confirm, recover };

inline constexpr auto kProfileLifecycleActionTable = makeEnumTable<ProfileLifecycleAction>(
    "ProfileLifecycleAction", {
        {ProfileLifecycleAction::launch, "launch"},
        {ProfileLifecycleAction::stop, "stop"},
        {ProfileLifecycleAction::confirm, "confirm"},
        {ProfileLifecycleAction::recover, "recover"},
    });

[[nodiscard]] std::string_view toRaw(ProfileLifecycleAction action) noexcept;
[[nodiscard]] std::optional<ProfileLifecycleAction> profileLifecycleActionFromRaw(
    std::string_view raw) noexcept;

enum class ProfileLifecycleTone : std::uint8_t { green, yellow, red, neutral };

// What every screen shows for a lifecycle state. Texts are translation catalog keys (the
// English text) that the views render in the window's language, so a change of language
// re-renders them; symbol names are never translated.
struct ProfileLifecyclePresentation {
    AppLocalizedString text;
    std::string icon;  // a symbol name
    ProfileLifecycleTone tone = ProfileLifecycleTone::neutral;
    std::optional<ProfileLifecycleAction> action;
    // Absent exactly when `action` is.
    std::optional<AppLocalizedString> actionTitle;
    // An operation is in flight: views show progress instead of a button.
    bool isProgress = false;

    bool operator==(const ProfileLifecyclePresentation&) const = default;
};

// The only mapping from a lifecycle state to what the interface shows. All three are pure.

// Status text, symbol, tone, action and progress flag. A running state reads "Running ·
// no connection" in yellow while its sidecar is unavailable or needs recovery; the
// payload texts of a state (messages, failure text) are not part of it.
[[nodiscard]] ProfileLifecyclePresentation lifecyclePresentation(
    const ProfileLifecycleViewState& state);

// One explanatory sentence; independent of the run metadata and of a restored run's proxy.
[[nodiscard]] AppLocalizedString lifecycleHelpText(const ProfileLifecycleViewState& state);

// The lower-case ASCII word ending the state chips' accessibility identifiers.
[[nodiscard]] std::string_view lifecycleStateIdentifier(const ProfileLifecycleViewState& state);

}  // namespace morvanta
