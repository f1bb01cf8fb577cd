#include "core/foundation/LiveProcessIdentity.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/foundation/DarwinProcessRuntime.h"
#include "core/foundation/Uuid.h"
#include "platform/ProcessDirectory.h"

namespace morvanta {
namespace {

constexpr std::size_t kArgumentBlockLimit = 2 * 1024 * 1024;
constexpr std::size_t kArgumentCountLimit = 65'536;
constexpr std::size_t kBootSessionBytes = 64;

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `invalid` set to the length
// of its maximal ill-formed prefix (at least 1), which lossy decoding replaces as one unit.
std::size_t wellFormedLength(std::string_view text, std::size_t i, std::size_t& invalid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;  // no overlong forms
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        length = 3;
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;  // nothing above U+10FFFF
    } else {
        invalid = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) {
            invalid = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            invalid = k;
            return 0;
        }
    }
    return length;
}

bool isStrictUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t invalid = 0;
        const std::size_t length = wellFormedLength(text, i, invalid);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string decodeLossy(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t invalid = 0;
        const std::size_t length = wellFormedLength(text, i, invalid);
        if (length == 0) {
            decoded += "\xEF\xBF\xBD";  // U+FFFD
            i += invalid;
        } else {
            decoded.append(text.substr(i, length));
            i += length;
        }
    }
    return decoded;
}

// The boot session cannot change while this process runs, so it is read once; a failed
// read is not kept and is tried again. Observers capture every process of a tree every few
// seconds, and this saves one file read per capture.
std::optional<std::string> currentBootSession() {
    static const std::optional<std::string> cached = [] {
        const auto bytes = platform::readBootIdentifier();
        return bytes ? parseBootSessionID(*bytes) : std::nullopt;
    }();
    if (cached) {
        return cached;
    }
    const auto bytes = platform::readBootIdentifier();
    return bytes ? parseBootSessionID(*bytes) : std::nullopt;
}

// One directory descriptor for every read, so the reads cannot straddle a pid reuse.
std::optional<LiveProcessIdentity> captureProcess(const platform::ProcessDirectory& directory) {
    const std::int32_t pid = directory.pid();
    if (pid < 2) {
        return std::nullopt;
    }
    // The owner first: the stat read after it fails if the process was gone by then, when
    // the owner would have read as root. A thread other than the process's own has no
    // exit signal (-1).
    const auto owner = directory.effectiveUser();
    if (!owner || *owner != ::geteuid()) {
        return std::nullopt;
    }
    const auto stat = directory.stat();
    if (!stat || stat->pid != pid || stat->isZombie() || !stat->exitSignal ||
        *stat->exitSignal < 0) {
        return std::nullopt;
    }
    const auto executable = directory.executablePath();
    if (!executable) {
        return std::nullopt;
    }
    auto bootSession = currentBootSession();
    if (!bootSession) {
        return std::nullopt;
    }
    const auto start = stat->startTime();
    return LiveProcessIdentity{pid,
                               stat->group,
                               *owner,
                               start.seconds,
                               start.microseconds,
                               decodeLossy(*executable),
                               std::move(*bootSession)};
}

template <typename Integer, typename Json>
Integer integerMember(const Json& json, const char* key) {
    // at() throws out_of_range for a missing key and type_error for a non-object.
    const auto& value = json.at(key);
    if (!value.is_number_integer()) {
        throw Json::type_error::create(302, std::string("type must be an integer for key ") + key,
                                       &value);
    }
    bool inRange = false;
    if (value.is_number_unsigned()) {
        inRange = value.template get<std::uint64_t>() <=
                  static_cast<std::uint64_t>(std::numeric_limits<Integer>::max());
    } else {
        const auto signedValue = value.template get<std::int64_t>();
        inRange = std::cmp_greater_equal(signedValue, std::numeric_limits<Integer>::min()) &&
                  std::cmp_less_equal(signedValue, std::numeric_limits<Integer>::max());
    }
    if (!inRange) {
        throw Json::out_of_range::create(406, std::string("value out of range for key ") + key,
                                         &value);
    }
    return value.template get<Integer>();
}

template <typename Json>
std::string stringMember(const Json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_string()) {
        throw Json::type_error::create(302, std::string("type must be a string for key ") + key,
                                       &value);
    }
    return value.template get<std::string>();
}

template <typename Json>
void writeIdentity(Json& json, const LiveProcessIdentity& identity) {
    json = Json::object();
    json["pid"] = identity.pid;
    json["group"] = identity.group;
    json["uid"] = identity.uid;
    json["startSeconds"] = identity.startSeconds;
    json["startMicroseconds"] = identity.startMicroseconds;
    json["executable"] = identity.executable;
    json["bootSessionID"] = identity.bootSessionID;
}

template <typename Json>
void readIdentity(const Json& json, LiveProcessIdentity& identity) {
    // Decode into a fresh value so a failure leaves the caller's value untouched.
    LiveProcessIdentity decoded;
    decoded.pid = integerMember<std::int32_t>(json, "pid");
    decoded.group = integerMember<std::int32_t>(json, "group");
    decoded.uid = integerMember<std::uint32_t>(json, "uid");
    decoded.startSeconds = integerMember<std::uint64_t>(json, "startSeconds");
    decoded.startMicroseconds = integerMember<std::uint64_t>(json, "startMicroseconds");
    decoded.executable = stringMember(json, "executable");
    decoded.bootSessionID = stringMember(json, "bootSessionID");
    identity = std::move(decoded);
}

}  // namespace

std::optional<LiveProcessIdentity> LiveProcessIdentity::capture(std::int32_t pid) noexcept {
    if (pid < 2) {
        return std::nullopt;
    }
    try {
        const auto directory = platform::ProcessDirectory::open(pid);
        return directory ? captureProcess(*directory) : std::nullopt;
    } catch (...) {
        // Only allocation can fail here; an unidentified process is the safe answer.
        return std::nullopt;
    }
}

std::optional<LiveProcessIdentity> LiveProcessIdentity::captureFrom(
    const platform::ProcessDirectory& directory) noexcept {
    try {
        return captureProcess(directory);
    } catch (...) {
        return std::nullopt;
    }
}

bool LiveProcessIdentity::isCurrent() const noexcept {
    const auto current = capture(pid);
    return current && *current == *this;
}

bool LiveProcessIdentity::sessionHasEnded() const noexcept {
    if (pid < 1) {
        return false;  // kill() would address a whole group or every process, not `pid`
    }
    const DarwinProcessRuntime runtime;
    for (int pass = 0; pass < 2; ++pass) {
        errno = 0;
        if (::kill(pid, 0) == 0 || errno != ESRCH) {
            return false;  // it exists, or we cannot tell (EPERM)
        }
        try {
            if (!runtime.groupMembers(group).empty()) {
                return false;
            }
        } catch (...) {
            return false;
        }
    }
    return true;
}

std::chrono::system_clock::time_point LiveProcessIdentity::approximateStartTime() const {
    // Values this large never come from a capture; keep the arithmetic from overflowing.
    constexpr std::uint64_t kLimit = 4'000'000'000;
    if (startSeconds > kLimit || startMicroseconds > kLimit) {
        return std::chrono::system_clock::time_point::max();
    }
    return platform::approximateWallClock(
        std::chrono::seconds(static_cast<std::int64_t>(startSeconds)) +
        std::chrono::microseconds(static_cast<std::int64_t>(startMicroseconds)));
}

std::optional<std::vector<std::string>> liveArguments(std::int32_t pid) {
    const auto directory = platform::ProcessDirectory::open(pid);
    if (!directory) {
        return std::nullopt;
    }
    const auto status = directory->status();
    if (!status || status->threadGroup != pid) {
        return std::nullopt;
    }
    const auto block = directory->commandLine(kArgumentBlockLimit);
    if (!block) {
        return std::nullopt;
    }
    return splitArgumentBlock(*block);
}

std::optional<std::vector<std::string>> splitArgumentBlock(std::string_view block) {
    // An empty block is a zombie, a kernel thread or an exec with no arguments at all.
    if (block.empty() || block.size() > kArgumentBlockLimit || block.back() != '\0') {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    for (std::size_t position = 0; position < block.size();) {
        const auto end = block.find('\0', position);
        const auto argument = block.substr(position, end - position);
        if (arguments.size() == kArgumentCountLimit || !isStrictUtf8(argument)) {
            return std::nullopt;
        }
        arguments.emplace_back(argument);
        position = end + 1;
    }
    return arguments;
}

std::optional<std::string> parseBootSessionID(std::string_view raw) {
    raw = raw.substr(0, kBootSessionBytes);
    raw = raw.substr(0, raw.find('\0'));
    if (!raw.empty() && raw.back() == '\n') {
        raw.remove_suffix(1);
    }
    if (!isStrictUtf8(raw) || !Uuid::parse(raw)) {
        return std::nullopt;
    }
    return std::string(raw);
}

void to_json(nlohmann::json& json, const LiveProcessIdentity& identity) {
    writeIdentity(json, identity);
}

void to_json(nlohmann::ordered_json& json, const LiveProcessIdentity& identity) {
    writeIdentity(json, identity);
}

void from_json(const nlohmann::json& json, LiveProcessIdentity& identity) {
    readIdentity(json, identity);
}

void from_json(const nlohmann::ordered_json& json, LiveProcessIdentity& identity) {
    readIdentity(json, identity);
}

}  // namespace morvanta
