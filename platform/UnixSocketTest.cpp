/*
 * Exercises the socket helpers on real sockets in temporary directories: address limits,
 * connecting against a full backlog or a missing file, listener modes under different umasks, when
 * a listener's file is removed or left, and line reads, chunk reads and full sends over socket
 * pairs. Expected timeouts use short fixed deadlines, while expected successes allow
 * testing::kEventWaitLimit. Helper threads act as an accepting server, a dripping writer or a
 * draining reader. Each is stopped by an atomic flag or the end of its data, and joined before
 * results are checked.
 */
#include "platform/UnixSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/UniqueFd.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

// Non-blocking, so connectBefore meets EAGAIN and EINPROGRESS instead of blocking inside connect.
UniqueFd newClientSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

// field - 1 bytes fit because the zeroed record supplies the terminator, while field bytes do not
// fit. The string with an embedded zero is built with an explicit length of 8, since a literal
// alone would stop at the zero.
TEST(UnixSocketAddress, FitsOnlyPathsThatLeaveRoomForTheTerminator) {
    const std::size_t field = sizeof(sockaddr_un{}.sun_path);
    EXPECT_TRUE(unixSocketAddress(std::string(field - 1, 'a')).has_value());
    EXPECT_FALSE(unixSocketAddress(std::string(field, 'a')).has_value());
    EXPECT_FALSE(unixSocketAddress("").has_value());
    EXPECT_FALSE(unixSocketAddress(std::string("/tmp/a\0b", 8)).has_value());
    const auto address = unixSocketAddress("/tmp/x.sock");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->sun_family, AF_UNIX);
    EXPECT_STREQ(address->sun_path, "/tmp/x.sock");
}

// A listener whose backlog is full makes a non-blocking connect fail with EAGAIN; the
// connect must keep trying until the server makes room or the deadline passes.
class FullBacklog : public ::testing::Test {
protected:
    // Leaves the listener bound with backlog 1, never accepting. Clients connect until the first
    // EAGAIN, and queued_ keeps every admitted client open so the queue stays full for the test
    // body.
    void SetUp() override {
        address_ = *unixSocketAddress((tmp_.path() / "s.sock").string());
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener_);
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address_),
                         sizeof address_), 0);
        ASSERT_EQ(::listen(listener_.get(), 1), 0);
        // The loop stops at the first refusal rather than assuming how many connections a backlog
        // of 1 admits. The 64 tries only bound the search.
        for (int i = 0; i < 64; ++i) {
            UniqueFd client = newClientSocket();
            if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address_),
                          sizeof address_) != 0) {
                ASSERT_EQ(errno, EAGAIN);
                return;
            }
            queued_.push_back(std::move(client));
        }
        FAIL() << "the backlog never filled";
    }

    testing::TempDirectory tmp_;
    sockaddr_un address_{};
    UniqueFd listener_;
    std::vector<UniqueFd> queued_;
};

// With 30 ms left, connectBefore retries through several 5 ms pauses before giving up. With a
// deadline of now, the first EAGAIN already finds no time left.
TEST_F(FullBacklog, ConnectGivesUpAtItsDeadline) {
    const UniqueFd client = newClientSocket();
    EXPECT_EQ(connectBefore(client.get(), address_,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(30)),
              ETIMEDOUT);
    const UniqueFd late = newClientSocket();
    EXPECT_EQ(connectBefore(late.get(), address_, std::chrono::steady_clock::now()), ETIMEDOUT);
}

TEST_F(FullBacklog, ConnectSucceedsOnceTheServerAccepts) {
    std::atomic<bool> done{false};
    // Accepts in 10 ms poll slices and keeps the accepted descriptors open, so the queue drains
    // without the connections closing. done is read between slices.
    std::thread server([&] {
        std::vector<UniqueFd> accepted;
        while (!done) {
            pollfd entry{listener_.get(), POLLIN, 0};
            if (::poll(&entry, 1, 10) > 0) {
                accepted.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            }
        }
    });
    const UniqueFd client = newClientSocket();
    const int result = connectBefore(client.get(), address_, std::chrono::steady_clock::now() + testing::kEventWaitLimit);
    done = true;
    server.join();
    EXPECT_EQ(result, 0);
    // Both ends live in this process, so the peer's pid and uid are this process's own.
    const auto peer = peerCredentials(client.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
}

// Connecting to a path with no file fails in connectBefore's first loop and passes ENOENT through.
TEST(UnixSocketConnect, ReportsANonexistentSocket) {
    testing::TempDirectory tmp;
    const UniqueFd client = newClientSocket();
    EXPECT_EQ(connectBefore(client.get(), *unixSocketAddress((tmp.path() / "none").string()),
                            std::chrono::steady_clock::now() + std::chrono::seconds(1)),
              ENOENT);
}

// lstat reports the path itself rather than a link target. On failure the expectation is recorded
// and a zero mode is returned.
mode_t modeAt(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

UniqueFd connectTo(const std::string& path) {
    UniqueFd client = newClientSocket();
    EXPECT_EQ(connectBefore(client.get(), *unixSocketAddress(path), std::chrono::steady_clock::now() + testing::kEventWaitLimit),
              0);
    return client;
}

// Under umask 0, success shows that no bits beyond 0600 appeared. Under umask 0277, the 0400 that
// bind produces is raised back to exactly 0600.
TEST(UnixSocketListener, BindsAPrivateSocketWhateverTheUmaskAndRemovesItOnClose) {
    testing::TempDirectory tmp;
    const std::string path = (tmp.path() / "l.sock").string();
    // The umask is process-wide: change it only in a child.
    const auto outcome = testing::runInChild([&] {
        ::umask(0);
        UnixSocketListener widened;
        ASSERT_EQ(widened.create(), 0);
        ASSERT_EQ(widened.bindAndListen(path + ".wide", 0600, 8), 0);
        widened.close();
        // A umask that takes the owner's bits: they are given back.
        ::umask(0277);
        UnixSocketListener listener;
        ASSERT_EQ(listener.create(), 0);
        ASSERT_EQ(listener.bindAndListen(path, 0600, 8), 0);
        EXPECT_TRUE(listener.listening());
        const mode_t mode = modeAt(path);
        EXPECT_TRUE(S_ISSOCK(mode));
        EXPECT_EQ(mode & 07777, 0600u);
        EXPECT_EQ(fcntl(listener.descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

        // The listener is non-blocking, so an empty queue returns at once with EAGAIN.
        EXPECT_FALSE(listener.accept());  // nobody waiting: no wait either
        EXPECT_EQ(errno, EAGAIN);
        const UniqueFd client = connectTo(path);
        const UniqueFd served = listener.accept();
        ASSERT_TRUE(served);
        const auto peer = peerCredentials(served.get());
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->uid, ::geteuid());

        listener.close();
        // symlink_status keeps exists from following a link, so only the path itself is tested.
        // The second close checks that close is idempotent.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        listener.close();
    });
    // The umask and the expectations above are judged through the outcome that runInChild returns.
    EXPECT_TRUE(outcome.passed());
}

// A listener that has gone leaving its file is told apart from one that never came: the
// connection is refused rather than finding nothing, also once the listener object is gone.
TEST(UnixSocketListener, ClosedLeavingItsFileRefusesConnections) {
    // Connections before the bind get ENOENT. Once closeLeavingFile has run, they get
    // ECONNREFUSED. Because bound_ is then false, the destructor at the end of the inner scope
    // also leaves the file, as the last two checks show.
    testing::TempDirectory tmp;
    const std::string path = (tmp.path() / "l.sock").string();
    const auto connectError = [&path] {
        const UniqueFd client = newClientSocket();
        return connectBefore(client.get(), *unixSocketAddress(path), std::chrono::steady_clock::now() + testing::kEventWaitLimit);
    };
    EXPECT_EQ(connectError(), ENOENT);
    {
        UnixSocketListener listener;
        ASSERT_EQ(listener.create(), 0);
        ASSERT_EQ(listener.bindAndListen(path, 0600, 8), 0);
        EXPECT_EQ(connectError(), 0);
        listener.closeLeavingFile();
        EXPECT_FALSE(listener.listening());
        EXPECT_EQ(connectError(), ECONNREFUSED);
    }
    EXPECT_TRUE(S_ISSOCK(modeAt(path)));
    EXPECT_EQ(connectError(), ECONNREFUSED);
}

TEST(UnixSocketListener, LeavesAloneWhatIsNotItsOwnSocket) {
    testing::TempDirectory tmp;
    const std::string path = (tmp.path() / "l.sock").string();
    {
        // A regular file already at the path makes bind fail with EADDRINUSE before anything is
        // recorded, so the destructor leaves the file in place.
        std::ofstream(path) << "someone else's";
        UnixSocketListener listener;
        ASSERT_EQ(listener.create(), 0);
        EXPECT_EQ(listener.bindAndListen(path, 0600, 8), EADDRINUSE);
        EXPECT_FALSE(listener.listening());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove(path);

    // Our socket removed and a file of someone else put in its place: closing keeps it.
    UnixSocketListener listener;
    ASSERT_EQ(listener.create(), 0);
    ASSERT_EQ(listener.bindAndListen(path, 0600, 8), 0);
    // The replacement has a different inode, so close finds no match and keeps it.
    std::filesystem::remove(path);
    std::ofstream(path) << "replacement";
    listener.close();
    EXPECT_TRUE(std::filesystem::is_regular_file(path));

    UnixSocketListener tooLong;
    ASSERT_EQ(tooLong.create(), 0);
    // 200 bytes exceed the address field, so unixSocketAddress fails and ENAMETOOLONG follows. The
    // missing directory makes bind itself fail with ENOENT.
    EXPECT_EQ(tooLong.bindAndListen(std::string(200, 'a'), 0600, 8), ENAMETOOLONG);
    UnixSocketListener missingDirectory;
    ASSERT_EQ(missingDirectory.create(), 0);
    EXPECT_EQ(missingDirectory.bindAndListen((tmp.path() / "no" / "s").string(), 0600, 8), ENOENT);
}

// A connected pair: [0] is read from, [1] written by the test.
struct SocketPair {
    // Both ends are non-blocking. The constructor uses EXPECT, because ASSERT cannot be used
    // there.
    UniqueFd reader;
    UniqueFd writer;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
        reader.reset(fds[0]);
        writer.reset(fds[1]);
    }
};

// Each case gets a fresh pair and a 50 ms deadline. "1234567\n" is exactly 8 bytes, so it fits
// limit 8. "12345678\n" fills 8 bytes without a newline, giving EMSGSIZE. "abc" followed by a
// close ends in ENODATA, while "abc" with the writer left open runs out the deadline.
TEST(UnixSocketLines, ReceivesOneBoundedLineBeforeItsDeadline) {
    struct Case {
        const char* name;
        std::string sent;
        bool closeAfter;
        std::size_t limit;
        int expectedError;
        std::string expectedLine;
    };
    const std::string eightBytes = "1234567\n";
    const std::vector<Case> cases = {
        {"a line", "abc\n", false, 64, 0, "abc"},
        {"an empty line", "\n", false, 64, 0, ""},
        {"exactly the limit with its newline", eightBytes, false, 8, 0, "1234567"},
        {"the limit without a newline", "12345678\n", false, 8, EMSGSIZE, ""},
        {"cut off by the peer", "abc", true, 64, ENODATA, ""},
        {"nothing at all, then closed", "", true, 64, ENODATA, ""},
        {"part of a line, then silence", "abc", false, 64, ETIMEDOUT, ""},
        {"silence", "", false, 64, ETIMEDOUT, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        // An empty sent string makes sendAllBefore return 0 without sending anything.
        ASSERT_EQ(sendAllBefore(pair.writer.get(), c.sent, std::chrono::steady_clock::now() + testing::kEventWaitLimit), 0);
        if (c.closeAfter) {
            pair.writer.reset();
        }
        std::string line;
        const int error = receiveLineBefore(
            pair.reader.get(), c.limit,
            std::chrono::steady_clock::now() + std::chrono::milliseconds(50), line);
        EXPECT_EQ(error, c.expectedError);
        if (c.expectedError == 0) {
            EXPECT_EQ(line, c.expectedLine);
        }
    }
}

TEST(UnixSocketLines, LeavesWhatFollowsTheLineUnread) {
    SocketPair pair;
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    ASSERT_EQ(sendAllBefore(pair.writer.get(), "first\nsecond\n", deadline), 0);
    std::string line;
    ASSERT_EQ(receiveLineBefore(pair.reader.get(), 64, deadline, line), 0);
    EXPECT_EQ(line, "first");
    // "second\n" is still queued because the first read took only up to the first newline.
    ASSERT_EQ(receiveLineBefore(pair.reader.get(), 64, deadline, line), 0);
    EXPECT_EQ(line, "second");
}

// Pieces as they arrive, never a wait: what is there, up to the limit, then the end.
TEST(UnixSocketLines, ReceivesWhatHasArrivedWithoutWaiting) {
    // With limit 8: nothing is queued, so received stays empty. "acti" adds 4 bytes. Of
    // "vate\nmore" only 4 fit, giving "activate". After the writer closes and received is cleared,
    // the queued "\nmore" is taken and then ENODATA is reported.
    SocketPair pair;
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    std::string received;
    EXPECT_EQ(receiveAvailable(pair.reader.get(), 8, received), 0);
    EXPECT_EQ(received, "");
    ASSERT_EQ(sendAllBefore(pair.writer.get(), "acti", deadline), 0);
    EXPECT_EQ(receiveAvailable(pair.reader.get(), 8, received), 0);
    EXPECT_EQ(received, "acti");
    ASSERT_EQ(sendAllBefore(pair.writer.get(), "vate\nmore", deadline), 0);
    EXPECT_EQ(receiveAvailable(pair.reader.get(), 8, received), 0);
    EXPECT_EQ(received, "activate");
    pair.writer.reset();
    received.clear();
    EXPECT_EQ(receiveAvailable(pair.reader.get(), 8, received), ENODATA);
    EXPECT_EQ(received, "\nmore");
}

// A deadline that is not renewed by each byte: a peer dripping bytes still runs out.
TEST(UnixSocketLines, ADrippingPeerRunsOutOfTime) {
    // Sends one byte roughly every 5 ms, using a poll with no events as the pause. The 1 MiB limit
    // and the absence of newlines leave only the 100 ms deadline to end the read.
    SocketPair pair;
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        while (!done) {
            (void)::send(pair.writer.get(), "x", 1, MSG_NOSIGNAL);
            pollfd entry{pair.writer.get(), 0, 0};
            ::poll(&entry, 1, 5);
        }
    });
    std::string line;
    const int error = receiveLineBefore(
        pair.reader.get(), 1 << 20, std::chrono::steady_clock::now() + std::chrono::milliseconds(100),
        line);
    done = true;
    dripper.join();
    EXPECT_EQ(error, ETIMEDOUT);
}

TEST(UnixSocketLines, SendingFailsCleanlyWhenThePeerIsGoneOrStalls) {
    {
        // SIGPIPE keeps its default here, so a send that raised it would end the test.
        SocketPair pair;
        // With SIGPIPE at its default, only MSG_NOSIGNAL lets this send come back as EPIPE.
        pair.reader.reset();
        EXPECT_EQ(sendAllBefore(pair.writer.get(), "late\n",
                                std::chrono::steady_clock::now() + std::chrono::seconds(5)),
                  EPIPE);
    }
    {
        SocketPair pair;
        const std::string big(1 << 22, 'x');  // more than the socket buffers hold
        EXPECT_EQ(sendAllBefore(pair.writer.get(), big,
                                std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
                  ETIMEDOUT);
    }
    {
        SocketPair pair;
        const std::string big(1 << 22, 'y');
        std::size_t received = 0;
        // Drains while the sender runs. recv failures, such as EAGAIN on the non-blocking end, are
        // skipped, and bytes are counted until all 4 MiB arrive or the stream ends.
        std::thread reader([&] {
            char buffer[65536];
            while (received < big.size()) {
                pollfd entry{pair.reader.get(), POLLIN, 0};
                ::poll(&entry, 1, 1000);
                const ssize_t n = ::recv(pair.reader.get(), buffer, sizeof buffer, 0);
                if (n > 0) {
                    received += static_cast<std::size_t>(n);
                } else if (n == 0) {
                    return;
                }
            }
        });
        EXPECT_EQ(sendAllBefore(pair.writer.get(), big, std::chrono::steady_clock::now() + testing::kEventWaitLimit), 0);
        reader.join();
        EXPECT_EQ(received, big.size());
    }
}

}  // namespace
}  // namespace morvanta::platform

namespace morvanta::platform {
namespace {

TEST(SendAllBefore, DeliversEverythingOrSaysWhyNot) {
    // These pairs omit SOCK_NONBLOCK, so the cases show that sendAllBefore also keeps its deadline
    // on blocking sockets.
    const auto pair = [] {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        return std::pair<UniqueFd, UniqueFd>(UniqueFd(ends[0]), UniqueFd(ends[1]));
    };
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(100); };
    {
        auto [near, far] = pair();
        const std::string bytes(1 << 20, 'x');
        std::string received;
        // A blocking read that runs until every byte has arrived or the stream ends.
        std::thread reader([&, fd = far.get()] {
            char chunk[65536];
            ssize_t n = 0;
            while (received.size() < bytes.size() && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
            }
        });
        EXPECT_EQ(sendAllBefore(near.get(), bytes, std::chrono::steady_clock::now() + testing::kEventWaitLimit), 0);
        reader.join();
        EXPECT_EQ(received, bytes);
    }
    {
        auto [near, far] = pair();  // nobody reads: the buffer fills and the deadline passes
        EXPECT_EQ(sendAllBefore(near.get(), std::string(8 << 20, 'x'), soon()), ETIMEDOUT);
    }
    {
        auto [near, far] = pair();
        far.reset();  // a closed peer fails the write instead of raising SIGPIPE
        EXPECT_EQ(sendAllBefore(near.get(), "x", soon()), EPIPE);
    }
    {
        auto [near, far] = pair();
        // A deadline already past gives ETIMEDOUT before any send is tried.
        EXPECT_EQ(sendAllBefore(near.get(), "x", std::chrono::steady_clock::now() - std::chrono::seconds(1)),
                  ETIMEDOUT);
    }
}

}  // namespace
}  // namespace morvanta::platform
