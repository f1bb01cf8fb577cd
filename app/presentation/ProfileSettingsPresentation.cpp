#include "app/presentation/ProfileSettingsPresentation.h"

namespace morvanta {

ProfileSettingsSheetPresentation profileSettingsSheet(const AppModel& model) {
    ProfileSettingsSheetPresentation sheet;
    const std::optional<ProfileDraft>& draft = model.profileSettingsDraft();
    sheet.editable = model.canEditProfileSettings();
    // The default draft's name, "Work", passes the rule.
    sheet.nameValid = !draft || draft->hasAcceptableName();
    sheet.saving = model.isSavingProfileSettings();
    sheet.cancelEnabled = !sheet.saving;
    sheet.saveEnabled = !sheet.saving && model.canSaveProfileSettings();
    sheet.saveLabel = sheet.saving ? "Saving…" : "Save changes";
    return sheet;
}

}  // namespace morvanta
