#pragma once

#include <map>
#include <string>

namespace morvanta::testing {

// What Claude desktop's browser shim does with one link: reads the bridge's address and key
// from the environment a launch was given (CLAUDE_BROWSER_BRIDGE), sends the request line
// and returns the reply line, or "<no reply: errno>" when none came.
[[nodiscard]] std::string askClaudeBrowserBridge(const std::map<std::string, std::string>& environment,
                                                 const std::string& url);

// The socket path named in such an environment; empty when it names none.
[[nodiscard]] std::string claudeBrowserBridgeSocket(const std::map<std::string, std::string>& environment);

}  // namespace morvanta::testing
