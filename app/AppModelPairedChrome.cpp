#include <string>

#include "app/AppModel.h"

namespace morvanta {

// Links are routed to the paired Chrome profile in a later step; until then a link is
// taken and dropped, never handed back to Claude desktop.
ClaudeBrowserBridgeDecision AppModel::handleClaudeBrowserBridgeRequest(const Uuid&, const std::string&) {
    return ClaudeBrowserBridgeDecision::handled;
}

}  // namespace morvanta
