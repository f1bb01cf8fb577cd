#include "platform/UnixSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "testing/TempDirectory.h"

namespace morvanta::platform {
namespace {

UniqueFd newClientSocket() {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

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
    void SetUp() override {
        address_ = *unixSocketAddress((tmp_.path() / "s.sock").string());
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener_);
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address_),
                         sizeof address_), 0);
        ASSERT_EQ(::listen(listener_.get(), 1), 0);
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
    const int result = connectBefore(client.get(), address_,
                                     std::chrono::steady_clock::now() + std::chrono::seconds(20));
    done = true;
    server.join();
    EXPECT_EQ(result, 0);
    const auto peer = peerCredentials(client.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
}

TEST(UnixSocketConnect, ReportsANonexistentSocket) {
    testing::TempDirectory tmp;
    const UniqueFd client = newClientSocket();
    EXPECT_EQ(connectBefore(client.get(), *unixSocketAddress((tmp.path() / "none").string()),
                            std::chrono::steady_clock::now() + std::chrono::seconds(1)),
              ENOENT);
}

}  // namespace
}  // namespace morvanta::platform

namespace morvanta::platform {
namespace {

TEST(SendAllBefore, DeliversEverythingOrSaysWhyNot) {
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
        std::thread reader([&, fd = far.get()] {
            char chunk[65536];
            ssize_t n = 0;
            while (received.size() < bytes.size() && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
            }
        });
        EXPECT_EQ(sendAllBefore(near.get(), bytes, std::chrono::steady_clock::now() + std::chrono::seconds(20)), 0);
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
        EXPECT_EQ(sendAllBefore(near.get(), "x", std::chrono::steady_clock::now() - std::chrono::seconds(1)),
                  ETIMEDOUT);
    }
}

}  // namespace
}  // namespace morvanta::platform
