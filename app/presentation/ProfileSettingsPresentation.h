#pragma once

#include <string>

#include "app/AppModel.h"

// What the profile settings sheet decides beside the shared form controls: whether its
// panels can be used, the name caption, and the footer.

namespace morvanta {

struct ProfileSettingsSheetPresentation {
    // The draft's profile is listed, stopped and idle. While false the panels are disabled
    // under the yellow message; the footer stays usable.
    bool editable = false;
    // Why they are disabled (a key): a run is there to be stopped first, or else the lifecycle
    // state's own help text (a status still being read, evidence to recover, an application
    // to confirm closed). Empty while editable.
    std::string notEditableReason;
    // The trimmed name holds 1 to 60 characters; else the red caption under the field.
    bool nameValid = false;
    bool saving = false;
    bool cancelEnabled = true;
    bool saveEnabled = false;
    std::string saveLabel;  // a key

    bool operator==(const ProfileSettingsSheetPresentation&) const = default;
};

// Without a settings draft (the sheet closing) the sheet shows a default draft whose fresh
// identifier names no profile: nothing editable, nothing to save.
[[nodiscard]] ProfileSettingsSheetPresentation profileSettingsSheet(const AppModel& model);

}  // namespace morvanta
