#pragma once

#include "app/AppLanguageController.h"
#include "core/foundation/Subscription.h"
#include "ui/QtDesktopServices.h"

namespace morvanta {

// Resolves the language again each time Morvanta becomes the active application, where a
// desktop that announced a change of the preferred languages would be heard. Linux desktops
// announce none, and the preferred languages are the process's own locale variables
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), which nothing can change while it runs: here the
// refresh reads the same list again and the language stays, so a new desktop language shows
// once Morvanta is started again. The call stays for a source of preferred languages that
// can change meanwhile (the controller's is injected).
class LanguageActivationRefresh {
public:
    LanguageActivationRefresh(AppLanguageController& controller, QtApplicationActivity& activity);

private:
    Subscription subscription_;
};

}  // namespace morvanta
