/*
 * Maps each lifecycle view state to what the interface shows: a presentation (status text key,
 * symbol, tone, optional button action and title, progress flag), one help sentence, and an
 * accessibility identifier word. Three small builders fix the shape of a presentation, so an
 * action and its title are always set together and an in-flight state never carries a button.
 * lifecyclePresentation dispatches on the variant with std::visit, while the help text and the
 * identifier switch on kind(). A failed state is split further by its retry. Of all the payloads,
 * only a running state's sidecar health is read; messages and failure texts never reach the
 * output.
 */
#include "app/ProfileLifecyclePresentation.h"

#include <variant>

namespace morvanta {

// Both directions go through the one table in the header, so the raw word and the enumerator
// cannot drift apart.
std::string_view toRaw(ProfileLifecycleAction action) noexcept {
    return kProfileLifecycleActionTable.toRaw(action);
}

// Any word not in the table, such as "retry", gives nullopt rather than a default action.
std::optional<ProfileLifecycleAction> profileLifecycleActionFromRaw(std::string_view raw) noexcept {
    return kProfileLifecycleActionTable.fromRaw(raw);
}

namespace {

using Action = ProfileLifecycleAction;
using Tone = ProfileLifecycleTone;
using State = ProfileLifecycleViewState;

// For a state that offers no button and shows no progress; leaving both action and title empty
// keeps the rule that the title is absent exactly when the action is.
ProfileLifecyclePresentation shown(const char* text, const char* icon, Tone tone) {
    return {.text = text, .icon = icon, .tone = tone, .action = std::nullopt,
            .actionTitle = std::nullopt, .isProgress = false};
}

// The title is wrapped as a catalog key here, so call sites pass the English key text; this is the
// only builder that sets an action.
ProfileLifecyclePresentation offering(const char* text, const char* icon, Tone tone,
                                      Action action, const char* actionTitle) {
    return {.text = text, .icon = icon, .tone = tone, .action = action,
            .actionTitle = AppLocalizedString(actionTitle), .isProgress = false};
}

// Work in flight is always neutral and offers no button, because the views show progress in its
// place.
ProfileLifecyclePresentation inProgress(const char* text, const char* icon) {
    return {.text = text, .icon = icon, .tone = Tone::neutral, .action = std::nullopt,
            .actionTitle = std::nullopt, .isProgress = true};
}

// A run with no health value has no sidecar and counts as connected, so it stays green. Any health
// that is not available turns it yellow; the tests check both the unavailable and the
// recovery-required health.
bool connectionLost(const ProfileRunMetadata& run) {
    return run.vlessHealth.has_value() && !run.vlessHealth->isAvailable();
}

// Merges the lambdas below into one callable, so std::visit picks the overload that matches the
// held alternative.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// std::visit needs a handler for every alternative, so a case added to the variant without a
// lambda here fails to compile; every lambda returns the same presentation type. Example: a
// running run whose health is unavailable yields "Running · no connection", circle.fill, yellow,
// with a Stop button.
ProfileLifecyclePresentation lifecyclePresentation(const ProfileLifecycleViewState& state) {
    return std::visit(
        Overloaded{
            [](const State::Running& s) {
                // Only the tone and text change with health; both branches still offer Stop.
                return connectionLost(s.run)
                           ? offering("Running · no connection", "circle.fill", Tone::yellow,
                                      Action::stop, "Stop")
                           : offering("Running", "circle.fill", Tone::green, Action::stop, "Stop");
            },
            [](const State::RestoredRunning&) {
                // A restored run offers no button, whatever its proxy status.
                return shown("Running · restored", "eye", Tone::green);
            },
            [](const State::DescendantsRunning&) {
                // The root process has exited, but the Stop button remains so that the leftover
                // child processes can be ended.
                return offering("Needs attention", "exclamationmark.triangle", Tone::yellow,
                                Action::stop, "Stop remaining");
            },
            [](const State::Stopping&) { return inProgress("Stopping…", "stop.circle"); },
            [](const State::AwaitingConfirmation&) {
                return offering("Confirm closed", "checkmark.circle", Tone::yellow,
                                Action::confirm, "Confirm application is closed");
            },
            [](const State::Confirming&) { return inProgress("Confirming…", "checkmark.circle"); },
            [](const State::RecoveryRequired&) {
                return offering("Recovery required", "lock.trianglebadge.exclamationmark",
                                Tone::yellow, Action::recover, "Check and recover");
            },
            [](const State::StatusUnavailable&) {
                return shown("Status unavailable", "xmark.circle", Tone::red);
            },
            [](const State::Failed& s) {
                // With no safe retry there is no button, and the text is the same whichever
                // operation failed.
                if (!s.failure.retry) {
                    return shown("Launch unavailable", "xmark.circle", Tone::red);
                }
                // There is no default label, so a compiler switch warning can flag a new retry
                // value. The confirm case breaks out to the final return, so the lambda still ends
                // in a return.
                switch (*s.failure.retry) {
                    case ProfileLifecycleRetry::launch:
                        return offering("Launch failed", "xmark.circle", Tone::red, Action::launch,
                                        "Retry launch");
                    case ProfileLifecycleRetry::stop:
                        return offering("Stop failed", "xmark.circle", Tone::red, Action::stop,
                                        "Retry stop");
                    case ProfileLifecycleRetry::confirm:
                        break;
                }
                return offering("Confirmation failed", "xmark.circle", Tone::red, Action::confirm,
                                "Retry confirm");
            },
            [](const State::Checking&) { return inProgress("Checking status", "clock"); },
            [](const State::Stopped&) {
                // The only state that offers Launch without a failure before it.
                return offering("Stopped", "stop.circle", Tone::neutral, Action::launch, "Launch");
            },
            [](const State::Launching&) { return inProgress("Launching…", "play.circle"); },
            [](const State::Recovering&) { return inProgress("Checking…", "arrow.clockwise"); },
        },
        state.value());
}

// Switches on kind() and never reads a payload except a failed state's retry, so the same case
// always gives the same sentence.
AppLocalizedString lifecycleHelpText(const ProfileLifecycleViewState& state) {
    switch (state.kind()) {
        case State::Case::running:
            return "Morvanta verified the active application run that it launched for this "
                   "profile.";
        case State::Case::restoredRunning:
            return "Morvanta found and verified a still-running application process from an "
                   "earlier app session.";
        case State::Case::descendantsRunning:
            return "The main application process exited, but managed child processes are still "
                   "running.";
        case State::Case::stopping:
            return "Morvanta is stopping the exact managed process group for this profile.";
        case State::Case::awaitingConfirmation:
            return "The managed process group stopped; confirm that the application window and "
                   "session are closed.";
        case State::Case::confirming:
            return "Morvanta is recording confirmation that this profile's application session "
                   "is closed.";
        case State::Case::recoveryRequired:
            return "Saved runtime evidence must be checked before this profile can launch again.";
        case State::Case::statusUnavailable:
            return "Morvanta cannot currently determine a safe lifecycle state for this profile.";
        case State::Case::failed: {
            // failure() cannot be null here, because kind() has just reported a failed state.
            const auto& retry = state.failure()->retry;
            if (!retry) {
                return "The requested lifecycle action failed and no safe retry is currently "
                       "available.";
            }
            switch (*retry) {
                case ProfileLifecycleRetry::launch:
                    return "The last launch failed; Morvanta has confirmed that a launch retry "
                           "is safe.";
                case ProfileLifecycleRetry::stop:
                    return "The last stop attempt failed; retry applies only to the same "
                           "verified run.";
                case ProfileLifecycleRetry::confirm:
                    break;
            }
            return "The last confirmation failed; retry applies only to the same stopped run.";
        }
        case State::Case::checking:
            return "Morvanta is checking whether this profile has an active managed application "
                   "run.";
        case State::Case::stopped:
            return "No active application run is currently associated with this profile.";
        case State::Case::launching:
            return "Morvanta is starting the application with this profile's isolated data and "
                   "network settings.";
        case State::Case::recovering:
            break;
    }
    // The recovering case breaks out to this return, so every path through the switch ends in a
    // return.
    return "Morvanta is checking and safely reconciling previous runtime state.";
}

// Kebab-case words that differ from caseName's spelling. A failed state becomes one of four error
// words chosen by its retry: stop gives "stop-error", and no retry gives "unavailable-error".
std::string_view lifecycleStateIdentifier(const ProfileLifecycleViewState& state) {
    switch (state.kind()) {
        case State::Case::running: return "running";
        case State::Case::restoredRunning: return "restored-running";
        case State::Case::descendantsRunning: return "descendants-running";
        case State::Case::stopping: return "stopping";
        case State::Case::awaitingConfirmation: return "awaiting-confirmation";
        case State::Case::confirming: return "confirming";
        case State::Case::recoveryRequired: return "recovery-required";
        case State::Case::statusUnavailable: return "status-unavailable";
        case State::Case::failed: {
            const auto& retry = state.failure()->retry;
            if (!retry) {
                return "unavailable-error";
            }
            switch (*retry) {
                case ProfileLifecycleRetry::launch: return "launch-error";
                case ProfileLifecycleRetry::stop: return "stop-error";
                case ProfileLifecycleRetry::confirm: break;
            }
            return "confirm-error";
        }
        case State::Case::checking: return "checking";
        case State::Case::stopped: return "stopped";
        case State::Case::launching: return "launching";
        case State::Case::recovering: break;
    }
    return "recovering";
}

}  // namespace morvanta
