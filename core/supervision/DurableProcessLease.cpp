/*
 * Reads the bytes of a launch lease into either the running lease or the starting-only lease. Both
 * entry points reject invalid UTF-8, split the text into non-empty lines with a cap, and parse
 * each line as a JSON object. Member helpers return absent for a missing or wrongly typed value,
 * so the line readers only have to check that every required field came back. Parse errors,
 * duplicate keys and malformed identities arrive as exceptions and become absent at the top level.
 * The running reader takes the last line and, when there are two, requires the first to be the
 * matching starting line.
 */
#include "core/supervision/DurableProcessLease.h"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/StrictJson.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

using Json = nlohmann::json;

// The non-empty lines of `text`, or absent once there are more than `limit` of them.
std::optional<std::vector<std::string_view>> nonEmptyLines(std::string_view text,
                                                           std::size_t limit) {
    // The cap is checked before each push, so the first non-empty line past the limit makes the
    // result absent. With limit 2, "a\n\nb\nc" keeps a and b, then rejects on c.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!line.empty()) {
            if (lines.size() == limit) {
                return std::nullopt;
            }
            lines.push_back(line);
        }
        // Text with no final line feed stops here. Text ending in a line feed is emptied by
        // remove_prefix and ends the loop instead.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<Uuid> uuidMember(const Json& object, const char* key) {
    const auto text = stringMember(object, key);
    // A non-string value and text that Uuid::parse rejects both give absent.
    return text ? Uuid::parse(*text) : std::nullopt;
}

// Any JSON number, read as a double: an integer and a fraction that name the same value
// compare equal, as they do for every other reader of the lease.
std::optional<double> doubleMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;  // the library would turn true into 1.0
    }
    return value->get<double>();
}

std::optional<std::int32_t> int32Member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Non-negative JSON integers report as unsigned and are handled first. Both branches
    // range-check, so 2147483648 or -2147483649 gives absent, and a float such as 5.0 or a boolean
    // falls through to absent.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

std::optional<Json> objectLine(std::string_view line) {
    // Throws on malformed JSON or a repeated key; the public readers catch it.
    Json value = parseJsonRejectingDuplicateKeys(line);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

std::optional<DurableProcessLease> runningLine(std::string_view line) {
    const auto object = objectLine(line);
    if (!object) {
        return std::nullopt;
    }
    const auto runID = uuidMember(*object, "runID");
    const auto startedAt = doubleMember(*object, "startedAt");
    const auto rootPID = int32Member(*object, "rootPID");
    const auto processGroupID = int32Member(*object, "processGroupID");
    auto state = stringMember(*object, "state");
    // All five are required here, but the value of "state" is left to the caller to check.
    if (!runID || !startedAt || !rootPID || !processGroupID || !state) {
        return std::nullopt;
    }
    DurableProcessLease lease{*runID,          *startedAt,        *rootPID,
                              *processGroupID, std::move(*state), std::nullopt};
    // An explicit null counts as no identity. Any other value that does not decode makes get
    // throw, which rejects the whole lease.
    if (const Json* identity = member(*object, "identity"); identity && !identity->is_null()) {
        lease.identity = identity->get<LiveProcessIdentity>();  // throws when malformed
    }
    return lease;
}

std::optional<StartingProcessLease> startingLine(std::string_view line) {
    const auto object = objectLine(line);
    if (!object) {
        return std::nullopt;
    }
    const auto runID = uuidMember(*object, "runID");
    const auto startedAt = doubleMember(*object, "startedAt");
    const auto state = stringMember(*object, "state");
    if (!runID || !startedAt || !state || *state != "starting") {
        return std::nullopt;
    }
    return StartingProcessLease{*runID, *startedAt};
}

bool startingLineMatches(std::string_view line, const DurableProcessLease& lease) {
    const auto starting = startingLine(line);
    // The timestamps are compared as exact doubles, so 1.5 and 1.50 match while 1.5 and 1.500001
    // do not.
    return starting && starting->runID == lease.runID && starting->startedAt == lease.startedAt;
}

}  // namespace

std::optional<DurableProcessLease> parseDurableProcessLease(std::string_view bytes) noexcept {
    try {
        if (!UnicodeText::isValidUtf8(bytes)) {
            return std::nullopt;
        }
        // A cap of 2 rejects a third non-empty line. An empty list comes from bytes that are empty
        // or hold only line feeds.
        const auto lines = nonEmptyLines(bytes, 2);
        if (!lines || lines->empty()) {
            return std::nullopt;
        }
        // With a single line, that line is read as the running line, so a lease holding only its
        // starting line fails the "running" check.
        auto lease = runningLine(lines->back());
        if (!lease || lease->state != "running") {
            return std::nullopt;
        }
        if (lines->size() == 2 && !startingLineMatches(lines->front(), *lease)) {
            return std::nullopt;
        }
        return lease;
    } catch (...) {
        // Malformed JSON, a repeated key, a malformed identity or exhausted memory: the
        // lease cannot be read, which is all this reader reports.
        return std::nullopt;
    }
}

std::optional<StartingProcessLease> parseStartingProcessLease(std::string_view bytes) noexcept {
    try {
        if (!UnicodeText::isValidUtf8(bytes)) {
            return std::nullopt;
        }
        // A cap of 1 rejects any second non-empty line, and the size check rejects an empty lease.
        const auto lines = nonEmptyLines(bytes, 1);
        if (!lines || lines->size() != 1) {
            return std::nullopt;
        }
        return startingLine(lines->front());
    } catch (...) {
        // Every exception from parsing, including exhausted memory, is reported only as an
        // unreadable lease.
        return std::nullopt;
    }
}

}  // namespace morvanta
