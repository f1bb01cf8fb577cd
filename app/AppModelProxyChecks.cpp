#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"

// The two proxy tests: a saved connection of the library, tested with a test sidecar, and
// one profile's route, checked by the means that suit its state and route.

namespace morvanta {
namespace {

using Case = ProfileLifecycleViewState::Case;

constexpr char kVerifiedDetail[] = "Proxy connection verified. External IP: ";
// A test launches nothing, so its failure says only what happened. The preflight sentence
// ("... Codex was not launched.") stays with a launch that was refused.
constexpr char kTestFailedReason[] = "The proxy connection could not be verified.";

// The one profile every test sidecar runs for; never listed in the catalog.
const Uuid& testProfileID() {
    static const Uuid id = *Uuid::parse("00000000-0000-4000-8000-000000000031");
    return id;
}

// Blocking: starts a test sidecar for the connection, stops it again, and reports what the
// variant asks for. The library test fails when the record still names a sidecar after the
// stop; the profile check wants the external address the start's egress probe saw, and
// takes the record as it is.
std::optional<std::string> runTestSidecar(const VLESSConnectionRepository& library, const Uuid& connectionID,
                                          const std::filesystem::path& checkBase, VLESSConnectionTesting& tester,
                                          bool profileCheck) {
    const VLESSRealityConfiguration configuration = library.configuration(connectionID);
    const ProfilePaths paths(testProfileID(), checkBase);
    ProfilePreparer(checkBase).prepare(paths);
    tester.initializeManagedProfile(paths);
    const XraySidecarHandle handle = tester.start(testProfileID(), connectionID, configuration, paths);

    if (!profileCheck) {
        tester.stop(testProfileID(), handle.generation);
        if (tester.hasDurableSidecar(testProfileID(), paths)) {
            throw MorvantaCoreError::profileRecoveryRequired(testProfileID());
        }
        return std::nullopt;
    }

    std::optional<std::string> address;
    std::exception_ptr healthError;
    try {
        // The largest interval returns the health the start recorded: no second probe.
        address = tester.assertHealthy(testProfileID(), std::numeric_limits<double>::max());
        if (!address) {
            throw MorvantaCoreError::proxyPreflightFailed();
        }
    } catch (...) {
        healthError = std::current_exception();
    }
    tester.stop(testProfileID(), handle.generation);
    (void)tester.hasDurableSidecar(testProfileID(), paths);
    if (healthError) {
        std::rethrow_exception(healthError);
    }
    return address;
}

// A library test's failure as published: the test sidecar's preflight failure in the
// test's own words, any other error as it describes itself.
std::string libraryTestFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MorvantaCoreError& failure) {
        if (failure.kind() == MorvantaCoreError::Case::proxyPreflightFailed) {
            return kTestFailedReason;
        }
    } catch (...) {
    }
    return errorDescription(error);
}

// What the background part of a check hands back: the address, or that it failed (the
// published reason is the same whatever the error was).
struct CheckOutcome {
    std::optional<std::string> address;
};

}  // namespace

Task<> AppModel::testProxyConnection(Uuid connectionID) {
    assertMainThread();
    if (testingProxyConnectionID()) {
        co_return;
    }
    testingProxyConnectionID.set(connectionID);
    proxyConnectionTestResults.modify([&connectionID](Map<std::string>& results) { results.erase(connectionID); });
    const std::uint64_t linkRevision = proxyLinkRevision(connectionID);

    auto work = [library = proxyRepository_, tester = services_.proxyTester, connectionID,
                 checkBase = baseDirectory_ / ProfilePaths::xrayChecksDirectoryName]() -> std::exception_ptr {
        try {
            (void)runTestSidecar(*library, connectionID, checkBase, *tester, false);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    const std::exception_ptr error = co_await offload(std::move(work));

    testingProxyConnectionID.set(std::nullopt);
    // The link was replaced meanwhile: neither the result nor an alert is about the new one.
    if (proxyLinkRevision(connectionID) != linkRevision) {
        co_return;
    }
    proxyConnectionTestResults.modify([&connectionID, &error](Map<std::string>& results) {
        results.insert_or_assign(connectionID, error ? kProxyTestUnavailable : kProxyTestAvailable);
    });
    if (!error) {
        proxyConnectionError.set(std::nullopt);
    } else if (section() == AppSection::settings) {
        // The library's alert is an answer to the click on its page; a test that ends after
        // the user left keeps its result on the row and raises nothing for a later visit.
        proxyConnectionError.set(libraryTestFailure(error));
    }
}

Task<> AppModel::testProxyConnectionFor(Uuid profileID) {
    assertMainThread();
    if (testingProxyConnectionID() || testingProfileProxyID()) {
        co_return;
    }
    const std::vector<AppProfile>& listed = profiles();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&profileID](const AppProfile& each) { return each.id == profileID; });
    if (found == listed.end()) {
        co_return;
    }
    const AppProfile profile = *found;
    if (!profile.proxy && !profile.proxyConnectionID) {
        co_return;
    }
    if (lifecycleTokens_.contains(profileID)) {
        co_return;
    }
    const ProfileLifecycleViewState captured = lifecycleState(profile);

    if (profile.proxyConnectionID) {
        bool check = false;
        switch (captured.kind()) {
            case Case::running:
            case Case::restoredRunning:
            case Case::descendantsRunning:
                // The status refresh probes the running sidecar through the lifecycle service.
                co_await refreshLifecycleStates();
                co_return;
            case Case::awaitingConfirmation:
            case Case::stopped:
                check = true;
                break;
            case Case::failed: {
                const ProfileLifecycleFailure& failure = *captured.failure();
                check = !failure.run && failure.retry == ProfileLifecycleRetry::launch;
                break;
            }
            default:
                break;
        }
        if (!check) {
            co_await refreshProxyRuntime(profile, captured);
            co_return;
        }
    }
    co_await checkProfileProxy(profile, captured);
}

Task<> AppModel::checkProfileProxy(AppProfile profile, ProfileLifecycleViewState capturedState) {
    assertMainThread();
    testingProfileProxyID.set(profile.id);
    setProxyHealth(profile.id, ProfileProxyHealth::checking());

    std::optional<VLESSConnection> connection;
    const std::uint64_t linkRevision = profile.proxyConnectionID ? proxyLinkRevision(*profile.proxyConnectionID) : 0;
    if (profile.proxyConnectionID) {
        for (const VLESSConnection& each : proxyConnections()) {
            if (each.id == *profile.proxyConnectionID) {
                connection = each;
                break;
            }
        }
    }

    CheckOutcome outcome;
    if (profile.proxy) {
        auto work = [prober = services_.networkRouteTester, proxy = *profile.proxy] {
            try {
                return CheckOutcome{prober->probe(proxy)};
            } catch (...) {
                return CheckOutcome{};
            }
        };
        outcome = co_await offload(std::move(work));
    } else if (connection) {
        testingProxyConnectionID.set(connection->id);
        auto work = [library = proxyRepository_, tester = services_.proxyTester, connectionID = connection->id,
                     checkBase = baseDirectory_ / ProfilePaths::xrayChecksDirectoryName] {
            try {
                return CheckOutcome{runTestSidecar(*library, connectionID, checkBase, *tester, true)};
            } catch (...) {
                return CheckOutcome{};
            }
        };
        outcome = co_await offload(std::move(work));
    }
    // A connection the library no longer holds fails at once, with no background work.

    testingProfileProxyID.set(std::nullopt);
    testingProxyConnectionID.set(std::nullopt);

    const std::vector<AppProfile>& listed = profiles();
    const auto current = std::find_if(listed.begin(), listed.end(),
                                      [&profile](const AppProfile& each) { return each.id == profile.id; });
    const bool relinked = profile.proxyConnectionID && proxyLinkRevision(*profile.proxyConnectionID) != linkRevision;
    const bool stale = current == listed.end() || !(*current == profile) ||
                       !(lifecycleState(profile) == capturedState) || lifecycleTokens_.contains(profile.id) ||
                       relinked;
    if (stale) {
        const auto health = profileProxyHealth().find(profile.id);
        if (health != profileProxyHealth().end() && health->second.as<ProfileProxyHealth::Checking>()) {
            setProxyHealth(profile.id, ProfileProxyHealth::unverified());
        }
        co_return;
    }

    const auto checkedAt = environment_.clock->now();
    const std::string proxyName = checkedProxyName(profile);
    const auto recordResult = [this, &profile](const char* result) {
        if (profile.proxyConnectionID) {
            proxyConnectionTestResults.modify([&](Map<std::string>& results) {
                results.insert_or_assign(*profile.proxyConnectionID, result);
            });
        }
    };
    if (outcome.address) {
        setProxyHealth(profile.id, ProfileProxyHealth::available(*outcome.address, checkedAt));
        recordResult(kProxyTestAvailable);
        notifiedProxyFailures_.erase(profile.id);
        appendActivity(profile, ProfileActivityKind::proxyConnectionAvailable, proxyName,
                       kVerifiedDetail + *outcome.address);
        co_return;
    }
    // Whatever failed, the user sees the one sentence, on the profile itself (its health):
    // the library's alert is for the library's own actions, and a profile's failure raised
    // there named no profile and waited for the next visit of the Settings page.
    const std::string reason = kTestFailedReason;
    setProxyHealth(profile.id, ProfileProxyHealth::unavailable(reason, checkedAt));
    recordResult(kProxyTestUnavailable);
    appendActivity(profile, ProfileActivityKind::proxyConnectionUnavailable, proxyName, reason);
}

std::string AppModel::checkedProxyName(const AppProfile& profile) const {
    assertMainThread();
    if (profile.proxyConnectionID) {
        for (const VLESSConnection& each : proxyConnections()) {
            if (each.id == *profile.proxyConnectionID) {
                return each.name;
            }
        }
    }
    std::string name = "Proxy";
    if (profile.proxy) {
        name = std::string(displayName(profile.proxy->scheme()));
    }
    return name + " endpoint";
}

Task<> AppModel::refreshProxyRuntime(AppProfile profile, ProfileLifecycleViewState expectedState) {
    assertMainThread();
    const auto stored = lifecycleRevisions_.find(profile.id);
    const std::uint64_t revision = stored == lifecycleRevisions_.end() ? 0 : stored->second;

    struct Observation {
        std::optional<ProfileLifecycleViewState> state;
        std::exception_ptr error;
    };
    auto work = [lifecycle = services_.lifecycle, profile, paths = ProfilePaths(profile.id, baseDirectory_)] {
        try {
            return Observation{lifecycle->observe(profile, paths), nullptr};
        } catch (...) {
            return Observation{std::nullopt, std::current_exception()};
        }
    };
    const Observation observation = co_await offload(std::move(work));

    const auto current = lifecycleRevisions_.find(profile.id);
    const auto published = profileLifecycleStates().find(profile.id);
    if (lifecycleTokens_.contains(profile.id) ||
        (current == lifecycleRevisions_.end() ? 0 : current->second) != revision ||
        published == profileLifecycleStates().end() || !(published->second == expectedState)) {
        co_return;
    }
    lifecycleRevisions_.insert_or_assign(profile.id, revision + 1);

    if (observation.error) {
        const std::string message = errorDescription(observation.error);
        profileLifecycleMessages.modify(
            [&](Map<std::string>& messages) { messages.insert_or_assign(profile.id, message); });
        co_return;
    }
    LifecycleStatusResolution resolution{LifecycleStatusResolution::Case::state, *observation.state, {}};
    const std::optional<ProfileRunMetadata> observedRun = runMetadata(*observation.state);
    const std::optional<ProfileRunMetadata> expectedRun = runMetadata(expectedState);
    if (observedRun && expectedRun && observedRun->runID != expectedRun->runID) {
        resolution = {LifecycleStatusResolution::Case::recovery, ProfileLifecycleViewState::stopped(),
                      MorvantaCoreError::runIdentityMismatch().errorDescription()};
    }
    applyStatusResolution(resolution, profile.id, true);
    syncUsageMonitors();
}

}  // namespace morvanta
