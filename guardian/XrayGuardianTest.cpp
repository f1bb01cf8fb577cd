#include "guardian/XrayGuardian.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/foundation/Base64.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/GuardianActivation.h"
#include "core/proxy/GuardianClient.h"
#include "core/proxy/GuardianProtocol.h"
#include "core/proxy/GuardianStatus.h"
#include "platform/ChildProcess.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"
#include "testing/ChildProcess.h"
#include "testing/FileInspection.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;

const fs::path kGuardian = MORVANTA_GUARDIAN_PROGRAM;
const fs::path kFakeXray = fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-fake-xray";

bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Whether `pid` ignores `signal`, from the SigIgn mask in /proc/<pid>/status.
bool ignoresSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal - 1)) & 1U) != 0;
        }
    }
    ADD_FAILURE() << "no signal mask for " << pid;
    return false;
}

std::uint16_t freeLoopbackPort() {
    const UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

// Sends `bytes` on a new connection to `path` and returns everything written back before
// the other side closed.
std::string converse(const std::string& path, std::string_view bytes) {
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval timeout{testing::kEventWaitLimit.count(), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto address = platform::unixSocketAddress(path);
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0)
        << std::strerror(errno);
    // A refusal may close the connection before the request is even sent.
    const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
    } else {
        EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size()));
    }
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == ECONNRESET) {
            return reply;  // closed while our request was still unread
        }
        if (n <= 0) {
            EXPECT_EQ(n, 0) << "the guardian neither answered nor closed in time";
            return reply;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
}

// Fetches the stand-in's egress answer through its SOCKS5 listener, which may still be
// starting: READY only says that Xray runs and has its configuration.
std::string egressThroughSocks(std::uint16_t port, const char* host = "127.0.0.1",
                               std::chrono::milliseconds patience = testing::kEventWaitLimit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, host, &address.sin_addr), 1);
    UniqueFd socket;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return "<no listener>";
        }
        ::poll(nullptr, 0, 10);
    }
    const timeval timeout{testing::kEventWaitLimit.count(), 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = std::string("\x05\x01\x00", 3) +
                                std::string("\x05\x01\x00\x03\x0b", 5) + "example.org" +
                                std::string("\x00\x50", 2) +
                                "GET / HTTP/1.1\r\nHost: example.org\r\n\r\n";
    (void)::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    const auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "<no answer>" : reply.substr(body + 4);
}

// One guardian process on pipes, with the Xray stand-in copied into a private directory
// (so its fault mode and reports belong to this test alone). Whatever happens, nothing
// is left behind: the guardian's group is killed and reaped, and a stand-in orphaned by
// that is adopted (subreaper) and reaped by its pid.
class GuardianProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        xray_ = tmp_.path() / "xray";
        fs::copy_file(kFakeXray, xray_);
        generation_ = Uuid::random();
        socketPath_ = GuardianProtocol::socketPath(generation_);
        capability_ = GuardianProtocol::newCapability();
        port_ = freeLoopbackPort();
        configuration_ = nlohmann::json{{"inbounds", {{{"listen", "127.0.0.1"}, {"port", port_}}}},
                                        {"outbounds", nlohmann::json::array()}}
                             .dump();
    }

    void TearDown() override {
        if (guardian_) {
            // Given the chance, the guardian ends by itself once its owner and run are gone.
            input_.close();
            (void)guardian_->waitUntil(platform::SteadyClock::now() + testing::kEventWaitLimit);
            guardian_.reset();
        }
        if (xrayIdentity_ && xrayIdentity_->isCurrent()) {
            ADD_FAILURE() << "Xray outlived its guardian";
            ::kill(xrayIdentity_->pid, SIGKILL);
        }
        if (xrayIdentity_) {
            int status = 0;
            ::waitpid(xrayIdentity_->pid, &status, 0);  // adopted after the guardian died
        }
        if (fs::exists(fs::symlink_status(socketPath_))) {
            ADD_FAILURE() << "socket file left behind: " << socketPath_;
            fs::remove(socketPath_);
        }
    }

    void setMode(const std::string& mode) const { std::ofstream(xray_.string() + ".mode") << mode; }

    // Starts the guardian; `runAs` prefixes its command (setpriv, to drop privileges).
    void start(const std::vector<std::string>& runAs = {}) {
        platform::ChildProcessOptions options;
        std::vector<std::string> command = runAs;
        for (const std::string& argument :
             {kGuardian.string(), std::string("--xray"), xray_.string(), std::string("--socket"),
              socketPath_}) {
            command.push_back(argument);
        }
        options.executable = command.front();
        options.arguments.assign(command.begin() + 1, command.end());
        options.input = platform::StandardStream::pipe();
        options.output = platform::StandardStream::pipe();
        options.error = platform::StandardStream::pipe();
        guardian_ = std::make_unique<platform::ChildProcess>(std::move(options));
        input_ = guardian_->takeInput();
        output_ = guardian_->takeOutput();
    }

    GuardianActivation activation() const {
        return GuardianActivation{capability_, configuration_, generation_};
    }

    // Activates the guardian and returns Xray's pid from the READY line.
    pid_t activate(const GuardianActivation& activation) {
        EXPECT_EQ(input_.writeAll(encodeActivationLine(activation) + "\n",
                                  platform::SteadyClock::now() + testing::kEventWaitLimit),
                  0);
        std::string line;
        EXPECT_EQ(output_.readLine(line, 128, platform::SteadyClock::now() + testing::kEventWaitLimit),
                  platform::PipeReader::State::data);
        const auto pid = GuardianProtocol::parseReadyLine(line);
        EXPECT_TRUE(pid) << line;
        if (pid) {
            xrayIdentity_ = LiveProcessIdentity::capture(*pid);
        }
        return pid.value_or(-1);
    }
    pid_t startAndActivate() {
        start();
        return activate(activation());
    }

    std::optional<int> exitStatus(std::chrono::milliseconds within = testing::kEventWaitLimit) {
        const auto status = guardian_->waitUntil(platform::SteadyClock::now() + within);
        if (!status || !WIFEXITED(*status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status);
    }

    // The durable record the application keeps for this guardian.
    XrayDurableState record() const {
        XrayDurableState state = XrayDurableState::emptyRecord(Uuid::random());
        state.status = XrayDurableState::Status::active;
        state.generation = generation_;
        state.socketPath = socketPath_;
        state.capability = capability_;
        state.protocolVersion = GuardianProtocol::kProtocolVersion;
        state.guardianPID = guardian_->pid();
        state.guardianIdentity = LiveProcessIdentity::capture(guardian_->pid());
        return state;
    }
    // The guardian's answer without its newline. Read with a patience that a busy machine
    // cannot use up: the application's client gives each step half a second, which its own
    // tests cover, and a stalled test must not pass for a refusal here.
    std::string request(std::string_view command, const std::optional<std::string>& payload = {}) {
        std::string bytes = line(command);
        if (payload) {
            bytes += " " + *payload;
        }
        std::string reply = converse(socketPath_, bytes + "\n");
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        return reply;
    }
    std::string line(std::string_view command) const {
        return std::string(command) + " " + capability_ + " " + generation_.lowerString();
    }
    static std::string attachPayload(const LiveProcessIdentity& run) {
        return Base64::encode(nlohmann::json(run).dump());
    }
    GuardianStatus status() {
        const auto parsed = parseGuardianStatusReply(request("STATUS"));
        EXPECT_TRUE(parsed);
        return parsed.value_or(GuardianStatus{});
    }

    testing::SubreaperScope adopter_;
    testing::TempDirectory tmp_;
    fs::path xray_;
    Uuid generation_;
    std::string socketPath_;
    std::string capability_;
    std::uint16_t port_ = 0;
    std::string configuration_;
    std::unique_ptr<platform::ChildProcess> guardian_;
    platform::PipeWriter input_;
    platform::PipeReader output_;
    std::optional<LiveProcessIdentity> xrayIdentity_;
};

// ---- Start-up failures ----

struct StartupFailure {
    const char* name;
    std::vector<std::string> arguments;  // after the program path
    std::string input;
    std::string message;
};

platform::ChildRunResult runGuardian(const std::vector<std::string>& arguments, const fs::path& inputFile) {
    const UniqueFd input(::open(inputFile.c_str(), O_RDONLY | O_CLOEXEC));
    platform::ChildProcessOptions options;
    options.executable = kGuardian;
    options.arguments = arguments;
    options.input = platform::StandardStream::descriptor(input.get());
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::pipe();
    return platform::runToCompletion(std::move(options),
                                     {platform::SteadyClock::now() + testing::kEventWaitLimit, 64 * 1024, 64 * 1024});
}

TEST_F(GuardianProcessTest, StartupFailuresPrintOneLineAndExitWithStatus1) {
    // 99 and 100 UTF-8 bytes, with a two-byte character in the name.
    const std::string stem = "/tmp/morvanta-xray-\xc3\xa9-" + generation_.lowerString() + "-";
    const std::string path99 = stem + std::string(99 - stem.size() - 5, 'x') + ".sock";
    const std::string path100 = stem + std::string(100 - stem.size() - 5, 'x') + ".sock";
    ASSERT_EQ(path99.size(), 99U);
    const fs::path occupied = tmp_.path() / "occupied.sock";
    std::ofstream(occupied) << "a leftover file";

    const std::string goodLine = encodeActivationLine(activation()) + "\n";
    const auto activationWith = [&](auto change) {
        GuardianActivation changed = activation();
        change(changed);
        return encodeActivationLine(changed) + "\n";
    };
    const std::vector<std::string> good = {"--xray", xray_.string(), "--socket", socketPath_};
    const std::vector<StartupFailure> cases = {
        {"no arguments", {}, goodLine, "invalid arguments"},
        {"six arguments", {"--xray", xray_.string(), "--socket", socketPath_, "extra"}, goodLine,
         "invalid arguments"},
        {"--socket before --xray", {"--socket", socketPath_, "--xray", xray_.string()}, goodLine,
         "invalid arguments"},
        {"socket path of 100 bytes", {"--xray", xray_.string(), "--socket", path100}, goodLine,
         "invalid control identity"},
        {"a file already at the path", {"--xray", xray_.string(), "--socket", occupied.string()},
         goodLine, "control socket"},
        {"no directory for the socket",
         {"--xray", xray_.string(), "--socket", (tmp_.path() / "none" / "s.sock").string()},
         goodLine, "control socket"},
        {"input ends before a line", good, "", "configuration"},
        {"input ends within the line", good, goodLine.substr(0, 20), "configuration"},
        {"not Base64", good, "not base64!\n", "configuration"},
        {"Base64 of something else", good, Base64::encode("[1,2]") + "\n", "configuration"},
        {"capability of 63 digits", good, activationWith([](auto& a) { a.capability.pop_back(); }),
         "configuration"},
        {"configuration of 16385 bytes", good,
         activationWith([](auto& a) { a.configuration = std::string(16385, ' '); }),
         "configuration"},
        {"activation line beyond 64 KiB", good, std::string(64 * 1024 + 1, 'A') + "\n",
         "configuration"},
        {"Xray that cannot be started",
         {"--xray", (tmp_.path() / "missing").string(), "--socket", socketPath_}, goodLine,
         "xray launch"},
    };
    for (const StartupFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path inputFile = tmp_.path() / "input";
        std::ofstream(inputFile, std::ios::binary | std::ios::trunc) << c.input;
        const platform::ChildRunResult result = runGuardian(c.arguments, inputFile);
        EXPECT_TRUE(result.exitedWith(1)) << result.waitStatus;
        EXPECT_EQ(result.error, "guardian: " + c.message + "\n");
        EXPECT_EQ(result.output, "");
        EXPECT_FALSE(fs::exists(xray_.string() + ".configuration")) << "Xray was started";
        // Failing removes the socket file it had made.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath_)));
        fs::remove(socketPath_);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path100)));
    EXPECT_EQ(testing::readFileContents(occupied), "a leftover file");

    // 99 bytes pass the length check: the guardian goes on to make its socket and read.
    const fs::path emptyInput = tmp_.path() / "empty";
    std::ofstream(emptyInput).flush();
    const auto result = runGuardian({"--xray", xray_.string(), "--socket", path99}, emptyInput);
    EXPECT_EQ(result.error, "guardian: configuration\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(path99)));
    fs::remove(path99);
}

// ---- Start and serving ----

TEST_F(GuardianProcessTest, StartsXrayWithItsConfigurationAndReportsItsPid) {
    const pid_t xray = startAndActivate();
    ASSERT_TRUE(xrayIdentity_);
    EXPECT_EQ(xrayIdentity_->executable, xray_.string());
    EXPECT_EQ(testing::statFields(xray).at(1), std::to_string(guardian_->pid()));  // its child
    EXPECT_EQ(testing::waitForFile(xray_.string() + ".configuration"), configuration_);
    EXPECT_EQ(testing::waitForFile(xray_.string() + ".environment"), "PATH=/usr/bin:/bin\n");
    EXPECT_EQ(liveArguments(xray),
              (std::vector<std::string>{xray_.string(), "run", "-config", "stdin:"}));
    EXPECT_EQ(egressThroughSocks(port_), "203.0.113.7\n");
    // A departed client must not end the guardian; Xray gets default dispositions.
    EXPECT_TRUE(ignoresSignal(guardian_->pid(), SIGPIPE));
    EXPECT_FALSE(ignoresSignal(xray, SIGPIPE));
    EXPECT_EQ(testing::modeOf(socketPath_), 0600);

    // The owner leaving with no run attached ends everything.
    input_.close();
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_FALSE(isAlive(xray));
    EXPECT_FALSE(fs::exists(socketPath_));
}

// It starts with every sidecar: none of the libraries that are slow to load may come in
// through what it links.
TEST_F(GuardianProcessTest, LoadsNeitherICUNorLibcryptoNorFmt) {
    startAndActivate();
    std::ifstream maps("/proc/" + std::to_string(guardian_->pid()) + "/maps");
    ASSERT_TRUE(maps);
    std::vector<std::string> unwanted;
    for (std::string line; std::getline(maps, line);) {
        for (const char* library : {"/libicu", "/libcrypto.", "/libfmt."}) {
            if (line.find(library) != std::string::npos) {
                unwanted.push_back(line);
            }
        }
    }
    EXPECT_EQ(unwanted, std::vector<std::string>{});
}

TEST_F(GuardianProcessTest, StatusNamesXrayAndTheAttachedRunOnceThereIsOne) {
    const pid_t xray = startAndActivate();
    GuardianStatus before = status();
    EXPECT_EQ(before.child, *LiveProcessIdentity::capture(xray));
    EXPECT_EQ(before.attached, std::nullopt);
    const std::string raw = converse(socketPath_, line("STATUS") + "\n");
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(parseGuardianStatusReply(raw.substr(0, raw.size() - 1)), before);

    testing::TestProcess run(testing::testProcessProgram(), {"sleep"});
    ASSERT_EQ(run.readLine(), "ready");
    const auto identity = LiveProcessIdentity::capture(run.pid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(request("ATTACH", attachPayload(*identity)), "ATTACHED");
    EXPECT_EQ(status().attached, identity);
}

TEST_F(GuardianProcessTest, AttachAcceptsOnlyTheCurrentLeaderOfAGroupAndNeverAnother) {
    startAndActivate();
    testing::TestProcess run(testing::testProcessProgram(), {"sleep"});
    testing::TestProcess other(testing::testProcessProgram(), {"sleep"});
    testing::TestProcess notLeader(testing::testProcessProgram(), {"sleep"}, {.ownGroup = false});
    testing::TestProcess exited(testing::testProcessProgram(), {"sleep"});
    for (testing::TestProcess* process : {&run, &other, &notLeader, &exited}) {
        ASSERT_EQ(process->readLine(), "ready");
    }
    const auto runIdentity = LiveProcessIdentity::capture(run.pid());
    const auto otherIdentity = LiveProcessIdentity::capture(other.pid());
    const auto notLeaderIdentity = LiveProcessIdentity::capture(notLeader.pid());
    const auto exitedIdentity = LiveProcessIdentity::capture(exited.pid());
    ASSERT_TRUE(runIdentity && otherIdentity && notLeaderIdentity && exitedIdentity);
    exited.stop();
    LiveProcessIdentity replaced = *runIdentity;
    replaced.startSeconds += 1;  // the same pid, but not the same process
    LiveProcessIdentity foreignUser = *runIdentity;
    foreignUser.uid += 1;

    const auto refused = [&](const std::string& payload) {
        return converse(socketPath_, line("ATTACH") + " " + payload + "\n");
    };
    EXPECT_EQ(refused(attachPayload(*notLeaderIdentity)), "");
    EXPECT_EQ(refused(attachPayload(*exitedIdentity)), "");
    EXPECT_EQ(refused(attachPayload(replaced)), "");
    EXPECT_EQ(refused(attachPayload(foreignUser)), "");
    EXPECT_EQ(refused("bm90IGpzb24="), "");
    EXPECT_EQ(status().attached, std::nullopt);

    EXPECT_EQ(request("ATTACH", attachPayload(*runIdentity)), "ATTACHED");
    EXPECT_EQ(request("ATTACH", attachPayload(*runIdentity)), "ATTACHED");  // answered again
    EXPECT_EQ(refused(attachPayload(*otherIdentity)), "");                  // never replaced
    EXPECT_EQ(status().attached, runIdentity);
}

TEST_F(GuardianProcessTest, MalformedRequestsAreClosedWithoutAByte) {
    // An upper-case capability is kept as given and must be repeated in that case.
    std::transform(capability_.begin(), capability_.end(), capability_.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    startAndActivate();
    std::string lowerCapability = capability_;
    std::transform(lowerCapability.begin(), lowerCapability.end(), lowerCapability.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    const std::string gen = generation_.lowerString();
    const std::string upperGen = generation_.upperString();
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"lower-case command", "stop " + capability_ + " " + gen + "\n"},
        {"capability in another case", "STOP " + lowerCapability + " " + gen + "\n"},
        {"upper-case generation", "STOP " + capability_ + " " + upperGen + "\n"},
        {"STOP with a fourth token", line("STOP") + " extra\n"},
        {"STATUS with a fourth token", line("STATUS") + " extra\n"},
        {"ATTACH with three tokens", line("ATTACH") + "\n"},
        {"two tokens", "STATUS " + capability_ + "\n"},
        {"unknown command", line("HELLO") + "\n"},
        {"4096 bytes before the newline", line("STATUS") + " " + std::string(4096, 'x') + "\n"},
        {"no newline within half a second", line("STATUS")},
        {"not UTF-8", line("ATTACH") + " \xff\n"},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_EQ(converse(socketPath_, bytes), "") << name;
    }
    // Runs of spaces and leading or trailing ones do not count.
    const std::string reply =
        converse(socketPath_, "  STATUS   " + capability_ + "  " + gen + "  \n");
    EXPECT_EQ(reply.rfind("STATUS ", 0), 0U) << reply;
    EXPECT_TRUE(parseGuardianStatusReply(reply.substr(0, reply.size() - 1)));
}

// ---- Lifetime ----

TEST_F(GuardianProcessTest, StopIsAnsweredOnlyOnceXrayIsReaped) {
    const pid_t xray = startAndActivate();
    GuardianClient::requestStop(record());
    EXPECT_FALSE(isAlive(xray));  // reaped by the guardian, not merely signalled
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_FALSE(fs::exists(socketPath_));
}

TEST_F(GuardianProcessTest, StopKillsAnXrayThatIgnoresTerminate) {
    setMode("ignore-sigterm");
    const pid_t xray = startAndActivate();
    ASSERT_TRUE(testing::waitForFile(xray_.string() + ".configuration"));  // SIGTERM now ignored
    GuardianClient::requestStop(record());
    EXPECT_FALSE(isAlive(xray));
    EXPECT_EQ(exitStatus(), 0);
}

TEST_F(GuardianProcessTest, XrayExitingByItselfEndsTheGuardian) {
    setMode("exit-early");
    const pid_t xray = startAndActivate();
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_FALSE(isAlive(xray));
    EXPECT_FALSE(fs::exists(socketPath_));
}

TEST_F(GuardianProcessTest, XrayKilledEndsTheGuardian) {
    const pid_t xray = startAndActivate();
    ASSERT_EQ(::kill(xray, SIGKILL), 0);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_FALSE(isAlive(xray));
    EXPECT_FALSE(fs::exists(socketPath_));
}

// A logout's SIGHUP, Ctrl+C's SIGINT or a parent's SIGTERM ends the guardian the orderly
// way, also while it still waits for its activation line: Xray stopped and reaped, the
// socket file removed, and then the guardian ends by that very signal.
TEST_F(GuardianProcessTest, ATerminationSignalRemovesTheSocketFileAndEndsByThatSignal) {
    const struct {
        const char* name;
        int signal;
        bool activated;
    } cases[] = {
        {"SIGTERM while serving", SIGTERM, true},
        {"SIGINT while serving", SIGINT, true},
        {"SIGHUP while serving", SIGHUP, true},
        {"SIGTERM before activation", SIGTERM, false},
        {"SIGINT before activation", SIGINT, false},
        {"SIGHUP before activation", SIGHUP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<pid_t> xray;
        if (c.activated) {
            xray = startAndActivate();
        } else {
            start();
            // The file exists only once the guardian holds the signals for itself.
            const auto deadline = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
            while (!fs::is_socket(socketPath_) && std::chrono::steady_clock::now() < deadline) {
                ::poll(nullptr, 0, 5);
            }
            ASSERT_TRUE(fs::is_socket(socketPath_));
        }
        ASSERT_EQ(::kill(guardian_->pid(), c.signal), 0);
        const auto status = guardian_->waitUntil(platform::SteadyClock::now() + testing::kEventWaitLimit);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << *status;
        EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath_)));
        if (xray) {
            EXPECT_FALSE(isAlive(*xray));  // reaped by the guardian, not left to die with it
        }
        fs::remove(socketPath_);
        guardian_.reset();
    }
}

// Xray serves the user's connection to any local user; once its guardian is killed nothing
// could find or stop it again, so it goes at once with it.
TEST_F(GuardianProcessTest, XrayDiesWithAKilledGuardian) {
    const pid_t xray = startAndActivate();
    ASSERT_EQ(::kill(guardian_->pid(), SIGKILL), 0);
    // The orphaned Xray is handed to this test (adopter_), which reaps it.
    const auto status = testing::reapAdoptedWithin(xray, testing::kEventWaitLimit);
    ASSERT_TRUE(status) << "Xray outlived its guardian";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    EXPECT_TRUE(guardian_->waitUntil(platform::SteadyClock::now() + testing::kEventWaitLimit));
    // A killed guardian removes nothing: its socket file stays behind.
    EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath_)));
    fs::remove(socketPath_);
}

TEST_F(GuardianProcessTest, AnAttachedRunKeepsXrayAfterTheOwnerLeavesUntilItsGroupEnds) {
    const pid_t xray = startAndActivate();
    testing::TestProcess run(testing::testProcessProgram(), {"fork-group", "2"},
                             {.ownGroup = true, .adoptDescendants = true});
    const std::vector<pid_t> members = run.waitUntilReady();
    const auto identity = LiveProcessIdentity::capture(run.pid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(request("ATTACH", attachPayload(*identity)), "ATTACHED");

    input_.close();
    // Still serving for the run: a STATUS answer proves the guardian saw its input end
    // and stayed, since it serves one thing after another.
    EXPECT_EQ(status().attached, identity);
    EXPECT_TRUE(isAlive(xray));

    // The root alone going is not the end of the run: its group members still run.
    ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
    run.waitUntilExited();
    (void)run.reap();
    EXPECT_EQ(status().attached, identity);

    run.stop();  // the rest of the group
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_FALSE(isAlive(xray));
    EXPECT_FALSE(fs::exists(socketPath_));
}

TEST_F(GuardianProcessTest, TheRunEndsWithItsGroupEvenWhileItsRootPidAnswers) {
    // The run's root leaves its group while it lives on, as a reused pid would: kill(pid, 0)
    // keeps succeeding, but nothing of the run's group is left.
    const pid_t xray = startAndActivate();
    testing::TestProcess run(testing::testProcessProgram(),
                             {"join-group", std::to_string(::getpgrp())});
    ASSERT_EQ(run.readLine(), "ready");
    const auto identity = LiveProcessIdentity::capture(run.pid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(request("ATTACH", attachPayload(*identity)), "ATTACHED");

    run.writeLine("join");
    EXPECT_EQ(run.readLine(), "joined");
    EXPECT_TRUE(isAlive(run.pid()));
    EXPECT_EQ(exitStatus(), 0);  // the owner still holds its input open
    EXPECT_FALSE(isAlive(xray));
    EXPECT_FALSE(fs::exists(socketPath_));
    ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);  // it is no longer in a group of its own
    run.waitUntilExited();
    (void)run.reap();
}

TEST_F(GuardianProcessTest, ShutdownLeavesAFileThatReplacedTheSocket) {
    startAndActivate();
    const fs::path moved = tmp_.path() / "moved.sock";
    fs::rename(socketPath_, moved);
    std::ofstream(socketPath_) << "someone else's";
    input_.close();
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(testing::readFileContents(socketPath_), "someone else's");
    EXPECT_TRUE(fs::is_socket(moved));
    fs::remove(socketPath_);
}

TEST_F(GuardianProcessTest, APeerOfAnotherUserIsClosedWithoutAByte) {
    if (!testing::rootMaySetUp("the guardian run as another user")) {
        return;
    }
    // Root may connect to any socket file, so only the guardian's peer check refuses it.
    testing::giveToUnprivilegedUser(tmp_.path());
    start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const pid_t xray = activate(activation());
    EXPECT_EQ(converse(socketPath_, line("STATUS") + "\n"), "");
    EXPECT_EQ(converse(socketPath_, line("STOP") + "\n"), "");
    EXPECT_TRUE(isAlive(xray));
    input_.close();
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_FALSE(isAlive(xray));
    EXPECT_FALSE(fs::exists(socketPath_));
}

// The Xray stand-in's fault modes, which the sidecar's own tests rely on.
TEST(XrayStandIn, FaultModesChangeWhatItServes) {
    struct Case {
        const char* mode;
        std::string at127001;  // the egress answer through 127.0.0.1, or "<no listener>"
        std::string at127002;
    };
    const std::vector<Case> cases = {
        {"", "203.0.113.7\n", "<no listener>"},
        {"not-an-ip", "no address here\n", "<no listener>"},
        {"too-long", std::string(4096, '1') + "\n", "<no listener>"},
        {"other-address", "<no listener>", "203.0.113.7\n"},
        {"never-listen", "<no listener>", "<no listener>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testing::TempDirectory tmp;
        const fs::path xray = tmp.path() / "xray";
        fs::copy_file(kFakeXray, xray);
        std::ofstream(xray.string() + ".mode") << c.mode;
        const std::uint16_t port = freeLoopbackPort();
        platform::ChildProcessOptions options;
        options.executable = xray;
        options.arguments = {"run", "-config", "stdin:"};
        options.input = platform::StandardStream::pipe();
        platform::ChildProcess child(std::move(options));
        platform::PipeWriter input = child.takeInput();
        const std::string configuration =
            nlohmann::json{{"inbounds", {{{"listen", "127.0.0.1"}, {"port", port}}}}}.dump();
        ASSERT_EQ(input.writeAll(configuration, platform::SteadyClock::now() + testing::kEventWaitLimit), 0);
        input.close();
        ASSERT_EQ(testing::waitForFile(xray.string() + ".configuration"), configuration);
        // Where it listens, it answers; give the listener that should exist time to come.
        const bool first = c.at127001 != "<no listener>";
        const bool second = c.at127002 != "<no listener>";
        EXPECT_EQ(egressThroughSocks(port, first ? "127.0.0.1" : "127.0.0.2",
                                     first || second ? testing::kEventWaitLimit : 0ms),
                  first ? c.at127001 : c.at127002);
        EXPECT_EQ(egressThroughSocks(port, first ? "127.0.0.2" : "127.0.0.1", 0ms),
                  first ? c.at127002 : c.at127001);
    }
}

TEST(GuardianRequestTokens, SplitAtSpacesOnlyAndDropEmptyOnes) {
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"STOP a b", {"STOP", "a", "b"}},
        {"  STOP  a b  ", {"STOP", "a", "b"}},
        {"STOP\ta b", {"STOP\ta", "b"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [line, tokens] : cases) {
        EXPECT_EQ(requestTokens(line), tokens) << line;
    }
}

}  // namespace
}  // namespace morvanta
