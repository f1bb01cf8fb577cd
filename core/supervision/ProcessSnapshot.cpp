/*
 * Converts each ProcessRunState to and from its text name, and reads and writes a ProcessSnapshot
 * as a JSON object. Decoding first requires an object, then reads the required fields in turn and
 * the optional ones only when present; a bad field throws a DecodingError that names its key.
 * Encoding writes the same keys and leaves out any optional that is empty. Local helpers turn the
 * log path into a file URL and back, and read integers only if they fit in 32 bits.
 */
#include "core/supervision/ProcessSnapshot.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"
#include "core/foundation/EnumTable.h"
#include "core/foundation/PercentEncoding.h"
#include "core/supervision/JournalTime.h"

namespace morvanta {
namespace {

// toRaw, processRunStateFromRaw, to_json and from_json all go through this single table, so adding
// a state means adding its name here.
constexpr auto kProcessRunStateTable = makeEnumTable<ProcessRunState>(
    "ProcessRunState", {
        {ProcessRunState::running, "running"},
        {ProcessRunState::rootExitedDescendantsRunning, "rootExitedDescendantsRunning"},
        {ProcessRunState::managedGroupStoppedAwaitingConfirmation,
         "managedGroupStoppedAwaitingConfirmation"},
        {ProcessRunState::stoppedConfirmed, "stoppedConfirmed"},
    });

constexpr std::string_view kFileScheme = "file://";

// Letters, digits and the listed marks stay as they are and every other byte is escaped, so in
// "/tmp/a b" the slashes survive and only the space is escaped.
bool keptInURLPath(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

std::string fileURL(const std::filesystem::path& path) {
    std::string url = std::string(kFileScheme) + percentEncoded(path.native(), keptInURLPath);
    return url;
}

std::filesystem::path pathFromFileURL(const nlohmann::json& value, std::string_view key) {
    const std::string text = JsonDecoding::string(value, key);
    std::string_view rest(text);
    if (rest.substr(0, kFileScheme.size()) != kFileScheme) {
        throw DecodingError::dataCorrupted("Invalid file URL.", std::string(key));
    }
    rest.remove_prefix(kFileScheme.size());
    if (rest.substr(0, 9) == "localhost") {
        rest.remove_prefix(9);
    }
    const auto decoded = percentDecoded(rest);
    // A failed decode, an empty path or a relative path all give the same dataCorrupted error.
    if (!decoded || decoded->empty() || decoded->front() != '/') {
        throw DecodingError::dataCorrupted("Invalid file URL.", std::string(key));
    }
    return *decoded;
}

// Floating-point numbers such as 1.0 fail the integer-type check. Unsigned and signed values are
// range-checked separately, so 3000000000 is rejected and -1 is accepted.
std::int32_t int32Value(const nlohmann::json& value, std::string_view key) {
    if (!value.is_number_integer()) {
        throw DecodingError::typeMismatch("an integer", std::string(key));
    }
    if (value.is_number_unsigned()) {
        // Comparing in 64-bit unsigned arithmetic avoids any wrap-around before the cast to int32.
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw DecodingError::dataCorrupted("Number does not fit in Int32.", std::string(key));
        }
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw DecodingError::dataCorrupted("Number does not fit in Int32.", std::string(key));
    }
    return static_cast<std::int32_t>(number);
}

}  // namespace

std::string_view toRaw(ProcessRunState state) noexcept {
    return kProcessRunStateTable.toRaw(state);
}

std::optional<ProcessRunState> processRunStateFromRaw(std::string_view raw) noexcept {
    return kProcessRunStateTable.fromRaw(raw);
}

void to_json(nlohmann::json& json, ProcessRunState state) {
    kProcessRunStateTable.toJson(json, state);
}

void from_json(const nlohmann::json& json, ProcessRunState& state) {
    // The table decode runs under the "state" key, so a failure here is reported against that
    // field.
    state = JsonDecoding::within("state", [&] { return kProcessRunStateTable.fromJson(json); });
}

}  // namespace morvanta

namespace nlohmann {

morvanta::ProcessSnapshot adl_serializer<morvanta::ProcessSnapshot>::from_json(
    const json& document) {
    using namespace morvanta;
    JsonDecoding::requireObject(document);
    ProcessSnapshot snapshot;
    snapshot.profileID =
        JsonDecoding::uuid(JsonDecoding::required(document, "profileID"), "profileID");
    snapshot.runID = JsonDecoding::uuid(JsonDecoding::required(document, "runID"), "runID");
    snapshot.rootPID = int32Value(JsonDecoding::required(document, "rootPID"), "rootPID");
    snapshot.processGroupID =
        int32Value(JsonDecoding::required(document, "processGroupID"), "processGroupID");
    // The call is qualified so that it reaches the ProcessRunState reader in morvanta.
    morvanta::from_json(JsonDecoding::required(document, "state"), snapshot.state);

    const auto& started = JsonDecoding::required(document, "startedAt");
    // Both integers and decimals pass here, because get<double> accepts either kind of number.
    if (!started.is_number()) {
        throw DecodingError::typeMismatch("a number", "startedAt");
    }
    const auto startedAt = JournalTime::fromSecondsSince1970(started.get<double>());
    // An empty result means the seconds cannot be held as a time point.
    if (!startedAt) {
        throw DecodingError::dataCorrupted("Date value out of range.", "startedAt");
    }
    snapshot.startedAt = *startedAt;

    // A missing key is accepted as absent, and the value is range-checked the same way as rootPID.
    if (const auto* value = JsonDecoding::optional(document, "exitCode")) {
        snapshot.exitCode = int32Value(*value, "exitCode");
    }
    if (const auto* value = JsonDecoding::optional(document, "terminationSignal")) {
        snapshot.terminationSignal = int32Value(*value, "terminationSignal");
    }
    snapshot.logURL = pathFromFileURL(JsonDecoding::required(document, "logURL"), "logURL");
    if (const auto* value = JsonDecoding::optional(document, "continuityWarning")) {
        snapshot.continuityWarning = JsonDecoding::string(*value, "continuityWarning");
    }
    // The health value is read under its own key, so errors inside it are attributed to
    // "vlessHealth".
    if (const auto* value = JsonDecoding::optional(document, "vlessHealth")) {
        snapshot.vlessHealth = JsonDecoding::within(
            "vlessHealth", [&] { return value->get<VLESSRuntimeHealth>(); });
    }
    if (const auto* value = JsonDecoding::optional(document, "rootIdentity")) {
        snapshot.rootIdentity = value->get<LiveProcessIdentity>();
    }
    return snapshot;
}

void adl_serializer<morvanta::ProcessSnapshot>::to_json(json& document,
                                                        const morvanta::ProcessSnapshot& snapshot) {
    using namespace morvanta;
    // Starting from a fresh object drops any keys that were already in the caller's json.
    document = json::object();
    document["profileID"] = snapshot.profileID.upperString();
    document["runID"] = snapshot.runID.upperString();
    document["rootPID"] = snapshot.rootPID;
    document["processGroupID"] = snapshot.processGroupID;
    document["state"] = std::string(toRaw(snapshot.state));
    // The time is written as fractional seconds, which fromSecondsSince1970 reads back when
    // decoding.
    document["startedAt"] = JournalTime::secondsSince1970(snapshot.startedAt);
    if (snapshot.exitCode) {
        document["exitCode"] = *snapshot.exitCode;
    }
    if (snapshot.terminationSignal) {
        document["terminationSignal"] = *snapshot.terminationSignal;
    }
    // The path is escaped with keptInURLPath, and pathFromFileURL reverses this for any absolute
    // path.
    document["logURL"] = fileURL(snapshot.logURL);
    if (snapshot.continuityWarning) {
        document["continuityWarning"] = *snapshot.continuityWarning;
    }
    if (snapshot.vlessHealth) {
        document["vlessHealth"] = *snapshot.vlessHealth;
    }
    if (snapshot.rootIdentity) {
        document["rootIdentity"] = *snapshot.rootIdentity;
    }
}

}  // namespace nlohmann
