#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace morvanta {

// Morvanta's fixed bundle identifier: other instances are found by it, never by the
// running program's own Info.plist.
inline constexpr std::string_view kMorvantaBundleIdentifier = "io.github.lumenfold.morvanta";

// Another process that may be Morvanta's primary instance.
struct RunningInstance {
    pid_t processIdentifier = 0;
    bool isTerminated = false;

    bool operator==(const RunningInstance&) const = default;
};

// The running applications with Morvanta's bundle identifier. Blocking (it reads /proc):
// never called on the main thread.
class RunningInstanceFinding {
public:
    RunningInstanceFinding() = default;
    RunningInstanceFinding(const RunningInstanceFinding&) = delete;
    RunningInstanceFinding& operator=(const RunningInstanceFinding&) = delete;
    virtual ~RunningInstanceFinding() = default;

    [[nodiscard]] virtual std::vector<RunningInstance> runningInstances() const = 0;
};

// Brings another instance's window to the front. Blocking: never called on the main
// thread. True only when that very process reports its window active.
class InstanceActivating {
public:
    InstanceActivating() = default;
    InstanceActivating(const InstanceActivating&) = delete;
    InstanceActivating& operator=(const InstanceActivating&) = delete;
    virtual ~InstanceActivating() = default;

    [[nodiscard]] virtual bool activate(const RunningInstance& instance) const = 0;

    // What the instance answered: it came to the front, it refused or failed, or nothing
    // listens for it: not yet (one still starting) or no more (one on its way out, which no
    // longer takes a hand-over). Blocking, as activate().
    enum class Answer { activated, refused, notListeningYet, listeningNoMore };
    [[nodiscard]] virtual Answer ask(const RunningInstance& instance) const {
        return activate(instance) ? Answer::activated : Answer::refused;
    }

    // Whoever listens for a hand-over, asked when the lease's holder was found as no instance:
    // nobody (no socket), a listener that has gone (one that quit or is quitting: its socket
    // file stays), or one that takes
    // connections (an instance that runs but cannot be identified). Blocking, as activate().
    enum class Listener { none, gone, open };
    [[nodiscard]] virtual Listener listener() const { return Listener::none; }
};

// The bundle whose main executable `executable` is: <bundle>/Contents/MacOS/<name>, whose
// Contents/Info.plist names `bundleIdentifier` and <name> as CFBundleExecutable. Absent
// for any other file (a helper program of the same bundle, such as the guardian, in
// particular), or when the Info.plist cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> bundleOfMainExecutable(
    const std::filesystem::path& executable, std::string_view bundleIdentifier);

// The processes of the effective user whose running image is the main executable of a
// bundle with `bundleIdentifier`: the user's Morvanta applications. Given the instance lease's
// file, only those that hold the lease on it: a start that waits for the lease, or one that is
// handing over, is no instance to hand over to. One whose main thread has ended while another
// still runs (a zombie leader: a quit's last write not yet returned) is listed as terminated;
// zombies with no thread left and processes that end during the scan are left out (their image
// can no longer be read). The calling process is listed like any other.
class ProcessInstanceFinder final : public RunningInstanceFinding {
public:
    explicit ProcessInstanceFinder(std::string_view bundleIdentifier = kMorvantaBundleIdentifier,
                                   std::optional<std::filesystem::path> leaseFile = std::nullopt)
        : bundleIdentifier_(bundleIdentifier), leaseFile_(std::move(leaseFile)) {}

    [[nodiscard]] std::vector<RunningInstance> runningInstances() const override;

private:
    std::string_view bundleIdentifier_;
    std::optional<std::filesystem::path> leaseFile_;
};

}  // namespace morvanta
