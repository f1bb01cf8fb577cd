#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/ProfilePaths.h"

namespace morvanta {

// The installed application a plan launches, as the desktop knows it. The supervisor may
// ask exactly this application to quit when its process group refuses signals; it asks
// only a running application whose bundle identifier and standardised bundle and
// executable locations equal these.
struct ApplicationTerminationIdentity {
    std::string bundleIdentifier;
    std::filesystem::path bundleURL;      // standardised
    std::filesystem::path executableURL;  // standardised

    // Keeps the identifier unchanged and stores both locations standardised ("." and
    // ".." removed textually, absolute, no trailing '/'), so that equality and the quit
    // request compare like with like.
    ApplicationTerminationIdentity(std::string bundleIdentifier,
                                   const std::filesystem::path& bundleURL,
                                   const std::filesystem::path& executableURL);

    bool operator==(const ApplicationTerminationIdentity&) const = default;
};

// What the supervisor needs to start one process group for a profile.
struct ProcessLaunchPlan {
    // The file to spawn; its path is also the child's first argument. No PATH search.
    std::filesystem::path executableURL;
    // Passed after the executable's path.
    std::vector<std::string> arguments;
    // Laid over the few host variables the supervisor keeps; an override always wins.
    std::map<std::string, std::string> environmentOverrides;
    // The profile's directories; its profileID must be the profile being launched.
    ProfilePaths paths;
    // Present when the application can be asked to quit natively.
    std::optional<ApplicationTerminationIdentity> applicationTerminationIdentity;

    bool operator==(const ProcessLaunchPlan&) const = default;
};

}  // namespace morvanta
