#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/SecureFileSystem.h"

namespace morvanta {
namespace {

using RoutingCase = OAuthChromeRoutingError::Case;

bool isRunning(const ProfileLifecycleViewState& state) {
    return state.kind() == ProfileLifecycleViewState::Case::running;
}

// Blocking: whether the supervisor sees the Chrome profile's run alive right now. A failed
// query counts as not running: the link must not open off the profile's route on a guess.
bool isRunLive(ProfileLifecycleServicing& lifecycle, const Uuid& profileID, const ProfilePaths& paths) {
    try {
        const std::optional<ProcessSnapshot> snapshot = lifecycle.status(profileID, paths);
        return snapshot && snapshot->state == ProcessRunState::running;
    } catch (...) {
        return false;
    }
}

}  // namespace

ClaudeBrowserBridge::Handler AppModel::claudeBrowserBridgeHandler() {
    return [context = taskContext(), model = this](const Uuid& profileID, const std::string& url) {
        return relayBridgeLink(context, model, profileID, url);
    };
}

ClaudeBrowserBridgeDecision AppModel::handleClaudeBrowserBridgeRequest(const Uuid& profileID, const std::string& url) {
    return relayBridgeLink(taskContext(), this, profileID, url);
}

ClaudeBrowserBridgeDecision AppModel::relayBridgeLink(const TaskContext& context, AppModel* model,
                                                      const Uuid& profileID, const std::string& url) {
    // Only the task's frame is made here; its first step runs on the main thread, and not
    // at all when the model is gone by then.
    startDetached(context, routeBridgeLink(model, profileID, url));
    return ClaudeBrowserBridgeDecision::handled;
}

Task<> AppModel::routeBridgeLink(AppModel* model, Uuid profileID, std::string url) {
    (void)co_await model->openURLInPairedChrome(std::move(url), profileID);
}

Task<bool> AppModel::openOAuthURL(std::string url) {
    return openURLInPairedChrome(std::move(url), std::nullopt);
}

Task<bool> AppModel::openURLInPairedChrome(std::string url, std::optional<Uuid> sourceClaudeProfileID) {
    assertMainThread();
    const OAuthChromeRouter router;
    std::optional<OAuthChromeRoute> route;
    try {
        route = sourceClaudeProfileID ? router.routeHTTPURL(url, *sourceClaudeProfileID, profiles())
                                      : router.routeAnyHTTPURL(url, profiles());
    } catch (...) {
        actionError.set(errorDescription(std::current_exception()));
        co_return false;
    }
    std::exception_ptr failure;
    bool started = false;
    try {
        started = co_await launchPairedChrome(std::move(url), std::move(*route), router);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        actionError.set(errorDescription(failure));
        co_return false;
    }
    co_return started;
}

bool AppModel::isRouteCurrent(const OAuthChromeRoute& route) const {
    const std::vector<AppProfile>& listed = profiles();
    const auto listedExactly = [&listed](const AppProfile& profile) {
        return std::find(listed.begin(), listed.end(), profile) != listed.end();
    };
    return listedExactly(route.chromeProfile) && listedExactly(route.claudeProfile);
}

Task<bool> AppModel::launchPairedChrome(std::string url, OAuthChromeRoute route, OAuthChromeRouter router) {
    assertMainThread();
    // A task of a model that is gone never resumes (its owner's lifetime ends it at every
    // wait), which is all the cancellation these tasks have.
    if (!isRouteCurrent(route)) {
        co_return false;
    }
    if (!isRunning(lifecycleState(route.chromeProfile))) {
        throw OAuthChromeRoutingError(RoutingCase::chromeProfileNotRunning);
    }

    // The published state may be a refresh old. Should that Chrome have exited, the
    // browser started below would be a fresh one on the system route, off the profile's
    // proxy; so the supervisor is asked first, and everything is checked again after.
    auto work = [lifecycle = services_.lifecycle, profileID = route.chromeProfile.id,
                 paths = ProfilePaths(route.chromeProfile.id, baseDirectory_)] {
        return isRunLive(*lifecycle, profileID, paths);
    };
    const bool live = co_await offload(std::move(work));
    if (!isRouteCurrent(route)) {
        co_return false;
    }
    if (!live || !isRunning(lifecycleState(route.chromeProfile))) {
        throw OAuthChromeRoutingError(RoutingCase::chromeProfileNotRunning);
    }

    const std::vector<std::string> command = router.command(url, route, baseDirectory_);
    if (command.empty()) {
        throw OAuthChromeRoutingError(RoutingCase::noPairedChromeProfile);
    }
    try {
        (void)SecureFileSystem::requireRegularExecutable(command.front(),
                                                         route.chromeProfile.application.bundlePath);
    } catch (const MorvantaCoreError&) {
        throw OAuthChromeRoutingError(RoutingCase::noPairedChromeProfile);
    }
    // A Chrome already running on this user-data directory takes the link over and the
    // started one exits; either way the process is not ours to track.
    environment_.spawner->spawn(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    actionError.set(std::nullopt);
    co_return true;
}

}  // namespace morvanta
