#include "app/presentation/ProfileSettingsPresentation.h"

#include "app/ProfileLifecyclePresentation.h"

namespace morvanta {

namespace {

using Case = ProfileLifecycleViewState::Case;

// Whether a run is there for the user to stop before editing: one alive, one being launched or
// stopped, or one whose stop failed. A stopped profile that is not editable has an operation
// starting on it, a launch.
bool hasRunToStop(const ProfileLifecycleViewState& state) {
    switch (state.kind()) {
        case Case::running:
        case Case::restoredRunning:
        case Case::descendantsRunning:
        case Case::stopping:
        case Case::launching:
        case Case::stopped:
            return true;
        case Case::failed:
            return state.failure()->retry == ProfileLifecycleRetry::stop;
        case Case::awaitingConfirmation:
        case Case::confirming:
        case Case::recoveryRequired:
        case Case::statusUnavailable:
        case Case::checking:
        case Case::recovering:
            return false;
    }
    return true;
}

// Why the open draft's profile cannot be edited. Where nothing runs to stop (its status is
// still being read or cannot be, its saved evidence awaits recovery, its application is to be
// confirmed closed) the state's own help text says what holds it back.
std::string notEditableReason(const AppModel& model) {
    if (const AppProfile* listed = model.profileSettingsProfile()) {
        const ProfileLifecycleViewState state = model.lifecycleState(*listed);
        if (!hasRunToStop(state)) {
            return lifecycleHelpText(state).key;
        }
    }
    return "Stop this profile before changing its settings.";
}

}  // namespace

ProfileSettingsSheetPresentation profileSettingsSheet(const AppModel& model) {
    ProfileSettingsSheetPresentation sheet;
    const std::optional<ProfileDraft>& draft = model.profileSettingsDraft();
    sheet.editable = model.canEditProfileSettings();
    if (!sheet.editable) {
        sheet.notEditableReason = notEditableReason(model);
    }
    // The default draft's name, "Work", passes the rule.
    sheet.nameValid = !draft || draft->hasAcceptableName();
    sheet.saving = model.isSavingProfileSettings();
    sheet.cancelEnabled = !sheet.saving;
    sheet.saveEnabled = !sheet.saving && model.canSaveProfileSettings();
    sheet.saveLabel = sheet.saving ? "Saving…" : "Save changes";
    return sheet;
}

}  // namespace morvanta
