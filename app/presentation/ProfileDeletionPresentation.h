#pragma once

#include <optional>
#include <string>

#include "app/AppModel.h"
#include "core/foundation/AppLocalizedString.h"

// What the deletion sheet shows of the pending request, and when "Delete" is enabled.

namespace morvanta {

struct ProfileDeletionSheetPresentation {
    // The rows below the title, only while a request is pending.
    struct Request {
        // "This removes “{0}” from Morvanta."
        AppLocalizedString removes;
        // With "delete data" on: the path on its own line (red); off: the directory stays.
        AppLocalizedString dataLine;
        bool dataLineWarns = false;
        // "Type the profile name to confirm: {0}"
        AppLocalizedString prompt;
        std::string confirmation;
        bool deleteData = false;

        bool operator==(const Request&) const = default;
    };

    std::optional<Request> request;
    // The model's rule alone (the sheet never compares the texts itself).
    bool canConfirm = false;

    bool operator==(const ProfileDeletionSheetPresentation&) const = default;
};

[[nodiscard]] ProfileDeletionSheetPresentation profileDeletionSheet(const AppModel& model);

}  // namespace morvanta
