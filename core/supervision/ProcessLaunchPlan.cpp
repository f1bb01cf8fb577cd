/*
 * Builds the identity of the application a plan may ask to quit, storing its bundle and executable
 * locations standardised so that comparisons match.
 */
#include "core/supervision/ProcessLaunchPlan.h"

#include <utility>

#include "platform/PathResolution.h"

namespace morvanta {

ApplicationTerminationIdentity::ApplicationTerminationIdentity(
    std::string identifier, const std::filesystem::path& bundle,
    const std::filesystem::path& executable)
    : bundleIdentifier(std::move(identifier)),
      bundleURL(platform::standardizedPath(bundle)),
      executableURL(platform::standardizedPath(executable)) {}

}  // namespace morvanta
