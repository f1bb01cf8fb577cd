/*
 * Re-resolves the system language each time the application becomes active.
 */
#include "shell/LanguageActivationRefresh.h"

namespace morvanta {

// The controller is captured by reference, so it must outlive this subscription.
LanguageActivationRefresh::LanguageActivationRefresh(AppLanguageController& controller,
                                                     QtApplicationActivity& activity)
    : subscription_(activity.onBecameActive([&controller] { controller.refreshSystemLanguage(); })) {}

}  // namespace morvanta
