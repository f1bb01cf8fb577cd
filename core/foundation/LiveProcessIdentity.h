#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace morvanta::platform {
class ProcessDirectory;
}

namespace morvanta {

// What tells one live process apart from any other that later receives the same pid:
// pid, process group, effective owner, exact start time, executable path and boot session.
// Captured right after a process is started, stored in run records, handed to the
// guardian, and re-captured and compared before any signal or conclusion about it.
//
// The start time counts from boot (clock ticks after boot, as the kernel keeps them), not
// from 1970: it must never move while the process lives, and a wall-clock step would move
// an epoch-based value. Together with the boot session it is exact; use
// approximateStartTime() where it has to be compared with a stored wall-clock time.
struct LiveProcessIdentity {
    std::int32_t pid = 0;
    std::int32_t group = 0;
    std::uint32_t uid = 0;
    std::uint64_t startSeconds = 0;
    std::uint64_t startMicroseconds = 0;
    std::string executable;
    std::string bootSessionID;

    // The identity of `pid`, or absent when the process cannot be identified safely: a pid
    // below 2, a thread id rather than a process, a zombie, a process owned by another
    // effective user, an unreadable executable path or boot session. Never throws.
    static std::optional<LiveProcessIdentity> capture(std::int32_t pid) noexcept;
    // The same, read through an open /proc directory of the process, so that further reads
    // through it are of this very process.
    static std::optional<LiveProcessIdentity> captureFrom(
        const platform::ProcessDirectory& directory) noexcept;

    // True when a fresh capture of `pid` succeeds and equals this identity in every field.
    [[nodiscard]] bool isCurrent() const noexcept;

    // True only when the process and its whole process group are gone, seen so twice in a
    // row. Whenever it cannot be sure (a signal refused, the group unlistable, anything
    // left in the group, an unreaped zombie included) it answers false, so the error is
    // always on the side of a session that still runs. The identity's other fields are
    // not compared: a live process that took over the pid keeps the answer false.
    [[nodiscard]] bool sessionHasEnded() const noexcept;

    // The start time on the wall clock, using the current offset between the wall clock
    // and the boot clock. Approximate: it shifts when the wall clock is stepped.
    [[nodiscard]] std::chrono::system_clock::time_point approximateStartTime() const;

    bool operator==(const LiveProcessIdentity&) const = default;
};

// The argument vector of a live process, absent on any difficulty: no such process, a
// thread id, an empty or oversized block (over 2 MiB), more than 65,536 arguments, a
// last argument without its terminating zero byte, or an argument that is not UTF-8.
std::optional<std::vector<std::string>> liveArguments(std::int32_t pid);

// Splits a kernel argument block (each argument followed by a zero byte) with the rules
// of liveArguments.
std::optional<std::vector<std::string>> splitArgumentBlock(std::string_view block);

// The boot session identifier from the raw bytes the system reports (up to 64 bytes):
// the bytes up to the first zero byte, one trailing newline dropped, strict UTF-8, and a
// UUID in text form. The text is kept as read, not reformatted.
std::optional<std::string> parseBootSessionID(std::string_view raw);

// JSON form: an object with exactly the seven keys "pid", "group", "uid", "startSeconds",
// "startMicroseconds", "executable" and "bootSessionID"; integers as JSON integers, texts
// as JSON strings. The ordered writer emits the keys in that order. Decoding requires all
// seven keys, each an integer within its field's range or a string, ignores other keys
// and checks nothing else; it throws nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const LiveProcessIdentity& identity);
void to_json(nlohmann::ordered_json& json, const LiveProcessIdentity& identity);
void from_json(const nlohmann::json& json, LiveProcessIdentity& identity);
void from_json(const nlohmann::ordered_json& json, LiveProcessIdentity& identity);

}  // namespace morvanta
