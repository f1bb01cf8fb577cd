#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ProcessDirectory.h"

namespace morvanta {

// More children than this and a process's list counts as possibly cut short.
inline constexpr std::size_t kMaximumChildProcesses = 128;
// More descriptors than this and a process's socket list counts as possibly cut short.
inline constexpr std::size_t kMaximumDescriptorsPerProcess = 4096;

// The direct children of `pid` (of all its threads), ascending. Absent when the list
// cannot be read, holds more than `maximum` entries, or names a pid below 2.
std::optional<std::vector<std::int32_t>> liveChildProcesses(
    std::int32_t pid, std::size_t maximum = kMaximumChildProcesses);
// The same, read through an open /proc directory of the process.
std::optional<std::vector<std::int32_t>> liveChildProcesses(
    const platform::ProcessDirectory& directory, std::size_t maximum = kMaximumChildProcesses);

// Whether one of a process's sockets `inodes` listens on 127.0.0.1:`port`: an IPv4 socket
// bound to it, or an IPv6 one bound to it mapped (::ffff:127.0.0.1), which tools show as
// the same address. A wildcard or another loopback address does not count.
bool holdsLoopbackListener(const std::vector<std::uint64_t>& inodes,
                           const std::vector<platform::TcpTableEntry>& tcp,
                           const std::vector<platform::Tcp6TableEntry>& tcp6, std::uint16_t port);

// The same for a live process, from its descriptors and its namespace's TCP tables (the
// IPv6 one read only when the IPv4 one shows no such listener). False on any doubt: no
// such process, more than kMaximumDescriptorsPerProcess descriptors, an unreadable table.
bool liveLoopbackListener(std::int32_t pid, std::uint16_t port);

}  // namespace morvanta
