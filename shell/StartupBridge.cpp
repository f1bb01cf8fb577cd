/*
 * Presents an ApplicationStartup to Qt as string properties. mode() reduces the startup's variant
 * to "primary", "secondary" or "blocked". The secondary texts are re-read from the startup
 * whenever its observer fires secondaryTextsChanged.
 */
#include "shell/StartupBridge.h"

namespace morvanta {

StartupBridge::StartupBridge(ApplicationStartup& startup, QObject* parent) : QObject(parent), startup_(startup) {
    // The lambda captures this, so the startup must not call it after the bridge is gone.
    startup_.setSecondaryMessageObserver([this] { emit secondaryTextsChanged(); });
}

QString StartupBridge::mode() const {
    if (std::holds_alternative<ApplicationStartup::Primary>(startup_.mode())) {
        return QStringLiteral("primary");
    }
    // Any mode that is neither Primary nor Secondary reads as "blocked".
    return std::holds_alternative<ApplicationStartup::Secondary>(startup_.mode()) ? QStringLiteral("secondary")
                                                                                : QStringLiteral("blocked");
}

QString StartupBridge::secondaryTitle() const {
    return QString::fromStdString(startup_.secondaryTitle());
}

QString StartupBridge::secondaryMessage() const {
    return QString::fromStdString(startup_.secondaryMessage());
}

QString StartupBridge::blockedMessage() const {
    const auto* blocked = std::get_if<ApplicationStartup::Blocked>(&startup_.mode());
    // Outside the blocked mode the message is an empty string.
    return blocked != nullptr ? QString::fromStdString(blocked->message) : QString();
}

}  // namespace morvanta
