#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/foundation/EnumTable.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"
#include "core/foundation/VLESSRuntimeHealth.h"
#include "core/proxy/RestoredProxyStatus.h"
#include "core/supervision/ProcessSnapshot.h"
#include "core/supervision/ProfileUsageRoute.h"
#include "core/supervision/RestoredProxyObservation.h"

namespace morvanta {

// The facts about one run that the views and the model use.
struct ProfileRunMetadata {
    Uuid profileID;
    Uuid runID;
    std::int32_t rootPID = 0;
    std::chrono::system_clock::time_point startedAt;
    std::filesystem::path logURL;
    std::optional<std::int32_t> exitCode;
    std::optional<std::int32_t> terminationSignal;
    // Set when the proxy may not outlive the application.
    std::optional<std::string> continuityWarning;
    // Absent when the run has no sidecar.
    std::optional<VLESSRuntimeHealth> vlessHealth;
    ProfileUsageRoute usageRoute = ProfileUsageRoute::unavailable();
    // Restored runs of a route that an older build started only.
    std::optional<LegacyProxyIdentity> legacyProxyIdentity;
    std::optional<LiveProcessIdentity> observedRootIdentity;
    std::optional<LiveProcessIdentity> xrayIdentity;

    bool operator==(const ProfileRunMetadata&) const = default;
};

// Which operation may safely be repeated after a failure.
enum class ProfileLifecycleRetry : std::uint8_t { launch, stop, confirm };

inline constexpr auto kProfileLifecycleRetryTable = makeEnumTable<ProfileLifecycleRetry>(
    "ProfileLifecycleRetry", {
        {ProfileLifecycleRetry::launch, "launch"},
        {ProfileLifecycleRetry::stop, "stop"},
        {ProfileLifecycleRetry::confirm, "confirm"},
    });

[[nodiscard]] std::string_view toRaw(ProfileLifecycleRetry retry) noexcept;
[[nodiscard]] std::optional<ProfileLifecycleRetry> profileLifecycleRetryFromRaw(
    std::string_view raw) noexcept;

struct ProfileLifecycleFailure {
    // The text shown to the user (a finished English text, rendered by the views).
    std::string message;
    std::optional<ProfileLifecycleRetry> retry;
    // The run the failure concerns, when one is known.
    std::optional<ProfileRunMetadata> run;

    bool operator==(const ProfileLifecycleFailure&) const = default;
};

// One profile's lifecycle as the interface sees it. The cases keep their fixed order (the
// order of the presentation tables), the cases with a payload first.
class ProfileLifecycleViewState {
public:
    struct Running {
        ProfileRunMetadata run;
        bool operator==(const Running&) const = default;
    };
    // A run recorded by an earlier instance of the application, found alive again.
    struct RestoredRunning {
        ProfileRunMetadata run;
        RestoredProxyStatus proxy = RestoredProxyStatus::notApplicable;
        bool operator==(const RestoredRunning&) const = default;
    };
    struct DescendantsRunning {
        ProfileRunMetadata run;
        bool operator==(const DescendantsRunning&) const = default;
    };
    struct Stopping {
        ProfileRunMetadata run;
        bool operator==(const Stopping&) const = default;
    };
    struct AwaitingConfirmation {
        ProfileRunMetadata run;
        bool operator==(const AwaitingConfirmation&) const = default;
    };
    struct Confirming {
        ProfileRunMetadata run;
        bool operator==(const Confirming&) const = default;
    };
    struct RecoveryRequired {
        std::string message;
        bool operator==(const RecoveryRequired&) const = default;
    };
    struct StatusUnavailable {
        std::string message;
        bool operator==(const StatusUnavailable&) const = default;
    };
    struct Failed {
        ProfileLifecycleFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct Launching {
        bool operator==(const Launching&) const = default;
    };
    struct Recovering {
        bool operator==(const Recovering&) const = default;
    };

    using Value = std::variant<Running, RestoredRunning, DescendantsRunning, Stopping,
                               AwaitingConfirmation, Confirming, RecoveryRequired,
                               StatusUnavailable, Failed, Checking, Stopped, Launching, Recovering>;

    // The case, numbered as the alternatives of Value.
    enum class Case : std::uint8_t {
        running,
        restoredRunning,
        descendantsRunning,
        stopping,
        awaitingConfirmation,
        confirming,
        recoveryRequired,
        statusUnavailable,
        failed,
        checking,
        stopped,
        launching,
        recovering,
    };
    static constexpr std::size_t caseCount = 13;

    // The value read for a profile without an entry.
    ProfileLifecycleViewState() : value_(Checking{}) {}
    ProfileLifecycleViewState(Value value)  // NOLINT(google-explicit-constructor)
        : value_(std::move(value)) {}

    static ProfileLifecycleViewState running(ProfileRunMetadata run) {
        return {Running{std::move(run)}};
    }
    static ProfileLifecycleViewState restoredRunning(ProfileRunMetadata run,
                                                     RestoredProxyStatus proxy) {
        return {RestoredRunning{std::move(run), proxy}};
    }
    static ProfileLifecycleViewState descendantsRunning(ProfileRunMetadata run) {
        return {DescendantsRunning{std::move(run)}};
    }
    static ProfileLifecycleViewState stopping(ProfileRunMetadata run) {
        return {Stopping{std::move(run)}};
    }
    static ProfileLifecycleViewState awaitingConfirmation(ProfileRunMetadata run) {
        return {AwaitingConfirmation{std::move(run)}};
    }
    static ProfileLifecycleViewState confirming(ProfileRunMetadata run) {
        return {Confirming{std::move(run)}};
    }
    static ProfileLifecycleViewState recoveryRequired(std::string message) {
        return {RecoveryRequired{std::move(message)}};
    }
    static ProfileLifecycleViewState statusUnavailable(std::string message) {
        return {StatusUnavailable{std::move(message)}};
    }
    static ProfileLifecycleViewState failed(ProfileLifecycleFailure failure) {
        return {Failed{std::move(failure)}};
    }
    static ProfileLifecycleViewState checking() { return {Checking{}}; }
    static ProfileLifecycleViewState stopped() { return {Stopped{}}; }
    static ProfileLifecycleViewState launching() { return {Launching{}}; }
    static ProfileLifecycleViewState recovering() { return {Recovering{}}; }

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    [[nodiscard]] Case kind() const noexcept { return static_cast<Case>(value_.index()); }

    // The run of the six cases that carry one (running to confirming); null otherwise.
    [[nodiscard]] const ProfileRunMetadata* run() const noexcept;
    [[nodiscard]] ProfileRunMetadata* run() noexcept;

    // The failure of a failed state; null otherwise.
    [[nodiscard]] const ProfileLifecycleFailure* failure() const noexcept;

    // Equal when case, payload and every metadata field are equal.
    bool operator==(const ProfileLifecycleViewState&) const = default;

private:
    Value value_;
};

// The case name ("running", "restoredRunning", ...), for diagnostics and test messages.
[[nodiscard]] std::string_view caseName(ProfileLifecycleViewState::Case kind) noexcept;

// The view state of a supervisor snapshot: stopped for none (and for a confirmed stop);
// otherwise the run's metadata with the usage route unavailable and no legacy or Xray
// identity. The process group id is not carried.
[[nodiscard]] ProfileLifecycleViewState makeLifecycleState(
    const std::optional<ProcessSnapshot>& snapshot);

// True exactly for the core errors that make a failed status query "recovery required"
// rather than "status unavailable": runIdentityMismatch, processIdentityLost and
// profileRecoveryRequired.
[[nodiscard]] bool isLifecycleRecoveryError(const std::exception& error) noexcept;
[[nodiscard]] bool isLifecycleRecoveryError(const std::exception_ptr& error) noexcept;

}  // namespace morvanta
