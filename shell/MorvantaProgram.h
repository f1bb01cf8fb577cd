#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/UserDirectories.h"

namespace morvanta {

// The program Morvanta.app/Contents/MacOS/Morvanta: the keychain self-test switch before
// anything else (no window, lease or model), then the display check, then the interface
// in the mode the start-up chose. Returns the exit status.
int runMorvanta(int argc, char** argv);

// Why the interface cannot start here, as one line for standard error; none when a display
// (X11 or Wayland) or an explicit Qt platform is given.
[[nodiscard]] std::optional<std::string> missingDisplayMessage(
    const platform::EnvironmentLookup& environment = platform::processEnvironmentValue);

// The arguments after the program path that are URLs for the desktop's default handler
// (http, https and mailto); everything else is left to Qt or ignored.
[[nodiscard]] std::vector<std::string> urlArguments(const std::vector<std::string>& arguments);

}  // namespace morvanta
