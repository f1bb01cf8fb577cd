#pragma once

#include "app/AppLanguageController.h"
#include "core/foundation/Subscription.h"
#include "ui/QtDesktopServices.h"

namespace morvanta {

// Linux desktops announce no change of the user's preferred languages. In place of that
// notice the language is resolved again each time Morvanta becomes the active
// application, so a change made meanwhile shows as soon as the user comes back.
class LanguageActivationRefresh {
public:
    LanguageActivationRefresh(AppLanguageController& controller, QtApplicationActivity& activity);

private:
    Subscription subscription_;
};

}  // namespace morvanta
