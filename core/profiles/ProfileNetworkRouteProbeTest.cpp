/*
 * Tests ProfileNetworkRouteProbe in two layers. The first layer replaces the runner with a lambda,
 * so the argument list, the answer checks and error passing are seen without starting a process.
 * The FakeCurl fixture instead runs CurlProcessRunner against a helper program linked into a
 * temporary directory as "curl". Each test writes the helper's mode and payload to "curl.control",
 * and the helper writes key=value lines to "curl.record", which record and values read back. The
 * last test runs the system curl against a port that refuses connections.
 */
#include "core/profiles/ProfileNetworkRouteProbe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/CurlProcessRunner.h"
#include "testing/ChildProcess.h"
#include "testing/HeldClock.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::thrownMessage;

// Matches the text of proxyPreflightFailed, compared whole through thrownMessage.
constexpr const char* kPreflightFailed =
    "The proxy connection could not be verified. Codex was not launched.";

// The list httpProxy must produce: index 8 is the proxy URI and index 9 the endpoint.
const std::vector<std::string> kHttpArguments{
    "--fail",     "--silent", "--show-error", "--connect-timeout",         "5",
    "--max-time", "10",       "--proxy",      "http://proxy.example:8080", "https://api.ipify.org"};

ProfileProxyConfiguration httpProxy() {
    return ProfileProxyConfiguration(ProfileProxyScheme::http, "proxy.example", 8080);
}

// --- The probe's own checks, with the runner replaced ---

TEST(ProfileNetworkRouteProbeTest, AsksCurlWithExactlyTheTenArguments) {
    std::vector<std::vector<std::string>> calls;
    const ProfileNetworkRouteProbe probe([&](const std::vector<std::string>& arguments) {
        calls.push_back(arguments);
        return std::string("203.0.113.7\n");
    });
    EXPECT_EQ(probe.probe(httpProxy()), "203.0.113.7");
    EXPECT_EQ(
        probe.probe(ProfileProxyConfiguration(ProfileProxyScheme::socks5, "2001:0DB8::1", 1080)),
        "203.0.113.7");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], kHttpArguments);
    // The socks5 case shows that the host is normalized before the URI is built: "2001:0DB8::1" is
    // lower-cased, loses its leading zero and gains brackets.
    EXPECT_EQ(calls[1][8], "socks5://[2001:db8::1]:1080");
    EXPECT_EQ(calls[1][9], ProfileNetworkRouteProbe::endpoint());
    EXPECT_EQ(ProfileNetworkRouteProbe::endpoint(), "https://api.ipify.org");
}

TEST(ProfileNetworkRouteProbeTest, AcceptsOnlyABareAddress) {
    struct Answer {
        std::string bytes;
        std::optional<std::string> accepted;
    };
    // 28 spaces, the 12-byte address and 24 line breaks make exactly 64 bytes, the largest answer
    // accepted. Adding one space gives 65 bytes, which is refused even though trimming would leave
    // the same address.
    const std::string padded = std::string(28, ' ') + "198.51.100.4" + std::string(24, '\n');
    ASSERT_EQ(padded.size(), 64u);
    // The NUL case uses the length constructor so the bytes after the NUL are kept. The split
    // literal ends the \xff escape, which would otherwise swallow the hex digits 2, 0 and 3.
    const std::vector<Answer> answers{
        {"203.0.113.7\n", "203.0.113.7"},
        {"  2001:db8::1\r\n", "2001:db8::1"},
        {padded, "198.51.100.4"},
        {padded + " ", std::nullopt},  // 65 bytes
        {"<html><body>203.0.113.7</body></html>", std::nullopt},
        {R"({"ip":"203.0.113.7"})", std::nullopt},
        {"example.com", std::nullopt},
        {"203.0.113", std::nullopt},
        {std::string("203.0.113.7\0junk", 16), std::nullopt},
        {"\xff"
         "203.0.113.7",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.bytes);
        const ProfileNetworkRouteProbe probe(
            [&](const std::vector<std::string>&) { return answer.bytes; });
        if (answer.accepted) {
            EXPECT_EQ(probe.probe(httpProxy()), *answer.accepted);
        } else {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)probe.probe(httpProxy()); }),
                      kPreflightFailed);
        }
    }
}

TEST(ProfileNetworkRouteProbeTest, RunnerErrorsPassUnchanged) {
    // A matching message shows that the runner's own error reached the caller, rather than being
    // replaced by proxyPreflightFailed.
    const ProfileNetworkRouteProbe probe([](const std::vector<std::string>&) -> std::string {
        throw MorvantaCoreError::xrayUnavailable();
    });
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)probe.probe(httpProxy()); }),
              MorvantaCoreError::xrayUnavailable().what());
}

// --- The curl runner, with a fake curl ---

class FakeCurl : public ::testing::Test {
protected:
    // Naming the link "curl" places the control and record files beside it. The descriptor count
    // is taken after the fixture's own setup, so TearDown flags any descriptor the runner leaves
    // open.
    void SetUp() override {
        fs::create_symlink(fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-fake-curl", curl());
        descriptorsBefore_ = testing::openDescriptorCount();
    }
    void TearDown() override { EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_); }

    [[nodiscard]] fs::path curl() const { return dir_.path() / "curl"; }

    // Truncating rewrites the control file for each case, with the mode on the first line and the
    // payload after it.
    void control(const std::string& mode, const std::string& payload = "") const {
        std::ofstream out(curl().string() + ".control", std::ios::binary | std::ios::trunc);
        out << mode << "\n" << payload;
    }

    [[nodiscard]] CurlProcessRunner runner(
        std::chrono::milliseconds deadline = testing::kEventWaitLimit) const {
        CurlProcessRunner runner;
        runner.executable = curl();
        runner.deadline = deadline;
        runner.temporaryDirectory = dir_.path();
        return runner;
    }

    // The record's entries: key -> values in order.
    [[nodiscard]] std::multimap<std::string, std::string> record() const {
        std::multimap<std::string, std::string> entries;
        std::ifstream in(curl().string() + ".record");
        std::string line;
        while (std::getline(in, line)) {
            // A line without "=" gives npos, and npos + 1 wraps to 0, so such a line is stored
            // whole, as both its key and its value.
            const auto equals = line.find('=');
            entries.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
        return entries;
    }
    // Equal keys in a multimap keep their insertion order, so values come back in the order the
    // helper wrote them.
    [[nodiscard]] std::vector<std::string> values(const std::string& key) const {
        std::vector<std::string> found;
        const auto entries = record();
        for (auto [it, end] = entries.equal_range(key); it != end; ++it) {
            found.push_back(it->second);
        }
        return found;
    }

    // The fake curl is gone and reaped: no process, no zombie, not our child any more.
    void expectGone() const {
        const auto pids = values("pid");
        ASSERT_EQ(pids.size(), 1u);
        const pid_t pid = std::stoi(pids[0]);
        int status = 0;
        // ECHILD after WNOHANG shows the runner already reaped the child. ESRCH from the null
        // signal shows that no process with that id remains.
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }

    testing::TempDirectory dir_;
    int descriptorsBefore_ = 0;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // Each call saves the value found before it, and the destructor restores in reverse order, so
    // a name set twice ends with its value from before the first set.
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The runner must hand curl only four environment entries, all pointing at a fresh private home.
// It must also leave no blocked signals, no ignored signals apart from the C library's, no extra
// descriptors, and a process group of the child's own, and it must remove the home afterwards.
TEST_F(FakeCurl, RunsWithACleanEnvironmentDefaultSignalsAndOnlyTheStandardDescriptors) {
    control("answer", "198.51.100.4\n");

    // What must not reach curl: our proxy settings and configuration home, a blocked and
    // an ignored signal, and a descriptor without close-on-exec.
    ScopedEnvironment environment;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        environment.set(name, "http://127.0.0.1:9");
    }
    environment.set("NO_PROXY", "*");
    environment.set("CURL_HOME", "/root");
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const auto previousUsr2 = ::signal(SIGUSR2, SIG_IGN);
    // dup clears close-on-exec on the copy, so this descriptor would be inherited by the child
    // unless the runner closes it.
    const int inherited = ::dup(STDIN_FILENO);

    const ProfileNetworkRouteProbe probe(
        [&](const std::vector<std::string>& arguments) { return runner().run(arguments); });
    // The test's changes are undone right after this run and before any ASSERT, so an early return
    // cannot leave the test process with a blocked signal or a stray descriptor.
    const std::string address = probe.probe(httpProxy());

    ::close(inherited);
    ::signal(SIGUSR2, previousUsr2);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    EXPECT_EQ(address, "198.51.100.4");
    EXPECT_EQ(values("arg"), kHttpArguments);
    const auto env = values("env");
    ASSERT_EQ(env.size(), 4u);
    const std::string home = env[0].substr(std::string("HOME=").size());
    // rfind with position 0 matches only at the start, so this checks that the home's name begins
    // with the temporary directory's "morvanta-curl-" prefix.
    EXPECT_EQ(home.rfind((dir_.path() / "morvanta-curl-").string(), 0), 0u) << home;
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=" + home, "CURL_HOME=" + home,
                                             "XDG_CONFIG_HOME=" + home, "PATH=/usr/bin:/bin"}));
    EXPECT_EQ(values("home"), std::vector<std::string>{"700 0"});
    EXPECT_EQ(values("sigblk"), std::vector<std::string>{"0000000000000000"});
    // glibc's spawn leaves its two reserved signals (32 and 33, which no program but the C
    // library itself may use) ignored; every other signal must be back at its default.
    const auto ignored = values("sigign");
    ASSERT_EQ(ignored.size(), 1u);
    // Bit n - 1 of the mask stands for signal n, so bits 31 and 32 are signals 32 and 33.
    constexpr std::uint64_t kReservedByTheCLibrary = (1ULL << 31) | (1ULL << 32);
    EXPECT_EQ(std::stoull(ignored[0], nullptr, 16) & ~kReservedByTheCLibrary, 0u) << ignored[0];
    EXPECT_EQ(values("fd"), std::vector<std::string>{});
    EXPECT_EQ(values("pgid"), values("pid"));  // a process group of its own
    EXPECT_FALSE(fs::exists(home));
    expectGone();
}

// Each of the seven cases must end in the preflight message, with the child reaped and one record
// written.
TEST_F(FakeCurl, FailuresEndInPreflightFailedWithinTheDeadlineAndLeaveNoChild) {
    // Cases that end by themselves get a deadline they never reach. The two that hang must
    // be ended by theirs, which passes only once the fake curl has written its record, so
    // a busy machine that starts it late cannot end it before it says who it is.
    constexpr auto kNever = std::chrono::milliseconds(testing::kEventWaitLimit);
    constexpr auto kHang = std::chrono::milliseconds(1500);
    struct Case {
        const char* mode;
        std::string payload;
        std::chrono::milliseconds deadline;
    };
    const std::vector<Case> cases{
        {"exit 7", "", kNever},                                 // connection refused
        {"exit 28", "203.0.113.7\n", kNever},                   // time-out, even with an answer
        {"crash", "203.0.113.7\n", kNever},                     // killed by a signal
        {"answer", std::string(100, ' ') + "1.2.3.4", kNever},  // too long
        {"flood", "", kNever},                                  // endless answer
        {"hang", "", kHang},                                    // never answers
        {"hang", "203.0.113.7\n", kHang},                       // answers, never exits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.payload);
        control(c.mode, c.payload);
        CurlProcessRunner probe = runner(c.deadline);
        if (c.deadline == kHang) {
            probe.now = testing::clockHeldUntil([record = curl().string() + ".record"] {
                return fs::exists(record);
            });
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)probe.run(kHttpArguments); }),
                  kPreflightFailed);
        // Ended by itself, not by the deadline.
        if (c.deadline == kNever) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, kNever);
        }
        expectGone();
        // Removing the record makes the next case start without one. expectGone then sees a single
        // pid, and the held clock waits for the new record.
        ASSERT_EQ(::unlink((curl().string() + ".record").c_str()), 0);
    }
    // Every private home was removed again.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        // npos from rfind at position 0 means the name does not start with the prefix.
        EXPECT_EQ(entry.path().filename().string().rfind("morvanta-curl-", 0), std::string::npos)
            << entry.path();
    }
}

// A program that cannot be started gives the same preflight message as one that runs and fails.
TEST_F(FakeCurl, MissingProgramIsAPreflightFailure) {
    CurlProcessRunner missing = runner();
    missing.executable = dir_.path() / "no-such-curl";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)missing.run(kHttpArguments); }),
              kPreflightFailed);
}

TEST(SystemCurlTest, RefusedProxyIsAPreflightFailure) {
    if (::access(CurlProcessRunner::defaultExecutable, X_OK) != 0) {
        GTEST_SKIP() << "no " << CurlProcessRunner::defaultExecutable;
    }
    // A bound socket that does not listen refuses connections, and keeps the port ours.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address leaves sin_port at 0, so bind picks a free port, which getsockname then
    // reads back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const ProfileProxyConfiguration refused(ProfileProxyScheme::http, "127.0.0.1",
                                            ntohs(address.sin_port));

    // The default constructor makes this probe run the real curl through the refused port.
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { (void)ProfileNetworkRouteProbe().probe(refused); }),
        kPreflightFailed);
    ::close(fd);
}

}  // namespace
}  // namespace morvanta
