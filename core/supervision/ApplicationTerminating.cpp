/*
 * Confirms that a process id still runs the expected application before asking it to quit, and
 * refuses (false) otherwise. The terminator asks its resolver for the pid's handle, compares the
 * handle's pid, bundle identifier and both locations with the identity, and only then calls the
 * handle's quit callable. The default constructor uses the desktop resolver, which finds nothing,
 * so a terminator built that way never asks any application to quit.
 */
#include "core/supervision/ApplicationTerminating.h"

#include <utility>

#include "platform/PathResolution.h"

namespace morvanta {
namespace {

// An absent or empty running location never matches. So an identity whose expected location is
// empty can never be confirmed.
bool sameLocation(const std::optional<std::filesystem::path>& running,
                  const std::filesystem::path& expected) {
    return running && !running->empty() &&
           platform::standardizedPath(*running) == expected.native();
}

}  // namespace

std::optional<RunningApplicationHandle> DesktopRunningApplicationResolver::runningApplication(
    std::int32_t /*pid*/) {
    return std::nullopt;
}

RunningApplicationTerminator::RunningApplicationTerminator()
    : RunningApplicationTerminator(std::make_shared<DesktopRunningApplicationResolver>()) {}

RunningApplicationTerminator::RunningApplicationTerminator(
    std::shared_ptr<RunningApplicationResolving> resolver)
    : resolver_(std::move(resolver)) {}

bool RunningApplicationTerminator::requestQuit(
    std::int32_t pid, const ApplicationTerminationIdentity& expectedIdentity) {
    if (!resolver_) {
        return false;
    }
    const auto application = resolver_->runningApplication(pid);
    // Guards against a resolver handing back a handle for some other process than the one asked
    // about.
    if (!application || application->processIdentifier != pid) {
        return false;
    }
    if (!application->bundleIdentifier ||
        *application->bundleIdentifier != expectedIdentity.bundleIdentifier) {
        return false;
    }
    // The expected locations were standardised when the identity was made; only the
    // running application's are standardised here.
    if (!sameLocation(application->bundleURL, expectedIdentity.bundleURL) ||
        !sameLocation(application->executableURL, expectedIdentity.executableURL)) {
        return false;
    }
    // A handle without a quit callable refuses here, instead of invoking an empty std::function,
    // which would throw std::bad_function_call.
    return application->requestQuit && application->requestQuit();
}

}  // namespace morvanta
