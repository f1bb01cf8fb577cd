#include "app/presentation/ProfileSettingsPresentation.h"

#include "app/ProfileLifecyclePresentation.h"

namespace morvanta {

namespace {

// Why the open draft's profile cannot be edited: a profile whose status is still being read (a
// sheet opened before the first status read came back) may well be stopped, so it is not told
// to stop.
std::string notEditableReason(const AppModel& model) {
    if (const AppProfile* listed = model.profileSettingsProfile()) {
        const ProfileLifecycleViewState state = model.lifecycleState(*listed);
        if (state.kind() == ProfileLifecycleViewState::Case::checking) {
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
