/*
 * Reads the live process table for two checks: the sorted children of a process, and whether a
 * process holds a TCP socket listening on a loopback port. Both open the process's directory
 * through the platform layer. Both answer nullopt or false whenever something cannot be read, so a
 * missing process and a refusal look the same to the caller.
 */
#include "core/sidecar/LiveProcessTree.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <unordered_set>


namespace morvanta {

std::optional<std::vector<std::int32_t>> liveChildProcesses(std::int32_t pid,
                                                            std::size_t maximum) {
    const auto directory = platform::ProcessDirectory::open(pid);
    if (!directory) {
        return std::nullopt;
    }
    return liveChildProcesses(*directory, maximum);
}

std::optional<std::vector<std::int32_t>> liveChildProcesses(
    const platform::ProcessDirectory& directory, std::size_t maximum) {
    auto children = directory.children();
    // An unreadable list, or one longer than the maximum, gives no answer rather than a partial
    // one.
    if (!children || children->size() > maximum) {
        return std::nullopt;
    }
    // Any child pid below 2 makes the whole list unusable.
    if (std::any_of(children->begin(), children->end(), [](pid_t child) { return child < 2; })) {
        return std::nullopt;
    }
    // Sorting makes two reads of the same children compare equal whatever order the platform lists
    // them in, which observe's second look relies on.
    std::vector<std::int32_t> sorted(children->begin(), children->end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

namespace {

bool isHeldListener(const std::unordered_set<std::uint64_t>& held, std::uint64_t inode, int state,
                    std::uint16_t localPort, std::uint16_t port) {
    // A row counts only if it is listening, is on the port, and has an inode among the socket
    // inodes the process holds.
    return state == platform::kTcpListenState && localPort == port && held.contains(inode);
}

bool isLoopback(std::uint32_t address) { return address == htonl(INADDR_LOOPBACK); }

bool isMappedLoopback(const platform::Ipv6Address& address) {
    constexpr platform::Ipv6Address kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    return address == kMapped;
}

bool holdsIPv4Listener(const std::unordered_set<std::uint64_t>& held,
                       const std::vector<platform::TcpTableEntry>& tcp, std::uint16_t port) {
    return std::any_of(tcp.begin(), tcp.end(), [&](const platform::TcpTableEntry& row) {
        return isLoopback(row.localAddress) &&
               isHeldListener(held, row.inode, row.state, row.localPort, port);
    });
}

bool holdsIPv6Listener(const std::unordered_set<std::uint64_t>& held,
                       const std::vector<platform::Tcp6TableEntry>& tcp6, std::uint16_t port) {
    return std::any_of(tcp6.begin(), tcp6.end(), [&](const platform::Tcp6TableEntry& row) {
        return isMappedLoopback(row.localAddress) &&
               isHeldListener(held, row.inode, row.state, row.localPort, port);
    });
}

}  // namespace

bool holdsLoopbackListener(const std::vector<std::uint64_t>& inodes,
                           const std::vector<platform::TcpTableEntry>& tcp,
                           const std::vector<platform::Tcp6TableEntry>& tcp6, std::uint16_t port) {
    const std::unordered_set<std::uint64_t> held(inodes.begin(), inodes.end());
    return holdsIPv4Listener(held, tcp, port) || holdsIPv6Listener(held, tcp6, port);
}

bool liveLoopbackListener(std::int32_t pid, std::uint16_t port) {
    const auto directory = platform::ProcessDirectory::open(pid);
    if (!directory) {
        return false;
    }
    // The number of descriptors read is capped, and an unreadable inode list means no listener is
    // reported.
    const auto inodes = directory->socketInodes(kMaximumDescriptorsPerProcess);
    if (!inodes) {
        return false;
    }
    const std::unordered_set<std::uint64_t> held(inodes->begin(), inodes->end());
    // The kernel's listeners on the port alone where it can be asked (the check runs every
    // millisecond while a sidecar starts), else the whole tables.
    constexpr auto kListening = platform::TcpSocketState::listening;
    auto tcp = directory->tcpSocketsOnPort(port, kListening);
    if (!tcp) {
        tcp = directory->tcpTable();
    }
    // IPv4 is checked first, and the IPv6 tables are read only when it finds nothing.
    if (tcp && holdsIPv4Listener(held, *tcp, port)) {
        return true;
    }
    auto tcp6 = directory->tcp6SocketsOnPort(port, kListening);
    if (!tcp6) {
        tcp6 = directory->tcp6Table();
    }
    return tcp6 && holdsIPv6Listener(held, *tcp6, port);
}

}  // namespace morvanta
