/*
 * Checks the /proc parsers and ProcessDirectory against known answers. Parser tests feed crafted
 * text through tables of named cases, each expecting a parsed value or absent. Live tests open
 * this process, or a helper process, and compare each read with what system calls report. The TCP
 * tests build a loopback connection in this process so that its sockets show up in the namespace's
 * table, then check the socket-diagnostics path against the text tables and against fstat inodes.
 */
#include "platform/ProcessDirectory.h"

#include "testing/TestProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace morvanta::platform {
namespace {

using ::testing::UnorderedElementsAreArray;

// The fixed fields after the comm, starting with the state; field 22 (start time) is the
// twentieth of them.
std::string statTail(char state, std::string_view startTicks) {
    // Counting from the state as field 3: 10 is the parent, 20 the group, 30 the session and the 1
    // before the final 0 is the thread count (field 20). The start time is field 22. The tail ends
    // at field 34, so the exit signal (field 38) is absent.
    return std::string(" ") + state + " 10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " +
           std::string(startTicks) + " 1000 50 18446744073709551615 1 1 0 0 0 0 0 0 0\n";
}

TEST(ProcessStatParse, FixedFieldsComeAfterTheLastParenthesis) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<ProcessStat> expected;
    };
    // Pid 42, parent 10, group 20, session 30 and one thread match the fixed values statTail
    // writes, so only the comm, state and start ticks vary between cases.
    const auto stat = [](std::string comm, char state, std::uint64_t start) {
        return ProcessStat{42, std::move(comm), state, 10, 20, 30, 1, start, std::nullopt};
    };
    // In the zombie imitation, the comm runs from the first '(' to the last ')'. That yields ") Z
    // 1 (2) X 3 (" with the real state 'R'. 18446744073709551616 is one past the largest 64-bit
    // value and must be refused, not wrapped. The double-space and two-letter-state cases show
    // that fields must be separated by exactly one space and the state must be a single character.
    const std::vector<Case> cases = {
        {"plain", "42 (sleep)" + statTail('S', "777"), stat("sleep", 'S', 777)},
        {"comm imitating a zombie", "42 () Z 1 (2) X 3 ()" + statTail('R', "5"),
         stat(") Z 1 (2) X 3 (", 'R', 5)},
        {"comm with spaces and newline", "42 (a b\nc)" + statTail('S', "9"),
         stat("a b\nc", 'S', 9)},
        {"empty comm", "42 ()" + statTail('Z', "1"), stat("", 'Z', 1)},
        {"largest start time", "42 (x)" + statTail('S', "18446744073709551615"),
         stat("x", 'S', 18446744073709551615ULL)},
        {"start time overflows", "42 (x)" + statTail('S', "18446744073709551616"), std::nullopt},
        {"negative start time", "42 (x)" + statTail('S', "-1"), std::nullopt},
        {"cut before the start time", "42 (x) S 10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0",
         std::nullopt},
        {"double space", "42 (x) S  10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5",
         std::nullopt},
        {"state of two letters", "42 (x) SS 10 20 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5",
         std::nullopt},
        {"group not a number", "42 (x) S 10 2x 30 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 5",
         std::nullopt},
        {"no parentheses", "42 x S 10 20 30", std::nullopt},
        {"pid not a number", "4a (x)" + statTail('S', "5"), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseProcessStat(c.text);
        // Presence is asserted first, so c.expected is only dereferenced when both sides hold a
        // value. exitSignal is not compared here.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->pid, c.expected->pid);
            EXPECT_EQ(parsed->name, c.expected->name);
            EXPECT_EQ(parsed->state, c.expected->state);
            EXPECT_EQ(parsed->parent, c.expected->parent);
            EXPECT_EQ(parsed->group, c.expected->group);
            EXPECT_EQ(parsed->session, c.expected->session);
            EXPECT_EQ(parsed->threads, c.expected->threads);
            EXPECT_EQ(parsed->startTicks, c.expected->startTicks);
        }
    }
}

TEST(ProcessStatusParse, ReadsThreadGroupAndEffectiveUser) {
    // The Name line's value looks like a Uid line, yet the parse must take the real Uid line
    // further down. From that line, the first column (1000) is the real uid and the second (65534)
    // is the effective one.
    const auto parsed = parseProcessStatus(
        "Name:\tUid: 1 2 3 4\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t77\nPid:\t78\n"
        "Uid:\t1000\t65534\t1000\t1000\nGid:\t0\t0\t0\t0\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->threadGroup, 77);
    EXPECT_EQ(parsed->realUid, 1000u);
    EXPECT_EQ(parsed->effectiveUid, 65534u);

    // Each of these lacks Tgid, lacks Uid, has a non-numeric Tgid or has a Uid line with only two
    // columns, and each must come back absent.
    EXPECT_FALSE(parseProcessStatus("Tgid:\t77\n"));
    EXPECT_FALSE(parseProcessStatus("Uid:\t1\t2\t3\t4\n"));
    EXPECT_FALSE(parseProcessStatus("Tgid:\t7x\nUid:\t1\t2\t3\t4\n"));
    EXPECT_FALSE(parseProcessStatus("Tgid:\t7\nUid:\t1\t2\n"));
}

TEST(ProcessDirectory, ReadsTheRunningTestProcess) {
    const auto self = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(self);
    const auto stat = self->stat();
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, ::getpid());
    EXPECT_EQ(stat->group, ::getpgrp());
    EXPECT_EQ(stat->parent, ::getppid());
    EXPECT_FALSE(stat->isZombie());
    const auto status = self->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->threadGroup, ::getpid());
    EXPECT_EQ(status->effectiveUid, ::geteuid());
    EXPECT_EQ(self->effectiveUser(), ::geteuid());
    // A live stat line reaches field 38, and for the process's own thread the exit signal is not
    // -1.
    ASSERT_TRUE(stat->exitSignal);
    EXPECT_GE(*stat->exitSignal, 0);

    // No /proc entry exists for pid 0 or a negative pid, so open must fail rather than resolve
    // some other directory.
    EXPECT_FALSE(ProcessDirectory::open(0));
    EXPECT_FALSE(ProcessDirectory::open(-3));
}

TEST(ProcessDirectory, ChildrenOfEveryThreadAreListed) {
    // One thread, whose own list is read; then children forked by a second thread.
    for (const char* mode : {"fork-group", "thread-fork"}) {
        SCOPED_TRACE(mode);
        // The helper forks three children, either all from its single thread or from a second
        // thread it starts. waitUntilReady returns their pids.
        morvanta::testing::TestProcess helper(morvanta::testing::testProcessProgram(),
                                              {mode, "3"}, {.adoptDescendants = true});
        const auto forked = helper.waitUntilReady();
        ASSERT_EQ(forked.size(), 3u);

        const auto directory = ProcessDirectory::open(helper.pid());
        ASSERT_TRUE(directory);
        const auto children = directory->children();
        ASSERT_TRUE(children);
        EXPECT_THAT(*children, UnorderedElementsAreArray(forked));
        // The same when the thread count comes from a stat read just before.
        const auto stat = directory->stat();
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->threads, std::string_view(mode) == "fork-group" ? 1 : 2);
        const auto afterStat = directory->children();
        ASSERT_TRUE(afterStat);
        EXPECT_THAT(*afterStat, UnorderedElementsAreArray(forked));
    }
}

TEST(ProcessDirectory, ReadsFailOnceTheProcessIsGone) {
    morvanta::testing::TestProcess helper(morvanta::testing::testProcessProgram(), {"sleep"});
    helper.waitUntilReady();
    const auto directory = ProcessDirectory::open(helper.pid());
    ASSERT_TRUE(directory);
    ASSERT_TRUE(directory->stat());

    // The helper is stopped while the directory descriptor stays open. Every read after this goes
    // through that descriptor, so it must fail instead of reading a later process that gets the
    // same pid.
    helper.stop();
    // The descriptor still names the reaped process, never a later one with its pid.
    EXPECT_FALSE(directory->stat());
    EXPECT_FALSE(directory->status());
    EXPECT_FALSE(directory->executablePath());
}

TEST(ProcessGroupScan, GroupIdsBelowOneAreRefused) {
    // For both 0 and -1, a return counts as a failure; only a system_error carrying EINVAL passes.
    for (const pid_t group : {0, -1}) {
        try {
            (void)scanProcessGroup(group);
            ADD_FAILURE() << "group " << group << " was listed";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EINVAL);
        }
    }
}

TEST(BootTime, StartTimeKeepsEveryTick) {
    const std::uint64_t hz = clockTicksPerSecond();
    ProcessStat stat;
    // With 100 ticks per second this is 1299 ticks. That is 12 whole seconds plus 99 ticks, and 99
    // * 1000000 / 100 = 990000 microseconds, so the last partial second is not rounded away.
    stat.startTicks = 12 * hz + hz - 1;
    const auto start = stat.startTime();
    EXPECT_EQ(start.seconds, 12u);
    EXPECT_EQ(start.microseconds, (hz - 1) * 1'000'000 / hz);
}

}  // namespace
}  // namespace morvanta::platform

namespace morvanta::platform {
namespace {

TEST(TcpTableParse, ReadsRowsAndRefusesAnyMalformedOne) {
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const auto row = [](std::string_view local, std::string_view remote, std::string_view state,
                        std::string_view inode) {
        // Everything after the state column is fixed filler; only the two addresses, the state and
        // the inode come from the case.
        return "   0: " + std::string(local) + " " + std::string(remote) + " " +
               std::string(state) + " 00000000:00000000 00:00000000 00000000  1000        0 " +
               std::string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
    };
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::vector<TcpTableEntry>> expected;
    };
    // Addresses are kept as the hex word reads: 0100007F stays 0x0100007F. Ports are converted to
    // numbers: 9C40 is 40000 and 0438 is 1080. State 0A is 10, a listener. A table without its
    // header, a header without its newline, a seven-digit address, a non-hex port, a three-digit
    // state, a non-numeric inode, a cut row and an empty row all make the whole table absent.
    const std::vector<Case> cases = {
        {"header only", header, std::vector<TcpTableEntry>{}},
        {"established loopback pair and a listener",
         header + row("0100007F:9C40", "0100007F:0438", "01", "5501") +
             row("00000000:0438", "00000000:0000", "0A", "77"),
         std::vector<TcpTableEntry>{{0x0100007F, 40000, 0x0100007F, 1080, 1, 5501},
                                    {0, 1080, 0, 0, 10, 77}}},
        {"no header", row("0100007F:9C40", "0100007F:0438", "01", "1"), std::nullopt},
        {"missing final newline", header.substr(0, header.size() - 1), std::nullopt},
        {"short address", header + row("100007F:9C40", "0100007F:0438", "01", "1"), std::nullopt},
        {"port not hex", header + row("0100007F:9G40", "0100007F:0438", "01", "1"), std::nullopt},
        {"state of three digits", header + row("0100007F:9C40", "0100007F:0438", "001", "1"),
         std::nullopt},
        {"inode not a number", header + row("0100007F:9C40", "0100007F:0438", "01", "x"),
         std::nullopt},
        {"cut row", header + "   0: 0100007F:9C40 0100007F:0438 01\n", std::nullopt},
        {"empty row", header + "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseTcpTable(c.text), c.expected);
    }
}

TEST(TcpTableParse, IPv6RowsKeepTheAddressBytesAsStored) {
    const std::string header =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const auto row = [](std::string_view local, std::string_view remote) {
        return "   0: " + std::string(local) + " " + std::string(remote) +
               " 0A 00000000:00000000 00:00000000 00000000  1000        0 91 1 0 100 0 0 10 0\n";
    };
    // The kernel prints each 32-bit word as a number; on this machine's byte order the
    // words of ::ffff:127.0.0.1 are stored as 0000FFFF and 0100007F read back.
    std::uint32_t words[4] = {0, 0, htonl(0x0000FFFF), htonl(0x7F000001)};
    // 32 hex digits plus ":0FA0" plus the terminating zero need 38 bytes.
    char local[64];
    std::snprintf(local, sizeof local, "%08X%08X%08X%08X:0FA0", words[0], words[1], words[2],
                  words[3]);
    const auto parsed =
        parseTcp6Table(header + row(local, "00000000000000000000000000000000:0000"));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    const Ipv6Address mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    EXPECT_EQ((*parsed)[0].localAddress, mapped);
    // 0FA0 is 4000, and the row's 0A state is the listening state.
    EXPECT_EQ((*parsed)[0].localPort, 4000);
    EXPECT_EQ((*parsed)[0].state, kTcpListenState);
    EXPECT_EQ((*parsed)[0].inode, 91u);

    // An IPv4 row is no IPv6 row, nor the other way round.
    EXPECT_FALSE(parseTcp6Table(header + row("0100007F:0FA0", "00000000:0000")));
    EXPECT_FALSE(parseTcpTable(header + row(local, "00000000000000000000000000000000:0000")));
}

// A connected pair on loopback made here, so this process holds both ends.
class LoopbackPair {
public:
    // The listener binds to port 0 on loopback, so the kernel picks a free port, which getsockname
    // writes back into address. The same address is then used by connect, so the client reaches
    // that chosen port. All three descriptors are kept open so that a listener, a client and an
    // accepted end all exist while a test runs.
    LoopbackPair() {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const auto* generic = reinterpret_cast<sockaddr*>(&address);
        // Any failed step throws with the errno left by that step.
        if (!listener_ || ::bind(listener_.get(), generic, sizeof address) != 0 ||
            ::listen(listener_.get(), 1) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::system_error(errno, std::generic_category(), "listener");
        }
        port_ = ntohs(address.sin_port);
        client_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client_ || ::connect(client_.get(), generic, sizeof address) != 0) {
            throw std::system_error(errno, std::generic_category(), "connect");
        }
        server_ = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!server_) {
            throw std::system_error(errno, std::generic_category(), "accept");
        }
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int client() const { return client_.get(); }
    [[nodiscard]] int server() const { return server_.get(); }

private:
    UniqueFd listener_;
    UniqueFd client_;
    UniqueFd server_;
    std::uint16_t port_ = 0;
};

// A socket descriptor's st_ino is the inode that the TCP tables list. A failed fstat is recorded
// as a test failure and the zeroed st_ino is returned.
std::uint64_t inodeOf(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return info.st_ino;
}

TEST(ProcessDirectory, SocketsAreFoundInTheTcpTableOfTheirNamespace) {
    const LoopbackPair pair;
    const auto directory = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(directory);
    const auto inodes = directory->socketInodes(4096);
    ASSERT_TRUE(inodes);
    // socketInodes walks this process's descriptors, so the client socket made just above must be
    // among them.
    EXPECT_THAT(*inodes, ::testing::Contains(inodeOf(pair.client())));

    const auto table = directory->tcpTable();
    ASSERT_TRUE(table);
    const auto row = std::find_if(table->begin(), table->end(), [&](const TcpTableEntry& entry) {
        return entry.inode == inodeOf(pair.client());
    });
    ASSERT_NE(row, table->end());
    EXPECT_EQ(row->localAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(row->remoteAddress, htonl(INADDR_LOOPBACK));
    // The client's remote end is the listener's port, and state 1 means established.
    EXPECT_EQ(row->remotePort, pair.port());
    EXPECT_EQ(row->state, 1);
}

TEST(ProcessDirectory, TcpTablesOfOurNamespaceMatchTheTextTables) {
    const LoopbackPair pair;
    const auto directory = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(directory);
    const auto inodes = directory->socketInodes(4096);
    ASSERT_TRUE(inodes);
    // Keeps only the rows whose inode this process holds and sorts them by inode. std::unique then
    // drops repeats, comparing whole rows through the defaulted operator==.
    const auto rowsOfOurs = [&](const auto& table) {
        std::decay_t<decltype(table)> ours;
        for (const auto& row : table) {
            if (std::find(inodes->begin(), inodes->end(), row.inode) != inodes->end()) {
                ours.push_back(row);
            }
        }
        std::sort(ours.begin(), ours.end(),
                  [](const auto& a, const auto& b) { return a.inode < b.inode; });
        // A text table read in several reads while other sockets come and go can repeat a
        // row at a read boundary; the same socket counts once.
        ours.erase(std::unique(ours.begin(), ours.end()), ours.end());
        return ours;
    };
    // Reads the whole file in 4096-byte chunks. A file that cannot be opened yields empty text.
    const auto readText = [](const char* path) {
        std::string text;
        if (FILE* file = std::fopen(path, "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    };

    const auto table = directory->tcpTable();
    const auto text = parseTcpTable(readText("/proc/self/net/tcp"));
    ASSERT_TRUE(table && text);
    const auto ours = rowsOfOurs(*table);
    // Only these three sockets are expected among this process's rows in the IPv4 table.
    EXPECT_EQ(ours.size(), 3u);  // the listener, the client and the accepted end
    EXPECT_EQ(ours, rowsOfOurs(*text));

    const auto table6 = directory->tcp6Table();
    const auto text6 = parseTcp6Table(readText("/proc/self/net/tcp6"));
    ASSERT_TRUE(table6 && text6);
    // No IPv6 sockets are made here, so this only checks that both sources agree on whatever rows
    // this process holds.
    EXPECT_EQ(rowsOfOurs(*table6), rowsOfOurs(*text6));
}

TEST(ProcessDirectory, TheKernelListsOnlyTheEstablishedSocketsOnAPort) {
    const LoopbackPair pair;
    // A second connection on another port must not appear in the answer for the first pair's port.
    const LoopbackPair other;
    const auto directory = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(directory);
    const auto connections = directory->tcpSocketsOnPort(pair.port(), TcpSocketState::established);
    ASSERT_TRUE(connections);
    // Both ends of the one connection; neither its listener nor the other pair.
    std::vector<std::uint64_t> inodes;
    for (const auto& row : *connections) {
        EXPECT_EQ(row.state, 1);
        // The client's remote port and the accepted end's local port are the listener's port, so
        // each row matches at one end. The listener itself is in the listening state and is left
        // out.
        EXPECT_TRUE(row.localPort == pair.port() || row.remotePort == pair.port());
        inodes.push_back(row.inode);
    }
    EXPECT_THAT(inodes, ::testing::UnorderedElementsAre(inodeOf(pair.client()), inodeOf(pair.server())));
}

TEST(ProcessDirectory, TheTextTableAloneGivesTheRowsTheKernelGives) {
    const LoopbackPair pair;
    const auto directory = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(directory);
    const auto rowOf = [&](const std::vector<TcpTableEntry>& table, int fd) {
        const auto row = std::find_if(table.begin(), table.end(), [&](const TcpTableEntry& entry) {
            return entry.inode == inodeOf(fd);
        });
        return row == table.end() ? std::nullopt : std::optional(*row);
    };
    // The first read uses the /proc text table alone; the second lets socket diagnostics answer,
    // since this is the caller's own namespace.
    const auto text = directory->tcpTable(TcpTableSource::textOnly);
    const auto kernel = directory->tcpTable();
    ASSERT_TRUE(text && kernel);
    for (const int fd : {pair.client(), pair.server()}) {
        ASSERT_TRUE(rowOf(*text, fd));
        // Each socket's row must be the same, field for field, from both sources.
        EXPECT_EQ(rowOf(*text, fd), rowOf(*kernel, fd));
    }
    const auto text6 = directory->tcp6Table(TcpTableSource::textOnly);
    // Only checks that the IPv6 text table can be read and parsed.
    ASSERT_TRUE(text6);
}

TEST(ProcessDirectory, TooManyDescriptorsAreRefusedRatherThanCut) {
    const auto directory = ProcessDirectory::open(::getpid());
    ASSERT_TRUE(directory);
    // This process holds at least standard streams and the /proc descriptor.
    errno = 0;
    EXPECT_FALSE(directory->socketInodes(2));
    EXPECT_EQ(errno, E2BIG);
}

}  // namespace
}  // namespace morvanta::platform
