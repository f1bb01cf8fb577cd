#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/foundation/AppLanguage.h"
#include "core/foundation/Uuid.h"
#include "core/usage/CodexUsageResetDetector.h"

namespace morvanta {

// What the user is told when limit windows of a profile start afresh. `title` and
// `message` are English; `localizedMessage` builds the message in another language.
struct UsageResetNotice {
    Uuid id;  // also the notification's identifier
    std::string title;
    std::string message;
    std::optional<std::string> profileName;  // none only for the test notice
    std::vector<CodexUsageResetWindow> windows;

    UsageResetNotice(std::string profileName, std::vector<CodexUsageResetWindow> windows);
    // The notice of the "test the alert" action: no profile, no windows.
    [[nodiscard]] static UsageResetNotice test();

    [[nodiscard]] std::string localizedMessage(AppLanguage language) const;

    bool operator==(const UsageResetNotice&) const = default;
};

}  // namespace morvanta
