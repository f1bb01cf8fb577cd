#include "platform/ProcessDirectory.h"

#include "platform/DirectoryStream.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace morvanta::platform {
namespace {

constexpr std::size_t kStatLimit = 4096;
constexpr std::size_t kStatusLimit = 64 * 1024;
constexpr std::size_t kChildrenLimit = 1024 * 1024;
// About 150 bytes a row: room for some 200,000 sockets in one namespace.
constexpr std::size_t kTcpTableLimit = 32 * 1024 * 1024;
constexpr std::string_view kSocketLinkPrefix = "socket:[";
constexpr std::string_view kDeletedMark = " (deleted)";

template <typename Integer>
std::optional<Integer> parseInteger(std::string_view text) {
    Integer value{};
    const auto* end = text.data() + text.size();
    const auto [position, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || position != end) {
        return std::nullopt;
    }
    return value;
}

// A /proc directory entry that names a process: decimal digits only.
std::optional<pid_t> pidFromEntryName(std::string_view name) {
    if (name.empty() || name.front() == '0') {
        return std::nullopt;
    }
    for (const char c : name) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return parseInteger<pid_t>(name);
}

bool vanished(int error) { return error == ENOENT || error == ESRCH; }

// Reads everything from `fd`; absent with errno = E2BIG when there is more than `limit`.
std::optional<std::string> readAll(int fd, std::size_t limit) {
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        if (content.size() + static_cast<std::size_t>(n) > limit) {
            errno = E2BIG;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> readFileAt(int directory, const char* name, std::size_t limit) {
    const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    return readAll(fd.get(), limit);
}

// A file the kernel formats whole as one record (stat): one read with room for more than
// `limit` bytes returns all of it, so the read that would only confirm the end is saved.
std::optional<std::string> readRecordAt(int directory, const char* name, std::size_t limit) {
    const UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    std::string content(limit + 1, '\0');
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), content.data(), content.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return std::nullopt;
    }
    if (static_cast<std::size_t>(n) > limit) {
        errno = E2BIG;
        return std::nullopt;
    }
    content.resize(static_cast<std::size_t>(n));
    return content;
}

std::vector<std::string_view> splitSpaces(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (;;) {
        const auto space = text.find(' ', start);
        tokens.push_back(text.substr(start, space == std::string_view::npos ? space : space - start));
        if (space == std::string_view::npos) {
            return tokens;
        }
        start = space + 1;
    }
}

std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        const auto begin = text.find_first_not_of(" \t");
        if (begin == std::string_view::npos) {
            return words;
        }
        text.remove_prefix(begin);
        const auto end = text.find_first_of(" \t");
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            return words;
        }
        text.remove_prefix(end);
    }
}

template <typename Integer>
std::optional<Integer> parseHex(std::string_view text, std::size_t digits) {
    if (text.size() != digits) {
        return std::nullopt;
    }
    Integer value{};
    const auto* end = text.data() + text.size();
    const auto [position, error] = std::from_chars(text.data(), end, value, 16);
    if (error != std::errc() || position != end) {
        return std::nullopt;
    }
    return value;
}

// "0100007F:1F90": the address as the kernel printed its stored 32-bit words (one for
// IPv4, four for IPv6), then the port. The words are kept in memory order, so the bytes
// come out as the address is stored: in network order.
bool parseTcpEndpoint(std::string_view text, std::uint32_t* words, std::size_t wordCount,
                      std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon != wordCount * 8) {
        return false;
    }
    for (std::size_t i = 0; i < wordCount; ++i) {
        const auto word = parseHex<std::uint32_t>(text.substr(i * 8, 8), 8);
        if (!word) {
            return false;
        }
        words[i] = *word;
    }
    const auto parsedPort = parseHex<std::uint16_t>(text.substr(colon + 1), 4);
    if (!parsedPort) {
        return false;
    }
    port = *parsedPort;
    return true;
}

bool parseTcpEndpoint(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
    return parseTcpEndpoint(text, &address, 1, port);
}

bool parseTcpEndpoint(std::string_view text, Ipv6Address& address, std::uint16_t& port) {
    std::uint32_t words[4];
    if (!parseTcpEndpoint(text, words, 4, port)) {
        return false;
    }
    static_assert(sizeof words == sizeof(Ipv6Address));
    std::memcpy(address.data(), words, sizeof words);
    return true;
}

// A header line, then one row per socket; absent when any row is malformed.
template <typename Entry>
std::optional<std::vector<Entry>> parseTcpRows(std::string_view text) {
    const auto headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos || !text.ends_with('\n') ||
        splitWhiteSpace(text.substr(0, headerEnd)).empty() ||
        splitWhiteSpace(text.substr(0, headerEnd)).front() != "sl") {
        return std::nullopt;
    }
    text.remove_prefix(headerEnd + 1);
    std::vector<Entry> entries;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto words = splitWhiteSpace(text.substr(0, newline));
        text.remove_prefix(newline + 1);
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
        if (words.size() < 10 || !words[0].ends_with(':')) {
            return std::nullopt;
        }
        Entry entry;
        const auto state = parseHex<std::uint8_t>(words[3], 2);
        const auto inode = parseInteger<std::uint64_t>(words[9]);
        if (!parseTcpEndpoint(words[1], entry.localAddress, entry.localPort) ||
            !parseTcpEndpoint(words[2], entry.remoteAddress, entry.remotePort) || !state ||
            !inode) {
            return std::nullopt;
        }
        entry.state = *state;
        entry.inode = *inode;
        entries.push_back(entry);
    }
    return entries;
}

void copyAddress(const __be32 (&words)[4], std::uint32_t& address) { address = words[0]; }

void copyAddress(const __be32 (&words)[4], Ipv6Address& address) {
    static_assert(sizeof words == sizeof(Ipv6Address));
    std::memcpy(address.data(), words, sizeof words);
}

const char* payloadOf(const nlmsghdr* header) {
    return reinterpret_cast<const char*>(header) + NLMSG_HDRLEN;
}

// What a socket-diagnostics dump answered: the rows, or none (errno set) and whether the
// kernel refused the question itself (no netlink socket, an error reply) rather than gave
// an answer that does not add up.
template <typename Entry>
struct TcpDump {
    std::optional<std::vector<Entry>> rows;
    bool refused = false;
};

// The TCP states of the text table as a mask of idiag_states: 0 to 11.
constexpr std::uint32_t kEveryTextTableState = (1U << 12) - 1;

// A filter program the kernel runs on each socket: keep those with `port` at either end.
// Each test goes on to the next op when it holds and jumps `no` bytes when not; running
// off the end exactly accepts, jumping one op beyond it rejects. The kernel accepts only
// programs whose every op lies on the chain of `yes` steps, hence the jump op.
struct PortFilter {
    inet_diag_bc_op sourceTest;
    inet_diag_bc_op sourcePort;
    inet_diag_bc_op acceptJump;
    inet_diag_bc_op destinationTest;
    inet_diag_bc_op destinationPort;
};
static_assert(sizeof(PortFilter) == 5 * sizeof(inet_diag_bc_op));

PortFilter portFilter(std::uint16_t port) {
    return {
        {INET_DIAG_BC_S_EQ, 8, 12},  // source port: on to the jump, else to the next test
        {0, 0, port},
        {INET_DIAG_BC_JMP, 4, 12},   // always takes `no`: to the end, accepted
        {INET_DIAG_BC_D_EQ, 8, 12},  // destination port: to the end, else beyond: rejected
        {0, 0, port},
    };
}

// Every TCP socket of `family` in the caller's network namespace whose state is in
// `states` (and, given a port, that has it at either end), as the kernel's socket
// diagnostics report them: the same rows as the text table, without formatting and
// parsing some 150 bytes of text per socket. Never a table that may be cut short.
template <typename Entry>
TcpDump<Entry> dumpTcpSockets(std::uint8_t family, std::uint32_t states,
                              std::optional<std::uint16_t> port = std::nullopt) {
    const UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket) {
        return {std::nullopt, true};
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        rtattr filterHeader;
        PortFilter filter;
    } message{};
    static_assert(offsetof(decltype(message), filterHeader) ==
                  NLMSG_LENGTH(sizeof(inet_diag_req_v2)));
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_req_v2));
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    if (port) {
        message.filterHeader.rta_type = INET_DIAG_REQ_BYTECODE;
        message.filterHeader.rta_len = RTA_LENGTH(sizeof(PortFilter));
        message.filter = portFilter(*port);
        message.header.nlmsg_len += RTA_ALIGN(message.filterHeader.rta_len);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &message, message.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(message.header.nlmsg_len)) {
        return {std::nullopt, true};
    }
    std::vector<Entry> entries;
    std::vector<char> space(32 * 1024);  // new's alignment suits nlmsghdr
    char* const buffer = space.data();
    for (;;) {
        iovec part{buffer, space.size()};
        msghdr reply{};
        reply.msg_iov = &part;
        reply.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(socket.get(), &reply, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        if (n == 0 || (reply.msg_flags & MSG_TRUNC) != 0) {
            errno = EIO;
            return {};
        }
        int remaining = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != message.header.nlmsg_seq ||
                (header->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
                errno = EIO;
                return {};
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return {std::move(entries), false};
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                // The kernel turned the question down: no TCP diagnostics, a filter it
                // does not know, a namespace that forbids it.
                const auto* error = reinterpret_cast<const nlmsgerr*>(payloadOf(header));
                errno = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error < 0
                            ? -error->error
                            : EIO;
                return {std::nullopt, true};
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                errno = EIO;
                return {};
            }
            const auto* socketInfo = reinterpret_cast<const inet_diag_msg*>(payloadOf(header));
            if (socketInfo->idiag_family != family) {
                errno = EIO;
                return {};
            }
            Entry entry;
            copyAddress(socketInfo->id.idiag_src, entry.localAddress);
            copyAddress(socketInfo->id.idiag_dst, entry.remoteAddress);
            entry.localPort = ntohs(socketInfo->id.idiag_sport);
            entry.remotePort = ntohs(socketInfo->id.idiag_dport);
            entry.state = socketInfo->idiag_state;
            entry.inode = socketInfo->idiag_inode;
            entries.push_back(entry);
        }
        if (remaining != 0) {
            errno = EIO;  // a message cut in the middle
            return {};
        }
    }
}

// Whether the process whose /proc directory is `directory` shares the caller's network
// namespace, so that the caller's own socket diagnostics show its sockets.
bool sharesOwnNetworkNamespace(int directory) {
    struct stat theirs {};
    struct stat ours {};
    return ::fstatat(directory, "ns/net", &theirs, 0) == 0 && ::stat("/proc/self/ns/net", &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

}  // namespace

std::optional<std::vector<TcpTableEntry>> parseTcpTable(std::string_view text) {
    return parseTcpRows<TcpTableEntry>(text);
}

std::optional<std::vector<Tcp6TableEntry>> parseTcp6Table(std::string_view text) {
    return parseTcpRows<Tcp6TableEntry>(text);
}

ProcessStartTime ProcessStat::startTime() const {
    const std::uint64_t hz = clockTicksPerSecond();
    return {startTicks / hz, (startTicks % hz) * 1'000'000 / hz};
}

std::optional<ProcessStat> parseProcessStat(std::string_view text) {
    // "<pid> (<comm>) <state> <ppid> <pgrp> <session> ... <starttime> ..."
    const auto open = text.find(" (");
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
        return std::nullopt;
    }
    ProcessStat stat;
    const auto pid = parseInteger<pid_t>(text.substr(0, open));
    if (!pid) {
        return std::nullopt;
    }
    stat.pid = *pid;
    stat.name = std::string(text.substr(open + 2, close - open - 2));

    auto rest = text.substr(close + 1);
    if (!rest.empty() && rest.back() == '\n') {
        rest.remove_suffix(1);
    }
    if (rest.size() < 2 || rest.front() != ' ') {
        return std::nullopt;
    }
    const auto fields = splitSpaces(rest.substr(1));
    // fields[0] is field 3 (state); start time is field 22.
    constexpr std::size_t kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i <= kStartTimeIndex; ++i) {
        if (fields[i].empty()) {
            return std::nullopt;
        }
    }
    if (fields[0].size() != 1) {
        return std::nullopt;
    }
    stat.state = fields[0].front();
    const auto parent = parseInteger<pid_t>(fields[1]);
    const auto group = parseInteger<pid_t>(fields[2]);
    const auto session = parseInteger<pid_t>(fields[3]);
    const auto start = parseInteger<std::uint64_t>(fields[kStartTimeIndex]);
    const auto threads = parseInteger<long>(fields[20 - 3]);
    if (!parent || !group || !session || !start || !threads) {
        return std::nullopt;
    }
    stat.parent = *parent;
    stat.group = *group;
    stat.session = *session;
    stat.threads = *threads;
    stat.startTicks = *start;
    constexpr std::size_t kExitSignalIndex = 38 - 3;
    if (fields.size() > kExitSignalIndex) {
        stat.exitSignal = parseInteger<int>(fields[kExitSignalIndex]);
        if (!stat.exitSignal) {
            return std::nullopt;
        }
    }
    return stat;
}

std::optional<ProcessStatus> parseProcessStatus(std::string_view text) {
    std::optional<pid_t> threadGroup;
    std::optional<std::pair<uid_t, uid_t>> uids;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const auto key = line.substr(0, colon);
        auto value = line.substr(colon + 1);
        std::vector<std::string_view> words;
        while (!value.empty()) {
            const auto begin = value.find_first_not_of(" \t");
            if (begin == std::string_view::npos) {
                break;
            }
            value.remove_prefix(begin);
            const auto end = value.find_first_of(" \t");
            words.push_back(value.substr(0, end));
            value = end == std::string_view::npos ? std::string_view() : value.substr(end);
        }
        if (key == "Tgid" && !threadGroup) {
            if (words.size() != 1 || !(threadGroup = parseInteger<pid_t>(words[0]))) {
                return std::nullopt;
            }
        } else if (key == "Uid" && !uids) {
            if (words.size() != 4) {
                return std::nullopt;
            }
            const auto real = parseInteger<uid_t>(words[0]);
            const auto effective = parseInteger<uid_t>(words[1]);
            if (!real || !effective) {
                return std::nullopt;
            }
            uids.emplace(*real, *effective);
        }
    }
    if (!threadGroup || !uids) {
        return std::nullopt;
    }
    return ProcessStatus{*threadGroup, uids->first, uids->second};
}

std::optional<ProcessDirectory> ProcessDirectory::open(pid_t pid) {
    if (pid < 1) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string path = "/proc/" + std::to_string(pid);
    UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return std::nullopt;
    }
    return ProcessDirectory(pid, std::move(directory));
}

std::optional<std::string> ProcessDirectory::readFile(const char* name, std::size_t limit) const {
    return readFileAt(directory_.get(), name, limit);
}

std::optional<ProcessStat> ProcessDirectory::stat() const {
    const auto text = readRecordAt(directory_.get(), "stat", kStatLimit);
    if (!text) {
        return std::nullopt;
    }
    auto parsed = parseProcessStat(*text);
    if (!parsed) {
        errno = EIO;
        return parsed;
    }
    threadsSeen_ = parsed->threads;
    return parsed;
}

std::optional<ProcessStatus> ProcessDirectory::status() const {
    const auto text = readFile("status", kStatusLimit);
    if (!text) {
        return std::nullopt;
    }
    auto parsed = parseProcessStatus(*text);
    if (!parsed) {
        errno = EIO;
    }
    return parsed;
}

std::optional<uid_t> ProcessDirectory::effectiveUser() const {
    struct stat directory {};
    if (::fstat(directory_.get(), &directory) != 0) {
        return std::nullopt;
    }
    return directory.st_uid;
}

namespace {

// The image that the link `exe` under `directory` names (a process's or one thread's).
std::optional<std::string> imagePathAt(int directory) {
    char buffer[4096];
    const ssize_t n = ::readlinkat(directory, "exe", buffer, sizeof buffer);
    if (n < 1) {
        if (n == 0) {
            errno = EIO;
        }
        return std::nullopt;
    }
    if (static_cast<std::size_t>(n) == sizeof buffer) {
        errno = ENAMETOOLONG;  // possibly cut short
        return std::nullopt;
    }
    std::string path(buffer, static_cast<std::size_t>(n));
    if (path.size() > kDeletedMark.size() && path.ends_with(kDeletedMark)) {
        struct stat image {};
        if (::fstatat(directory, "exe", &image, 0) != 0) {
            return std::nullopt;
        }
        struct stat named {};
        const bool realName = ::stat(path.c_str(), &named) == 0 && named.st_dev == image.st_dev &&
                              named.st_ino == image.st_ino;
        if (!realName) {
            path.resize(path.size() - kDeletedMark.size());
        }
    }
    return path;
}

}  // namespace

std::optional<std::string> ProcessDirectory::executablePath() const {
    auto path = imagePathAt(directory_.get());
    if (path || errno != ENOENT) {
        return path;
    }
    // The process's own thread has ended and left the image with the threads still running
    // (a zombie leader whose last write has not returned): theirs is the process's image.
    const int leaderError = errno;
    auto tasks = DirectoryStream::openAt(directory_.get(), "task");
    if (!tasks) {
        errno = leaderError;
        return std::nullopt;
    }
    while (const auto name = tasks->next()) {
        const auto thread = pidFromEntryName(*name);
        if (!thread || *thread == pid_) {
            continue;
        }
        const UniqueFd task(::openat(tasks->descriptor(), std::string(*name).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (task) {
            path = imagePathAt(task.get());
            if (path) {
                return path;
            }
        }
    }
    errno = leaderError;
    return std::nullopt;
}

std::optional<std::string> ProcessDirectory::commandLine(std::size_t limit) const {
    return readFile("cmdline", limit);
}

namespace {

// Appends the pids of a task's children file; false (errno set) when it is malformed.
bool appendChildren(std::string_view text, std::vector<pid_t>& children) {
    for (const auto word : splitSpaces(text)) {
        if (word.empty()) {
            continue;
        }
        const auto child = parseInteger<pid_t>(word);
        if (!child) {
            errno = EIO;
            return false;
        }
        children.push_back(*child);
    }
    return true;
}

}  // namespace

std::optional<std::vector<pid_t>> ProcessDirectory::children() const {
    std::vector<pid_t> children;
    // The task directory links once per thread, a zombie leader included: a count of one
    // means the process's own thread is its only one, and its file lists every child.
    // Children forked by a thread started after the count are left out, as by any list
    // taken a moment earlier.
    const std::optional<long> seen = std::exchange(threadsSeen_, std::nullopt);
    bool singleThread = seen == 1;
    if (!seen) {
        struct stat taskDirectory {};
        if (::fstatat(directory_.get(), "task", &taskDirectory, 0) != 0) {
            return std::nullopt;
        }
        singleThread = taskDirectory.st_nlink == 3;
    }
    if (singleThread) {
        const std::string file = "task/" + std::to_string(pid_) + "/children";
        const auto text = readFileAt(directory_.get(), file.c_str(), kChildrenLimit);
        if (!text || !appendChildren(*text, children)) {
            return std::nullopt;
        }
        return children;
    }
    auto tasks = DirectoryStream::openAt(directory_.get(), "task");
    if (!tasks) {
        return std::nullopt;
    }
    while (const auto name = tasks->next()) {
        if (!pidFromEntryName(*name)) {
            continue;
        }
        const std::string file = std::string(*name) + "/children";
        const auto text = readFileAt(tasks->descriptor(), file.c_str(), kChildrenLimit);
        if (!text) {
            if (vanished(errno)) {
                continue;  // a thread that ended meanwhile had no children left to list
            }
            return std::nullopt;
        }
        if (!appendChildren(*text, children)) {
            return std::nullopt;
        }
    }
    if (tasks->error() != 0) {
        errno = tasks->error();
        return std::nullopt;
    }
    return children;
}

std::optional<std::vector<std::uint64_t>> ProcessDirectory::socketInodes(
    std::size_t descriptorLimit) const {
    auto descriptors = DirectoryStream::openAt(directory_.get(), "fd");
    if (!descriptors) {
        return std::nullopt;
    }
    std::vector<std::pair<int, std::string>> names;
    while (const auto name = descriptors->next()) {
        const auto number = parseInteger<int>(*name);
        if (!number) {
            errno = EIO;
            return std::nullopt;
        }
        if (names.size() == descriptorLimit) {
            errno = E2BIG;
            return std::nullopt;
        }
        names.emplace_back(*number, std::string(*name));
    }
    if (descriptors->error() != 0) {
        errno = descriptors->error();
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());

    std::vector<std::uint64_t> inodes;
    for (const auto& [number, name] : names) {
        char target[64];
        const ssize_t n = ::readlinkat(descriptors->descriptor(), name.c_str(), target, sizeof target);
        if (n < 0) {
            return std::nullopt;  // closed meanwhile (ENOENT) or the process is gone
        }
        // Longer targets are paths, never sockets.
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) == sizeof target || !link.starts_with(kSocketLinkPrefix) ||
            !link.ends_with(']')) {
            continue;
        }
        const auto inode = parseInteger<std::uint64_t>(
            link.substr(kSocketLinkPrefix.size(), link.size() - kSocketLinkPrefix.size() - 1));
        if (!inode) {
            errno = EIO;
            return std::nullopt;
        }
        inodes.push_back(*inode);
    }
    return inodes;
}

template <typename Entry>
std::optional<std::vector<Entry>> ProcessDirectory::readTcpTable(std::uint8_t family,
                                                                 const char* textTable,
                                                                 TcpTableSource source) const {
    if (source == TcpTableSource::socketDiagnosticsFirst &&
        sharesOwnNetworkNamespace(directory_.get())) {
        auto dump = dumpTcpSockets<Entry>(family, kEveryTextTableState);
        if (!dump.refused) {
            return std::move(dump.rows);
        }
    }
    const auto text = readFile(textTable, kTcpTableLimit);
    if (!text) {
        return std::nullopt;
    }
    auto parsed = parseTcpRows<Entry>(*text);
    if (!parsed) {
        errno = EIO;
    }
    return parsed;
}

std::optional<std::vector<TcpTableEntry>> ProcessDirectory::tcpTable(TcpTableSource source) const {
    return readTcpTable<TcpTableEntry>(AF_INET, "net/tcp", source);
}

std::optional<std::vector<Tcp6TableEntry>> ProcessDirectory::tcp6Table(TcpTableSource source) const {
    return readTcpTable<Tcp6TableEntry>(AF_INET6, "net/tcp6", source);
}

template <typename Entry>
std::optional<std::vector<Entry>> ProcessDirectory::readTcpSocketsOnPort(
    std::uint8_t family, std::uint16_t port, TcpSocketState state) const {
    if (!sharesOwnNetworkNamespace(directory_.get())) {
        errno = EXDEV;
        return std::nullopt;
    }
    return dumpTcpSockets<Entry>(family, 1U << static_cast<int>(state), port).rows;
}

std::optional<std::vector<TcpTableEntry>> ProcessDirectory::tcpSocketsOnPort(
    std::uint16_t port, TcpSocketState state) const {
    return readTcpSocketsOnPort<TcpTableEntry>(AF_INET, port, state);
}

std::optional<std::vector<Tcp6TableEntry>> ProcessDirectory::tcp6SocketsOnPort(
    std::uint16_t port, TcpSocketState state) const {
    return readTcpSocketsOnPort<Tcp6TableEntry>(AF_INET6, port, state);
}

std::vector<pid_t> scanProcessGroup(pid_t group) {
    if (group < 1) {
        throw std::system_error(EINVAL, std::generic_category(), "process group");
    }
    auto processes = DirectoryStream::openAt(AT_FDCWD, "/proc");
    if (!processes) {
        throw std::system_error(errno, std::generic_category(), "/proc");
    }
    std::vector<pid_t> members;
    while (const auto name = processes->next()) {
        const auto pid = pidFromEntryName(*name);
        if (!pid) {
            continue;
        }
        // The kernel answers with the group itself: nothing to open, read or parse per
        // process (its stat line would be formatted in full for one field of it).
        const pid_t memberGroup = ::getpgid(*pid);
        if (memberGroup < 0) {
            if (vanished(errno)) {
                continue;
            }
            // Unknown whether it belongs to the group: never guess "not a member".
            throw std::system_error(errno, std::generic_category(), "/proc/" + std::string(*name));
        }
        if (memberGroup == group) {
            members.push_back(*pid);
        }
    }
    if (processes->error() != 0) {
        throw std::system_error(processes->error(), std::generic_category(), "/proc");
    }
    return members;
}

std::vector<pid_t> listProcesses() {
    auto processes = DirectoryStream::openAt(AT_FDCWD, "/proc");
    if (!processes) {
        throw std::system_error(errno, std::generic_category(), "/proc");
    }
    std::vector<pid_t> pids;
    while (const auto name = processes->next()) {
        if (const auto pid = pidFromEntryName(*name)) {
            pids.push_back(*pid);
        }
    }
    if (processes->error() != 0) {
        throw std::system_error(processes->error(), std::generic_category(), "/proc");
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<pid_t> parseFileLockHolders(std::string_view locks, dev_t device, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiting request has "->" after its
    // number. The device is major:minor in hexadecimal.
    std::vector<pid_t> holders;
    std::size_t start = 0;
    while (start < locks.size()) {
        std::size_t end = locks.find('\n', start);
        if (end == std::string_view::npos) {
            end = locks.size();
        }
        std::vector<std::string_view> fields;
        for (std::size_t at = start; at < end;) {
            while (at < end && locks[at] == ' ') {
                ++at;
            }
            const std::size_t from = at;
            while (at < end && locks[at] != ' ') {
                ++at;
            }
            if (at > from) {
                fields.push_back(locks.substr(from, at - from));
            }
        }
        start = end + 1;
        if (fields.size() < 6 || fields[1] != "FLOCK") {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long number = 0;
        long long pid = 0;
        const std::string_view identity = fields[5];
        const auto first = identity.find(':');
        const auto second = first == std::string_view::npos ? first : identity.find(':', first + 1);
        if (second == std::string_view::npos ||
            std::from_chars(identity.data(), identity.data() + first, major, 16).ec != std::errc() ||
            std::from_chars(identity.data() + first + 1, identity.data() + second, minor, 16).ec != std::errc() ||
            std::from_chars(identity.data() + second + 1, identity.data() + identity.size(), number).ec !=
                std::errc() ||
            std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), pid).ec != std::errc()) {
            continue;
        }
        if (makedev(major, minor) == device && number == inode && pid > 0) {
            holders.push_back(static_cast<pid_t>(pid));
        }
    }
    return holders;
}

std::vector<pid_t> fileLockHolders(dev_t device, ino_t inode) {
    // A few hundred bytes a lock: room for every lock of a busy machine.
    constexpr std::size_t kLocksLimit = 8 * 1024 * 1024;
    const auto locks = readFileAt(AT_FDCWD, "/proc/locks", kLocksLimit);
    return locks ? parseFileLockHolders(*locks, device, inode) : std::vector<pid_t>{};
}

std::optional<std::string> readBootIdentifier() {
    const UniqueFd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    std::string content(64, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

std::uint64_t clockTicksPerSecond() {
    static const std::uint64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<std::uint64_t>(value) : std::uint64_t{100};
    }();
    return ticks;
}

std::chrono::system_clock::time_point approximateWallClock(std::chrono::nanoseconds sinceBoot) {
    const auto read = [](clockid_t clock) {
        timespec now{};
        ::clock_gettime(clock, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto boot = read(CLOCK_BOOTTIME);
    const auto real = read(CLOCK_REALTIME);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(real - boot + sinceBoot));
}

}  // namespace morvanta::platform
