/*
 * Maps AppModel's pending deletion request to the sheet's rows. canConfirm always comes from the
 * model. The rows exist only while a request is pending.
 */
#include "app/presentation/ProfileDeletionPresentation.h"

namespace morvanta {

ProfileDeletionSheetPresentation profileDeletionSheet(const AppModel& model) {
    ProfileDeletionSheetPresentation sheet;
    // Set before the early return, so the button state follows the model even when no request is
    // pending.
    sheet.canConfirm = model.canConfirmProfileDeletion();
    const std::optional<ProfileDeletionRequest>& request = model.profileDeletionRequest();
    if (!request) {
        return sheet;
    }
    ProfileDeletionSheetPresentation::Request shown;
    shown.removes = {"This removes \u201c{0}\u201d from Morvanta.", {request->profileName}};
    // The deleteData flag picks the path line or the "remains" line. dataLineWarns mirrors the
    // flag so the path line shows in red.
    shown.dataLine = request->deleteData
                         ? AppLocalizedString("Only this managed directory will be deleted:\n{0}", {request->dataPath})
                         : AppLocalizedString("The data directory will remain on this computer.");
    shown.dataLineWarns = request->deleteData;
    shown.prompt = {"Type the profile name to confirm: {0}", {request->profileName}};
    // The text typed so far, copied so the sheet shows it as it stands.
    shown.confirmation = request->confirmation;
    shown.deleteData = request->deleteData;
    sheet.request = std::move(shown);
    return sheet;
}

}  // namespace morvanta
