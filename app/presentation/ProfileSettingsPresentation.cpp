#include "app/presentation/ProfileSettingsPresentation.h"

#include <algorithm>

namespace morvanta {

namespace {

bool settingsAreEditable(const AppModel& model, const ProfileDraft& draft) {
    const auto& profiles = model.profiles();
    const auto listed = std::find_if(profiles.begin(), profiles.end(),
                                     [&draft](const AppProfile& profile) { return profile.id == draft.id; });
    return listed != profiles.end() && model.canEditProfile(*listed);
}

}  // namespace

ProfileSettingsSheetPresentation profileSettingsSheet(const AppModel& model) {
    ProfileSettingsSheetPresentation sheet;
    const std::optional<ProfileDraft>& draft = model.profileSettingsDraft();
    sheet.editable = draft && settingsAreEditable(model, *draft);
    // The default draft's name, "Work", passes the rule.
    sheet.nameValid = !draft || draft->hasAcceptableName();
    sheet.saving = model.isSavingProfileSettings();
    sheet.cancelEnabled = !sheet.saving;
    sheet.saveEnabled = !sheet.saving && model.canSaveProfileSettings();
    sheet.saveLabel = sheet.saving ? "Saving…" : "Save changes";
    return sheet;
}

}  // namespace morvanta
