/*
 * Defines the review states as a one-byte enum and a table that pairs each state with its
 * hyphenated raw name. The list of all cases and the raw-text lookup both come from that table. A
 * state added to the enum without a table entry has no raw name and is left out of the case list.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/foundation/EnumTable.h"

namespace morvanta {

// The fixed situations of the review composition (AppModel::qa).
enum class MorvantaQAState : std::uint8_t {
    // qaLifecycleState pins no lifecycle state for empty through commitUncertain; each later state
    // maps to one lifecycle view state.
    empty,
    proxyWizard,
    missingApp,
    unverifiedVersion,
    loadError,
    commitUncertain,
    checking,
    stopped,
    launching,
    running,
    stopping,
    descendantsRunning,
    awaitingConfirmation,
    recoveryRequired,
    launchError,
    stopError,
    confirming,
    confirmError,
    statusUnavailable,
    updateOffer,
};

// The raw names are hyphenated and lower case, so the text for descendantsRunning is
// "descendants-running".
inline constexpr auto kMorvantaQAStateTable = makeEnumTable<MorvantaQAState>(
    "MorvantaQAState", {
        {MorvantaQAState::empty, "empty"},
        {MorvantaQAState::proxyWizard, "proxy-wizard"},
        {MorvantaQAState::missingApp, "missing-app"},
        {MorvantaQAState::unverifiedVersion, "unverified-version"},
        {MorvantaQAState::loadError, "load-error"},
        {MorvantaQAState::commitUncertain, "commit-uncertain"},
        {MorvantaQAState::checking, "checking"},
        {MorvantaQAState::stopped, "stopped"},
        {MorvantaQAState::launching, "launching"},
        {MorvantaQAState::running, "running"},
        {MorvantaQAState::stopping, "stopping"},
        {MorvantaQAState::descendantsRunning, "descendants-running"},
        {MorvantaQAState::awaitingConfirmation, "awaiting-confirmation"},
        {MorvantaQAState::recoveryRequired, "recovery-required"},
        {MorvantaQAState::launchError, "launch-error"},
        {MorvantaQAState::stopError, "stop-error"},
        {MorvantaQAState::confirming, "confirming"},
        {MorvantaQAState::confirmError, "confirm-error"},
        {MorvantaQAState::statusUnavailable, "status-unavailable"},
        {MorvantaQAState::updateOffer, "update-offer"},
    });
// Taken from the table, so it holds only the states that have a table entry, in table order.
inline constexpr auto kMorvantaQAStateAllCases = kMorvantaQAStateTable.allCases();

// Exactly the twenty raw values, case-sensitive; none for any other text.
[[nodiscard]] constexpr std::optional<MorvantaQAState> morvantaQAStateFromRaw(std::string_view raw) noexcept {
    // Matching is against the hyphenated strings in the table, not the enumerator spellings:
    // "proxy-wizard" gives proxyWizard, but "proxyWizard" gives nothing.
    return kMorvantaQAStateTable.fromRaw(raw);
}

}  // namespace morvanta
