// Figures of the sidecar: traffic observation of a large process tree and the start of a
// sidecar through the guardian.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bench/Figures.h"
#include "core/foundation/LiveProcessIdentity.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/Uuid.h"
#include "core/proxy/VLESSRealityConfiguration.h"
#include "core/sidecar/ProfileTrafficObserver.h"
#include "core/sidecar/XraySidecarSupervisor.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/TestProcess.h"

namespace morvanta::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kHelpers = MORVANTA_TEST_HELPER_DIR;
const fs::path kSocketProgram = kHelpers / "morvanta-test-socket";
const fs::path kGuardian = MORVANTA_GUARDIAN_PROGRAM;
constexpr int kTreeProcesses = 500;
constexpr int kTreeSockets = 1000;
const Uuid kProfile = *Uuid::parse("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
const Uuid kConnection = *Uuid::parse("9A3B5C7D-1E2F-4A6B-8C0D-2E4F6A8B0C1D");
const Uuid kRun = *Uuid::parse("5D7E9F1A-3B4C-4D6E-8F0A-1B2C3D4E5F60");
const std::string kEchoURL = "http://ip-echo.test/";
const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality"
    "&encryption=none&sni=www.example.org&flow=xtls-rprx-vision"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

std::unique_ptr<testing::TestProcess> listener() {
    return std::make_unique<testing::TestProcess>(kSocketProgram,
                                                  std::vector<std::string>{"listen", "127.0.0.1"},
                                                  testing::TestProcess::Options{});
}

int portOf(testing::TestProcess& listening) {
    const std::string line = listening.readLine();
    return std::stoi(line.substr(line.find(' ') + 1));
}

LiveProcessIdentity identityOf(pid_t pid) {
    const auto identity = LiveProcessIdentity::capture(pid);
    if (!identity) {
        throw std::runtime_error("could not identify process " + std::to_string(pid));
    }
    return *identity;
}

// Whether 127.0.0.1:`port` accepts a connection now.
bool acceptsConnection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A run of 500 processes holding 1,000 connections to a server, and two sidecar
// stand-ins: one idle, and one that accepted a connection from the tree's last process
// (the deepest, the last a breadth-first walk meets).
struct ObservedTree {
    std::unique_ptr<testing::TestProcess> server = listener();
    std::unique_ptr<testing::TestProcess> xray = listener();
    int xrayPort = portOf(*xray);
    std::unique_ptr<testing::TestProcess> busyXray = listener();
    int busyXrayPort = portOf(*busyXray);
    std::unique_ptr<testing::TestProcess> run;

    ObservedTree() {
        const int serverPort = portOf(*server);
        run = std::make_unique<testing::TestProcess>(
            kSocketProgram,
            std::vector<std::string>{"tree", "127.0.0.1", std::to_string(serverPort),
                                     std::to_string(kTreeProcesses), std::to_string(kTreeSockets),
                                     std::to_string(busyXrayPort)},
            testing::TestProcess::Options{.ownGroup = true, .adoptDescendants = true});
        if (run->readLine(60s) != "ready" || busyXray->readLine(60s) != "accepted") {
            throw std::runtime_error("the process tree did not connect");
        }
    }
};

std::unique_ptr<ObservedTree> observedTree;

ObservedTree& theObservedTree() {
    if (!observedTree) {
        observedTree = std::make_unique<ObservedTree>();
    }
    return *observedTree;
}

// One observation of the tree through `xray` on `port`, which must answer `expected`.
void observeTree(benchmark::State& state, const testing::TestProcess& xray, int port,
                 bool expected) {
    auto& tree = theObservedTree();
    const ProfileTrafficObservationContext context{
        kRun, identityOf(tree.run->pid()), identityOf(xray.pid()),
        ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", port), kConnection};
    const ProfileTrafficObserver observer;
    for (auto _ : state) {
        if (observer.observe(context) != expected) {
            reportFailure(state, expected ? "the connection through the stand-in was not seen"
                                          : "a connection through the idle stand-in was seen");
            break;
        }
    }
}

// Nothing observed: no connection through the idle stand-in.
void trafficObservation(benchmark::State& state) {
    auto& tree = theObservedTree();
    observeTree(state, *tree.xray, tree.xrayPort, false);
}

// Observed: the connection of the tree's last process through the other stand-in.
void trafficObserved(benchmark::State& state) {
    auto& tree = theObservedTree();
    observeTree(state, *tree.busyXray, tree.busyXrayPort, true);
}

// What a tool that knows no tree does: every descriptor of every process of the machine.
void everyDescriptor(benchmark::State& state) {
    (void)theObservedTree();
    std::size_t sockets = 0;
    for (auto _ : state) {
        sockets = 0;
        DIR* processes = ::opendir("/proc");
        if (processes == nullptr) {
            reportFailure(state, "cannot read /proc");
            break;
        }
        while (const dirent* process = ::readdir(processes)) {
            const std::string_view name = process->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
                continue;
            }
            const std::string directory = "/proc/" + std::string(name) + "/fd";
            DIR* descriptors = ::opendir(directory.c_str());
            if (descriptors == nullptr) {
                continue;  // gone, or not ours to read
            }
            while (const dirent* descriptor = ::readdir(descriptors)) {
                if (descriptor->d_name[0] == '.') continue;
                char target[256];
                const std::string link = directory + "/" + descriptor->d_name;
                const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
                if (length > 7 && std::string_view(target, 7) == "socket:") {
                    ++sockets;
                }
            }
            ::closedir(descriptors);
        }
        ::closedir(processes);
    }
    if (sockets < static_cast<std::size_t>(kTreeSockets)) {
        reportFailure(state, "found " + std::to_string(sockets) + " sockets, fewer than the tree's");
    }
}

// A profile in a temporary base whose sidecar is the stand-in (copied, so the files it
// writes beside itself stay here) started by the real guardian.
struct SidecarSetting {
    testing::TempDirectory temp;
    fs::path xray = temp.path() / "xray";
    ProfilePaths paths{kProfile, temp.path() / "base"};

    SidecarSetting() {
        fs::create_directory(temp.path() / "base");
        fs::permissions(temp.path() / "base", fs::perms::owner_all, fs::perm_options::replace);
        SecureFileSystem::prepareManagedHierarchy(paths);
        fs::copy_file(kHelpers / "morvanta-fake-xray", xray);
    }
};

// Timed: from the start to the moment the preflight's egress probe begins, which is after
// the guardian's READY and the proof that the stand-in listens: the reference, too, ends
// when the stand-in listens. The whole start, the probe's curl run included, is counted as
// `whole_start`. The stop between iterations is not timed.
void sidecarStart(benchmark::State& state) {
    const testing::SignalDispositionScope sigpipe(SIGPIPE, SIG_IGN);
    const SidecarSetting setting;
    const VLESSRealityConfiguration configuration(kLink);
    {
        XraySidecarSupervisor supervisor;
        supervisor.resolveGuardian = [] {
            XraySidecarSupervisor::validateBinary(kGuardian);
            return kGuardian;
        };
        supervisor.resolveBinary = [&setting] {
            XraySidecarSupervisor::validateBinary(setting.xray);
            return setting.xray;
        };
        std::optional<Clock::time_point> probed;
        supervisor.probe = [&probed](std::uint16_t port) {
            if (!probed) {
                probed = Clock::now();
            }
            return XraySidecarSupervisor::curlEgressProbe(port, kEchoURL);
        };
        supervisor.initializeManagedProfile(setting.paths);
        double whole = 0;
        for (auto _ : state) {
            probed.reset();
            const auto started = Clock::now();
            const auto handle = supervisor.start(kProfile, kConnection, configuration, setting.paths);
            const auto ended = Clock::now();
            state.SetIterationTime(std::chrono::duration<double>(*probed - started).count());
            whole += std::chrono::duration<double>(ended - started).count();
            supervisor.stopAndWait(kProfile, handle.generation, setting.paths);
        }
        state.counters["whole_start"] =
            benchmark::Counter(whole, benchmark::Counter::kAvgIterations);
    }
    // Each guardian ends once its input closes and is reaped by its own waiter.
    const auto deadline = Clock::now() + 10s;
    while (!testing::childrenOfThisProcess().empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

// The stand-in alone: given the same configuration on its input, until it accepts a
// connection on its port.
void standInStart(benchmark::State& state) {
    const SidecarSetting setting;
    const VLESSRealityConfiguration configuration(kLink);
    for (auto _ : state) {
        const std::uint16_t port = XraySidecarSupervisor::allocateLoopbackPort();
        const std::string json = configuration.xrayJSON(port);
        const auto started = Clock::now();
        testing::TestProcess xray(setting.xray, {"run", "-config", "stdin:"},
                                  testing::TestProcess::Options{});
        xray.writeLine(json);
        xray.closeInput();
        bool listening = false;
        const auto deadline = started + 10s;
        while (!listening && Clock::now() < deadline) {
            listening = acceptsConnection(port);
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        xray.stop();
        if (!listening) {
            reportFailure(state, "the stand-in did not listen");
            break;
        }
    }
}

}  // namespace

void registerSidecarFigures(const RunPlan& plan) {
    addFigure(plan, "traffic_observation/ours", trafficObservation);
    addFigure(plan, "traffic_observation/proc_fd", everyDescriptor);
    addFigure(plan, "traffic_observed/ours", trafficObserved);
    addFigure(plan, "traffic_observed/proc_fd", everyDescriptor);
    auto* start = addFigure(plan, "sidecar_start/ours", sidecarStart, Timing::manual);
    auto* alone = addFigure(plan, "sidecar_start/stand_in", standInStart, Timing::manual);
    if (!plan.iterations) {
        // Each iteration launches processes; enough for a steady mean.
        start->Iterations(20);
        alone->Iterations(20);
    }
}

void releaseSidecarFixtures() { observedTree.reset(); }

}  // namespace morvanta::bench
