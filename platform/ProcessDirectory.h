#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvanta::platform {

// Start time of a process as the kernel keeps it: time after boot (including suspend), so
// wall-clock steps never move it. Exact for the life of the process.
struct ProcessStartTime {
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;

    bool operator==(const ProcessStartTime&) const = default;
};

// The fields of /proc/<pid>/stat the core relies on.
struct ProcessStat {
    pid_t pid = 0;
    std::string name;     // the comm, which the process itself can set to anything
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    long threads = 0;
    std::uint64_t startTicks = 0;  // clock ticks after boot
    // Signal sent to the parent at exit: -1 only for a thread other than the process's own
    // (field 38; absent in a shorter line).
    std::optional<int> exitSignal;

    [[nodiscard]] bool isZombie() const noexcept { return state == 'Z' || state == 'X'; }
    [[nodiscard]] ProcessStartTime startTime() const;
};

// The fields of /proc/<pid>/status the core relies on.
struct ProcessStatus {
    pid_t threadGroup = 0;  // Tgid: equals the pid only for a process, never for another thread
    uid_t realUid = 0;
    uid_t effectiveUid = 0;
};

// One row of a TCP table of IPv4 sockets (/proc/<pid>/net/tcp).
struct TcpTableEntry {
    std::uint32_t localAddress = 0;   // as stored: network byte order
    std::uint16_t localPort = 0;      // host byte order
    std::uint32_t remoteAddress = 0;  // network byte order
    std::uint16_t remotePort = 0;     // host byte order
    int state = 0;                    // the kernel's TCP state number; 1 is established
    std::uint64_t inode = 0;          // 0 for a socket no descriptor holds any more

    bool operator==(const TcpTableEntry&) const = default;
};

// The kernel's TCP state number of a listening socket.
inline constexpr int kTcpListenState = 10;

// The states a question about one port asks for.
enum class TcpSocketState { established = 1, listening = kTcpListenState };

// An IPv6 address as stored: network byte order.
using Ipv6Address = std::array<std::uint8_t, 16>;

// One row of a TCP table of IPv6 sockets (/proc/<pid>/net/tcp6).
struct Tcp6TableEntry {
    Ipv6Address localAddress{};
    std::uint16_t localPort = 0;  // host byte order
    Ipv6Address remoteAddress{};
    std::uint16_t remotePort = 0;  // host byte order
    int state = 0;
    std::uint64_t inode = 0;

    bool operator==(const Tcp6TableEntry&) const = default;
};

// Where a TCP table is read from: the kernel's socket diagnostics where they answer for
// the process's namespace, else the /proc text table; or the text table alone, which is
// what a system that refuses socket diagnostics leaves (tests take that path with it).
enum class TcpTableSource { socketDiagnosticsFirst, textOnly };

// Reads a TCP table: a header line, then one row per socket. Absent when a row is
// malformed, since a half-read table could hide a connection.
std::optional<std::vector<TcpTableEntry>> parseTcpTable(std::string_view text);
std::optional<std::vector<Tcp6TableEntry>> parseTcp6Table(std::string_view text);

// Reads a stat line. The comm may hold spaces, parentheses and even ") Z 1 (", so the fixed
// fields are taken after the LAST ')'. Absent when the line is malformed.
std::optional<ProcessStat> parseProcessStat(std::string_view text);
// Absent unless Tgid and Uid are both present and well formed.
std::optional<ProcessStatus> parseProcessStatus(std::string_view text);

// One process's /proc directory, opened once. Every read goes through this descriptor, so
// once the process is gone each read fails (ESRCH/ENOENT) instead of reaching whichever
// process later receives the same pid. Failed reads return absent with errno set to the
// cause (EIO for a malformed file, E2BIG for one beyond its size limit).
class ProcessDirectory {
public:
    // Absent (errno set) when there is no /proc entry for `pid`. A thread id opens too:
    // callers that want a process check status().threadGroup.
    static std::optional<ProcessDirectory> open(pid_t pid);

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    [[nodiscard]] int descriptor() const noexcept { return directory_.get(); }

    [[nodiscard]] std::optional<ProcessStat> stat() const;
    [[nodiscard]] std::optional<ProcessStatus> status() const;
    // The effective user of the process: the owner of its directory, which the kernel sets
    // so whether or not the process is dumpable (its files are root's when it is not).
    // Much cheaper than status(): nothing is formatted. Once the process is gone it reads
    // as root's, so read it before a read that fails for a gone process.
    [[nodiscard]] std::optional<uid_t> effectiveUser() const;
    // The path of the running image. The kernel marks an image whose file was unlinked or
    // replaced with " (deleted)"; that mark is dropped so the path stays the same for the
    // whole life of the process. A file whose real name ends so keeps it. A process whose own
    // thread has ended while others still run (a zombie leader) runs theirs.
    [[nodiscard]] std::optional<std::string> executablePath() const;
    // The raw argument block: arguments, each followed by a zero byte. Absent beyond
    // `limit` bytes.
    [[nodiscard]] std::optional<std::string> commandLine(std::size_t limit) const;
    // Direct children of every thread of the process, in the kernel's order. Right after
    // a stat() that saw one thread, that thread's own list is read without asking again.
    [[nodiscard]] std::optional<std::vector<pid_t>> children() const;
    // The inodes of the sockets the process holds, in ascending descriptor order. Absent
    // (E2BIG) when it holds more than `descriptorLimit` descriptors, and absent when a
    // descriptor closes between the listing and its reading (ENOENT).
    [[nodiscard]] std::optional<std::vector<std::uint64_t>> socketInodes(
        std::size_t descriptorLimit) const;
    // The IPv4 TCP table of the network namespace the process lives in: from the kernel's
    // socket diagnostics when that is the caller's namespace (no text to format and parse),
    // else, or where the kernel refuses them, from the process's net/tcp.
    [[nodiscard]] std::optional<std::vector<TcpTableEntry>> tcpTable(
        TcpTableSource source = TcpTableSource::socketDiagnosticsFirst) const;
    // The IPv6 TCP table of the same namespace, read the same way.
    [[nodiscard]] std::optional<std::vector<Tcp6TableEntry>> tcp6Table(
        TcpTableSource source = TcpTableSource::socketDiagnosticsFirst) const;
    // The IPv4 TCP sockets of the same namespace in `state` that have `port` at either end
    // (both ends of a loopback connection). The kernel's socket diagnostics filter them,
    // so the answer costs little however many sockets the namespace holds. Absent (errno
    // set) when the namespace is not the caller's (EXDEV), when the kernel refuses the
    // question (no socket diagnostics, a container that filters netlink, a kernel without
    // port filters) or gives an answer that does not add up: the whole table then tells.
    [[nodiscard]] std::optional<std::vector<TcpTableEntry>> tcpSocketsOnPort(
        std::uint16_t port, TcpSocketState state) const;
    // The IPv6 ones, asked the same way.
    [[nodiscard]] std::optional<std::vector<Tcp6TableEntry>> tcp6SocketsOnPort(
        std::uint16_t port, TcpSocketState state) const;

private:
    ProcessDirectory(pid_t pid, UniqueFd directory) noexcept
        : pid_(pid), directory_(std::move(directory)) {}

    [[nodiscard]] std::optional<std::string> readFile(const char* name, std::size_t limit) const;
    template <typename Entry>
    [[nodiscard]] std::optional<std::vector<Entry>> readTcpTable(std::uint8_t family,
                                                                 const char* textTable,
                                                                 TcpTableSource source) const;
    template <typename Entry>
    [[nodiscard]] std::optional<std::vector<Entry>> readTcpSocketsOnPort(
        std::uint8_t family, std::uint16_t port, TcpSocketState state) const;

    pid_t pid_;
    UniqueFd directory_;
    // The thread count of the last stat() read, taken by the next children() only.
    mutable std::optional<long> threadsSeen_;
};

// Every process whose process group is `group`, zombies not yet reaped included (they
// still hold their group), in ascending pid order. It lists /proc and asks getpgid of
// each pid: one system call per process. Processes that vanish during the scan are
// skipped; any other failure throws std::system_error. A group id below 1 throws EINVAL.
std::vector<pid_t> scanProcessGroup(pid_t group);

// Every process listed in /proc (threads other than a process's own are not listed), in
// ascending pid order. A failed listing throws std::system_error.
std::vector<pid_t> listProcesses();

// The processes that hold a whole-file lock (flock) on the file with `device` and `inode`, as
// /proc/locks lists them (waiting requests left out). Empty when /proc/locks cannot be read.
std::vector<pid_t> fileLockHolders(dev_t device, ino_t inode);
// The same from /proc/locks' text.
std::vector<pid_t> parseFileLockHolders(std::string_view locks, dev_t device, ino_t inode);

// The raw content of /proc/sys/kernel/random/boot_id (at most 64 bytes, newline kept).
std::optional<std::string> readBootIdentifier();

// Clock ticks per second of stat's time fields.
std::uint64_t clockTicksPerSecond();

// An approximate wall-clock time for a time after boot: it uses the current offset
// between CLOCK_REALTIME and CLOCK_BOOTTIME, so it moves when the wall clock is stepped.
// Never use it for identity, only to compare with a stored wall-clock time.
std::chrono::system_clock::time_point approximateWallClock(std::chrono::nanoseconds sinceBoot);

}  // namespace morvanta::platform
