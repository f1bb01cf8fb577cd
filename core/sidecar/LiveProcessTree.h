#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvanta {

// More children than this and a process's list counts as possibly cut short.
inline constexpr std::size_t kMaximumChildProcesses = 128;
// More descriptors than this and a process's socket list counts as possibly cut short.
inline constexpr std::size_t kMaximumDescriptorsPerProcess = 4096;

// The direct children of `pid` (of all its threads), ascending. Absent when the list
// cannot be read, holds more than `maximum` entries, or names a pid below 2.
std::optional<std::vector<std::int32_t>> liveChildProcesses(
    std::int32_t pid, std::size_t maximum = kMaximumChildProcesses);

}  // namespace morvanta
