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
#include "core/adapters/LaunchPlan.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/SanitizedEnvironment.h"

namespace morvanta {
namespace {

using RoutingCase = OAuthChromeRoutingError::Case;

bool isRunning(const ProfileLifecycleViewState& state) {
    return state.kind() == ProfileLifecycleViewState::Case::running;
}

// Blocking: the launch plan of the Chrome profile's run, while the supervisor sees that run
// alive right now. A failed query, or a run whose plan is not known, counts as not
// running: the link must not open off the profile's route on a guess.
std::optional<ProcessLaunchPlan> liveRunPlan(ProfileLifecycleServicing& lifecycle, const Uuid& profileID,
                                             const ProfilePaths& paths) {
    try {
        const std::optional<ProcessSnapshot> snapshot = lifecycle.status(profileID, paths);
        if (!snapshot || snapshot->state != ProcessRunState::running) {
            return std::nullopt;
        }
        return lifecycle.launchedPlan(profileID, snapshot->runID);
    } catch (...) {
        return std::nullopt;
    }
}

// The router's command, with the running Chrome's proxy switch before the link.
std::vector<std::string> handOffArguments(const std::vector<std::string>& command, const ProcessLaunchPlan& run) {
    std::vector<std::string> arguments(command.begin() + 1, command.end() - 1);
    for (const std::string& argument : run.arguments) {
        if (argument.starts_with(kProxyServerSwitch)) {
            arguments.push_back(argument);
        }
    }
    arguments.push_back(command.back());
    return arguments;
}

// The environment the running Chrome was given, as the supervisor builds it.
std::vector<std::string> handOffEnvironment(const ProcessLaunchPlan& run) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : sanitizedEnvironment(currentHostEnvironment(), run.environmentOverrides)) {
        entries.push_back(name + "=" + value);
    }
    return entries;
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
        // The paired profile is a Chrome one, whatever the core's message names.
        actionError.set(errorDescription(failure, ProfileDraft::Application::chrome));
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
        return liveRunPlan(*lifecycle, profileID, paths);
    };
    const std::optional<ProcessLaunchPlan> run = co_await offload(std::move(work));
    if (!isRouteCurrent(route)) {
        co_return false;
    }
    if (!run || !isRunning(lifecycleState(route.chromeProfile))) {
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
    // started one exits; either way the process is not ours to track. Until it has handed
    // the link over it is a browser of its own, which writes its settings where its
    // environment says and would connect through its proxy switch: the running one's.
    environment_.spawner->spawn(command.front(), handOffArguments(command, *run), handOffEnvironment(*run));
    actionError.set(std::nullopt);
    co_return true;
}

}  // namespace morvanta
