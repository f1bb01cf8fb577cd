#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/EnumTable.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// The crash-safe record of the Xray sidecar a profile owns: whether one is active, which
// guardian and Xray processes serve it and how to reach the guardian's control socket.
// It outlives the application, so a restarted one can find, query, stop or recover it.
struct XrayDurableState {
    enum class Status : std::uint8_t { empty, active };

    Status status = Status::empty;
    Uuid profileID;
    std::optional<Uuid> connectionID;
    std::optional<Uuid> generation;
    std::optional<std::int32_t> guardianPID;
    std::optional<std::int32_t> childPID;
    std::optional<std::uint16_t> loopbackPort;
    std::optional<std::string> socketPath;
    std::optional<std::string> capability;
    // 2 in records of this build; absent or another value: a guardian of an earlier build.
    std::optional<std::int64_t> protocolVersion;
    std::optional<LiveProcessIdentity> guardianIdentity;

    // The record a profile starts with: empty, every optional field absent.
    static XrayDurableState emptyRecord(const Uuid& profileID);

    bool operator==(const XrayDurableState&) const = default;
};

inline constexpr auto kXrayDurableStatusTable = makeEnumTable<XrayDurableState::Status>(
    "Status", {
        {XrayDurableState::Status::empty, "empty"},
        {XrayDurableState::Status::active, "active"},
    });

std::string_view toRaw(XrayDurableState::Status status) noexcept;
std::optional<XrayDurableState::Status> xrayDurableStatusFromRaw(std::string_view raw) noexcept;

// JSON form: one compact object; UUIDs as upper-case canonical text; absent optional
// fields are left out. Keys: "status" ("empty" or "active"), "profileID", "connectionID",
// "generation", "guardianPID", "childPID", "loopbackPort", "socketPath", "capability",
// "protocolVersion", "guardianIdentity" (the process identity's own form).
std::string encodeXrayDurableState(const XrayDurableState& state);

// Strict reading: "status" and "profileID" are required, a missing or null optional key
// reads as absent, unknown keys are ignored. A repeated key, a wrong type, an unknown status
// or a number out of its field's range throws (DecodingError, DuplicateJsonKeyError or the
// JSON reader's own exception).
XrayDurableState decodeXrayDurableState(std::string_view json);

}  // namespace morvanta
