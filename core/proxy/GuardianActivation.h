#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/Uuid.h"

namespace morvanta {

// What the application hands a new guardian on its standard input, once: the capability
// that authorises control requests, the Xray configuration and the generation of this
// sidecar start. The capability is a secret: it is kept in memory only.
struct GuardianActivation {
    static constexpr std::size_t kMaximumConfigurationBytes = 16384;
    // The guardian reads no more than this before the activation line's newline.
    static constexpr std::size_t kMaximumLineBytes = 64 * 1024;

    std::string capability;
    std::string configuration;
    Uuid generation;

    bool operator==(const GuardianActivation&) const = default;
};

// The activation line without its newline: standard Base64 of the JSON object
// {"capability": text, "configuration": Base64 of the bytes, "generation": upper-case UUID}.
std::string encodeActivationLine(const GuardianActivation& activation);

// The activation of a line without its newline; absent when the line is not Base64 of that
// JSON (each member present, a string, and no key twice; other members are ignored), the
// capability is not 64 hexadecimal digits (either case, kept as given), the configuration
// is longer than kMaximumConfigurationBytes, or the line is longer than kMaximumLineBytes.
std::optional<GuardianActivation> decodeActivationLine(std::string_view line);

}  // namespace morvanta
