/*
 * Tests GuardianClient against a listening Unix socket served by a thread of the test process, so
 * the recorded guardian pid and identity can be this process's own. A fixture builds a record that
 * passes every check. Each test changes one field or the socket file and compares the thrown
 * message. FakeGuardianSocket binds the path, sets its mode, and either answers with fixed bytes
 * on a background thread or leaves connections waiting in its backlog. A waiting connection shows
 * that the client got as far as connect. The legacy tests use a record without a protocol version
 * on a temporary path.
 */
#include "core/proxy/GuardianClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/GuardianProtocol.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;
using testing::thrownMessage;

const std::string kDisconnected = "Proxy disconnected. The managed Codex profile is being stopped.";
// kRecoveryRequired embeds kProfile's text, so the two must change together.
const Uuid kProfile = *Uuid::parse("6C0B6F0E-3D2A-4B8E-9E51-2E1B7E0C9A11");
const std::string kRecoveryRequired =
    "Profile 6C0B6F0E-3D2A-4B8E-9E51-2E1B7E0C9A11 requires recovery before launch.";

// Whether thread `thread` of this process waits in poll: a client that has sent its request
// waits there for the reply, its deadline counted from just before.
bool waitsInPoll(pid_t thread) {
    // Reads the first field of the thread's /proc syscall file: the number of the system call it
    // is blocked in. An unreadable file leaves extraction failed and gives false.
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return file >> number && (number == SYS_poll || number == SYS_ppoll);
}

// A listening socket served by a thread of this test process, standing in for a
// guardian: it answers each connection with fixed bytes and remembers the requests.
class FakeGuardianSocket {
public:
    // bind creates the socket file and chmod then sets its exact mode. The inode is remembered so
    // the destructor unlinks only this file, not another socket later bound at the same path.
    explicit FakeGuardianSocket(std::string path, mode_t mode = 0600) : path_(std::move(path)) {
        const auto address = platform::unixSocketAddress(path_);
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_TRUE(address && listener_);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*address),
                         sizeof *address), 0);
        EXPECT_EQ(::chmod(path_.c_str(), mode), 0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        struct stat status {};
        EXPECT_EQ(::lstat(path_.c_str(), &status), 0);
        inode_ = status.st_ino;
    }
    // stop_ ends the server loop within about one 10 ms poll. The file is unlinked only if the
    // path still holds the inode bound here.
    ~FakeGuardianSocket() {
        stop_ = true;
        if (server_.joinable()) {
            server_.join();
        }
        struct stat status {};
        if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
    }
    FakeGuardianSocket(const FakeGuardianSocket&) = delete;
    FakeGuardianSocket& operator=(const FakeGuardianSocket&) = delete;

    // Answers every connection with `reply` (written after `delay`), until destroyed. Given the
    // thread that asks, `delay` counts from when it waits for the reply, as its own deadline
    // does, however late a busy machine lets it get there.
    void serve(std::string reply, std::chrono::milliseconds delay = 0ms, const std::atomic<pid_t>* asker = nullptr) {
        // The reply is captured by value so the thread owns it. Each accepted connection is read
        // byte by byte up to a newline or end of stream, then answered once and closed when
        // connection leaves scope.
        server_ = std::thread([this, reply = std::move(reply), delay, asker] {
            while (!stop_) {
                pollfd entry{listener_.get(), POLLIN, 0};
                if (::poll(&entry, 1, 10) <= 0) {
                    continue;
                }
                const UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                std::string line;
                char byte = 0;
                bool complete = false;
                while (::recv(connection.get(), &byte, 1, 0) == 1) {
                    if (byte == '\n') {
                        complete = true;
                        break;
                    }
                    line.push_back(byte);
                }
                // Only complete lines are recorded; a client that closes without a newline adds
                // nothing.
                if (complete) {
                    requests_.push_back(line);
                }
                // Waits only after a complete request and when an asker was given, until that
                // thread sits in poll; stop_ also ends the wait.
                while (complete && asker != nullptr && !stop_ && !waitsInPoll(asker->load())) {
                    std::this_thread::sleep_for(1ms);
                }
                // The reply bytes go out unframed, so tests can send text after the newline, no
                // newline, or a reply to a connection the client already closed.
                std::this_thread::sleep_for(delay);
                (void)::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        });
    }
    // Valid once the server thread has been joined (by the destructor or `finish`).
    void finish() {
        // requests_ is written only by the server thread, so reading it after this join needs no
        // lock.
        stop_ = true;
        server_.join();
    }
    // Whether a connection waits in the backlog (meaningful while nothing serves).
    [[nodiscard]] bool connectionPending() const {
        pollfd entry{listener_.get(), POLLIN, 0};
        // A zero-time poll: the listener is readable exactly when an unaccepted connection waits.
        return ::poll(&entry, 1, 0) == 1;
    }
    [[nodiscard]] const std::vector<std::string>& requests() const { return requests_; }

private:
    std::string path_;
    UniqueFd listener_;
    // Zero until the constructor's lstat fills it in.
    ino_t inode_ = 0;
    std::thread server_;
    // Shared between the test thread and the server thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::vector<std::string> requests_;
};

class GuardianClientRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // The record names this very process as guardian, with its captured identity, so the peer
        // check passes for sockets served by a thread here.
        const auto self = LiveProcessIdentity::capture(::getpid());
        ASSERT_TRUE(self);
        state_ = XrayDurableState::emptyRecord(kProfile);
        state_.status = XrayDurableState::Status::active;
        state_.generation = Uuid::random();
        state_.socketPath = GuardianProtocol::socketPath(*state_.generation);
        state_.capability = GuardianProtocol::newCapability();
        state_.protocolVersion = GuardianProtocol::kProtocolVersion;
        state_.guardianPID = ::getpid();
        state_.guardianIdentity = self;
    }
    // Destroying the fake unlinks its socket file, so no test may leave a file at the path.
    void TearDown() override {
        guardian_.reset();
        EXPECT_FALSE(std::filesystem::exists(*state_.socketPath));
    }
    FakeGuardianSocket& listen(mode_t mode = 0600) {
        // Reset first: bind fails on an existing path, so the old file must be unlinked before a
        // new socket binds there.
        guardian_.reset();
        guardian_ = std::make_unique<FakeGuardianSocket>(*state_.socketPath, mode);
        return *guardian_;
    }
    std::string requestMessage(const XrayDurableState& state, std::string_view command = "STATUS") {
        // The thrown message text; other tests expect "<nothing thrown>" when nothing is thrown.
        return thrownMessage<MorvantaCoreError>([&] { (void)GuardianClient::request(state, command); });
    }
    [[nodiscard]] std::string prefix(std::string_view command) const {
        return std::string(command) + " " + *state_.capability + " " + state_.generation->lowerString();
    }

    XrayDurableState state_;
    std::unique_ptr<FakeGuardianSocket> guardian_;
};

TEST_F(GuardianClientRequest, SendsOneRequestLineAndReturnsTheReply) {
    FakeGuardianSocket& guardian = listen();
    // The trailing "ignored" follows the newline and is never read. Each request uses its own
    // connection, so the server records two lines.
    guardian.serve("ATTACHED\nignored");
    EXPECT_EQ(GuardianClient::request(state_, "ATTACH", std::string("cGF5bG9hZA==")), "ATTACHED");
    EXPECT_EQ(GuardianClient::request(state_, "STATUS"), "ATTACHED");
    guardian.finish();
    EXPECT_EQ(guardian.requests(),
              (std::vector<std::string>{prefix("ATTACH") + " cGF5bG9hZA==", prefix("STATUS")}));
}

TEST_F(GuardianClientRequest, ChecksTheRecordBeforeMakingAnySocket) {
    // A second live process, which prints "ready" once started, whose identity is current but
    // which does not serve the socket.
    testing::TestProcess other(testing::testProcessProgram(), {"sleep"});
    ASSERT_EQ(other.readLine(), "ready");
    const auto otherIdentity = LiveProcessIdentity::capture(other.pid());
    ASSERT_TRUE(otherIdentity);

    struct Case {
        const char* name;
        std::function<void(XrayDurableState&)> change;
    };
    const std::vector<Case> cases = {
        {"no protocol version", [](auto& s) { s.protocolVersion.reset(); }},
        {"protocol version 1", [](auto& s) { s.protocolVersion = 1; }},
        {"no guardian identity", [](auto& s) { s.guardianIdentity.reset(); }},
        {"guardian identity not current", [](auto& s) { s.guardianIdentity->startSeconds += 1; }},
        {"no guardian pid", [](auto& s) { s.guardianPID.reset(); }},
        {"guardian pid of another process", [](auto& s) { s.guardianPID = *s.guardianPID + 1; }},
        {"no generation", [](auto& s) { s.generation.reset(); }},
        {"socket path of another generation",
         [](auto& s) { s.socketPath = GuardianProtocol::socketPath(Uuid::random()); }},
        {"no socket path", [](auto& s) { s.socketPath.reset(); }},
        {"capability of 63 digits", [](auto& s) { s.capability->pop_back(); }},
        {"capability not hexadecimal", [](auto& s) { s.capability->back() = 'g'; }},
        {"no capability", [](auto& s) { s.capability.reset(); }},
    };
    // Nothing serves the socket: any connection attempt would stay in its backlog.
    const FakeGuardianSocket& guardian = listen();
    // Compared at the end to show that every refused request closed its socket.
    const int descriptors = testing::openDescriptorCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XrayDurableState state = state_;
        c.change(state);
        EXPECT_EQ(requestMessage(state), kDisconnected);
    }
    // No pending connection proves that each case was refused before connect.
    EXPECT_FALSE(guardian.connectionPending());
    // Served by a different process than the record names.
    XrayDurableState elsewhere = state_;
    elsewhere.guardianPID = other.pid();
    elsewhere.guardianIdentity = otherIdentity;
    EXPECT_EQ(requestMessage(elsewhere), kDisconnected);
    // That record passed every record check, connected, and failed only on the peer pid.
    EXPECT_TRUE(guardian.connectionPending());  // that one got as far as connecting
    EXPECT_EQ(testing::openDescriptorCount(), descriptors);
}

TEST_F(GuardianClientRequest, RefusesASocketFileThatIsNotTheGuardiansOwn) {
    // Nothing serves the socket: a connection would stay in its backlog.
    {
        // Mode 0660 is refused by the file check before any connect.
        const FakeGuardianSocket& guardian = listen(0660);
        EXPECT_EQ(requestMessage(state_), kDisconnected);
        EXPECT_FALSE(guardian.connectionPending());
    }
    // chown to another user needs root, so this case runs only where rootMaySetUp allows.
    if (testing::rootMaySetUp("a socket of another user")) {
        const FakeGuardianSocket& guardian = listen();
        ASSERT_EQ(::chown(state_.socketPath->c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
        EXPECT_EQ(requestMessage(state_), kDisconnected);
        EXPECT_FALSE(guardian.connectionPending());
    }
    guardian_.reset();
    // With no file at the path, the first lstat fails.
    EXPECT_EQ(requestMessage(state_), kDisconnected);  // nothing there at all
}

TEST_F(GuardianClientRequest, RefusesASocketFileSwappedWhileConnecting) {
    FakeGuardianSocket& guardian = listen();
    guardian.serve("STATUS x\n");
    std::unique_ptr<FakeGuardianSocket> impostor;
    const std::string moved = *state_.socketPath + ".moved";
    const std::string message = thrownMessage<MorvantaCoreError>([&] {
        (void)GuardianClient::request(state_, "STATUS", std::nullopt, [&] {
            // Renames the real socket away and binds a new one at the path, so the second lstat
            // sees a different inode.
            ASSERT_EQ(::rename(state_.socketPath->c_str(), moved.c_str()), 0);
            impostor = std::make_unique<FakeGuardianSocket>(*state_.socketPath);
        });
    });
    EXPECT_EQ(message, kDisconnected);
    guardian.finish();
    // The client connected to the real guardian but closed without sending a line, so no complete
    // request was recorded.
    EXPECT_TRUE(guardian.requests().empty());  // nothing was sent
    // The impostor unlinks the path; the moved file is left for the manual unlink below.
    impostor.reset();
    ::unlink(moved.c_str());
}

TEST_F(GuardianClientRequest, OnlyAStopReplyMayTakeLongerThanHalfASecond) {
    // Each request from a thread of its own, so the stand-in counts its 700 ms from when the
    // client starts waiting.
    std::atomic<pid_t> asker{0};
    FakeGuardianSocket& guardian = listen();
    // 700 ms lies between STATUS's 500 ms and STOP's 4000 ms reply time-outs.
    guardian.serve("STOPPED\n", 700ms, &asker);
    // The reply, or the failure's message.
    auto ask = [&](const char* command) {
        std::string reply;
        std::string failure;
        std::thread client([&] {
            // The kernel thread id, which names the thread's entry under /proc/self/task.
            asker = static_cast<pid_t>(::syscall(SYS_gettid));
            failure = thrownMessage<MorvantaCoreError>([&] { reply = GuardianClient::request(state_, command); });
        });
        client.join();
        // An empty reply means the request threw, so failure holds its message.
        return reply.empty() ? failure : reply;
    };
    EXPECT_EQ(ask("STATUS"), kDisconnected);
    EXPECT_EQ(ask("STOP"), "STOPPED");
    guardian.finish();
    EXPECT_EQ(guardian.requests(), (std::vector<std::string>{prefix("STATUS"), prefix("STOP")}));
}

TEST_F(GuardianClientRequest, RefusesAReplyOfMoreThan4095Bytes) {
    FakeGuardianSocket& guardian = listen();
    // "STATUS " plus 4089 bytes makes 4096 bytes before the newline, one more than a reply may
    // hold.
    guardian.serve("STATUS " + std::string(4089, 'A') + "\n");
    EXPECT_EQ(requestMessage(state_), kDisconnected);
}

TEST_F(GuardianClientRequest, StopRequiresExactlyStopped) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"STOPPED\n", true},
        {"STOPPED \n", false},
        {"stopped\n", false},
        {"ATTACHED\n", false},
    };
    for (const auto& [reply, accepted] : cases) {
        SCOPED_TRACE(reply);
        FakeGuardianSocket& guardian = listen();
        guardian.serve(reply);
        const std::string message =
            thrownMessage<MorvantaCoreError>([&] { GuardianClient::requestStop(state_); });
        EXPECT_EQ(message, accepted ? "<nothing thrown>" : kRecoveryRequired);
        guardian.finish();
        EXPECT_EQ(guardian.requests(), std::vector<std::string>{prefix("STOP")});
        // Frees the path so the next case's listen can bind it.
        guardian_.reset();
    }
    // A request that fails keeps its own error.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { GuardianClient::requestStop(state_); }),
              kDisconnected);
}

// Records of an earlier build: no protocol version, their own socket path, and the older
// one-command exchange.
TEST(GuardianClientLegacyStop, AcceptsExactlyStoppedAndANewline) {
    testing::TempDirectory tmp;
    const std::string path = (tmp.path() / "legacy.sock").string();
    // emptyRecord sets no protocol version, so requestStop takes the older exchange; the fake
    // still sets mode 0600 as that exchange demands.
    XrayDurableState state = XrayDurableState::emptyRecord(kProfile);
    state.socketPath = path;
    state.capability = std::string(64, 'b');
    state.guardianPID = ::getpid();

    // Only the exact 8 bytes "STOPPED\n" in one read pass; the others are 7, 9 and 9 bytes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"STOPPED\n", true},
        {"STOPPED", false},
        {"STOPPED\nX", false},
        {"STOPPED\r\n", false},
    };
    for (const auto& [reply, accepted] : cases) {
        SCOPED_TRACE(reply);
        FakeGuardianSocket guardian(path);
        guardian.serve(reply);
        const std::string message =
            thrownMessage<MorvantaCoreError>([&] { GuardianClient::requestStop(state); });
        EXPECT_EQ(message, accepted ? "<nothing thrown>" : kRecoveryRequired);
        guardian.finish();
        // Recorded without the newline, and with no generation after the capability.
        EXPECT_EQ(guardian.requests(), std::vector<std::string>{"STOP " + *state.capability});
    }

    struct Case {
        const char* name;
        std::function<void(XrayDurableState&)> change;
    };
    // The last path is 121 bytes, longer than the address accepts, so it is refused before
    // connecting.
    const std::vector<Case> refused = {
        {"no socket path", [](auto& s) { s.socketPath.reset(); }},
        {"no capability", [](auto& s) { s.capability.reset(); }},
        {"no guardian pid", [](auto& s) { s.guardianPID.reset(); }},
        {"another guardian pid", [](auto& s) { s.guardianPID = *s.guardianPID + 1; }},
        {"path too long for an address", [](auto& s) { s.socketPath = "/" + std::string(120, 'p'); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Each case gets a server answering "STOPPED\n", so any refusal comes from the record;
        // another guardian pid connects and fails only on the peer check.
        FakeGuardianSocket guardian(path);
        guardian.serve("STOPPED\n");
        XrayDurableState changed = state;
        c.change(changed);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { GuardianClient::requestStop(changed); }),
                  kRecoveryRequired);
    }
}

}  // namespace
}  // namespace morvanta
