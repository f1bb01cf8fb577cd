#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"
#include "core/foundation/VLESSRuntimeHealth.h"

namespace morvanta {

// Where a supervised run stands. There is no "stopping" state: a run is stopping only
// inside a stop call.
enum class ProcessRunState {
    running,                                  // the root process is alive
    rootExitedDescendantsRunning,             // root exited (unreaped), others of its group live
    managedGroupStoppedAwaitingConfirmation,  // root reaped, group empty, awaiting the user
    stoppedConfirmed,                         // the user confirmed; the lease is gone
};

// The raw value is the case name.
[[nodiscard]] std::string_view toRaw(ProcessRunState state) noexcept;
[[nodiscard]] std::optional<ProcessRunState> processRunStateFromRaw(std::string_view raw) noexcept;

// One supervised run as every supervisor operation reports it.
struct ProcessSnapshot {
    Uuid profileID;
    Uuid runID;
    std::int32_t rootPID = 0;
    std::int32_t processGroupID = 0;  // always rootPID
    ProcessRunState state = ProcessRunState::running;
    std::chrono::system_clock::time_point startedAt;  // taken before the spawn
    std::optional<std::int32_t> exitCode;             // once reaped after a normal exit
    std::optional<std::int32_t> terminationSignal;    // once reaped after death by a signal
    std::filesystem::path logURL;                     // the run's launch journal
    // Filled in by callers; the supervisor always leaves these two absent.
    std::optional<std::string> continuityWarning;
    std::optional<VLESSRuntimeHealth> vlessHealth;
    // The root's identity captured while it was suspended; the supervisor always fills it.
    std::optional<LiveProcessIdentity> rootIdentity;

    bool operator==(const ProcessSnapshot&) const = default;
};

// JSON form: an object keyed by the field names; absent optionals are omitted when
// encoding and accepted as absent (or null) when decoding. Identifiers are upper-case
// UUID texts (either case is read), `state` its raw value, `startedAt` seconds since 1970
// as a number (kept to the microsecond), `logURL` a percent-encoded file URL,
// `vlessHealth` and `rootIdentity` their own JSON forms. Decoding throws DecodingError on
// a missing, mistyped or unreadable field (nlohmann::json::exception from the identity's
// own reader).
void to_json(nlohmann::json& json, ProcessRunState state);
void from_json(const nlohmann::json& json, ProcessRunState& state);

}  // namespace morvanta

namespace nlohmann {
template <>
struct adl_serializer<morvanta::ProcessSnapshot> {
    static morvanta::ProcessSnapshot from_json(const json& document);
    static void to_json(json& document, const morvanta::ProcessSnapshot& snapshot);
};
}  // namespace nlohmann
