/*
 * Parses a requirement text by matching a fixed prefix, middle and suffix around the two quoted
 * values, then checking that each value is plain. Any text that differs in form is absent from the
 * result: extra spaces, other clauses, or escapes.
 */
#include "core/adapters/DesignatedRequirement.h"

namespace morvanta {
namespace {

constexpr std::string_view kPrefix = "identifier \"";
constexpr std::string_view kMiddle =
    "\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] "
    "= \"";
constexpr std::string_view kSuffix = "\"";

// A quoted value holds no quote, no backslash (no escapes are understood) and no control
// character, and is not empty.
bool isPlainValue(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    for (const char c : value) {
        // Bytes below 0x20 and 0x7f are the control characters.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<DesignatedRequirement> DesignatedRequirement::parse(std::string_view text) {
    // The length check keeps the prefix and suffix from overlapping. The bare prefix text alone
    // also ends with a quote, yet is too short to hold the middle.
    if (!text.starts_with(kPrefix) || !text.ends_with(kSuffix) ||
        text.size() < kPrefix.size() + kMiddle.size() + kSuffix.size()) {
        return std::nullopt;
    }
    const std::string_view inner =
        text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
    // The first match is the right split: the middle begins with a quote, which a plain identifier
    // cannot hold. A team holding the middle text again holds quotes and is refused below.
    const auto middle = inner.find(kMiddle);
    if (middle == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view identifier = inner.substr(0, middle);
    const std::string_view team = inner.substr(middle + kMiddle.size());
    if (!isPlainValue(identifier) || !isPlainValue(team)) {
        return std::nullopt;
    }
    return DesignatedRequirement{std::string(identifier), std::string(team)};
}

}  // namespace morvanta
