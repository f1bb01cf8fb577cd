#include <algorithm>
#include <cctype>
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

constexpr char kAvailable[] = "Available";
constexpr char kUnavailable[] = "Unavailable";
constexpr char kVerifiedDetail[] = "Proxy connection verified. External IP: ";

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

}  // namespace

Task<> AppModel::testProxyConnection(Uuid connectionID) {
    assertMainThread();
    if (testingProxyConnectionID()) {
        co_return;
    }
    testingProxyConnectionID.set(connectionID);
    proxyConnectionTestResults.modify([&connectionID](Map<std::string>& results) { results.erase(connectionID); });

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
    proxyConnectionTestResults.modify([&connectionID, &error](Map<std::string>& results) {
        results.insert_or_assign(connectionID, error ? kUnavailable : kAvailable);
    });
    proxyConnectionError.set(error ? std::optional(errorDescription(error)) : std::nullopt);
}

}  // namespace morvanta
