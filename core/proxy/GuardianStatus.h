#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/LiveProcessIdentity.h"

namespace morvanta {

// The body of the guardian's STATUS reply: the Xray process it owns, captured when the
// request is answered, and the application run handed to it with ATTACH, if any.
struct GuardianStatus {
    LiveProcessIdentity child;
    std::optional<LiveProcessIdentity> attached;

    bool operator==(const GuardianStatus&) const = default;
};

// JSON form: {"child": <identity>, "attached": <identity>}, "attached" left out when
// absent; on reading, a missing or null "attached" is absent. Decoding throws the JSON
// reader's exceptions (or DuplicateJsonKeyError) on anything else.
std::string encodeGuardianStatus(const GuardianStatus& status);
GuardianStatus decodeGuardianStatus(std::string_view json);

// The STATUS reply line: "STATUS " and the standard Base64 of the JSON form.
std::string guardianStatusReply(const GuardianStatus& status);
// The status in a STATUS reply line; absent when the line is anything else.
std::optional<GuardianStatus> parseGuardianStatusReply(std::string_view line);

}  // namespace morvanta
