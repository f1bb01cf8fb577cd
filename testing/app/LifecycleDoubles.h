/*
 * Each lifecycle operation draws its answer from its own FIFO queue. Plain and VLESS launches
 * share one queue. Every call, answered or not, is appended in call order to a single log of Call
 * rows. Launches also keep a full record of their arguments, and a test hook runs inside each
 * launch. launchedPlan draws on none of the queues: it answers from a per-profile map filled by
 * rememberLaunchedPlan.
 */
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ProfileLifecycleServicing.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta::testing {

// A lifecycle service whose launch, stop, confirm, recover and status calls answer what
// the test queued, in order, and record what they were asked. A call with nothing queued,
// and every observation, fails the test loudly.
class ScriptedLifecycleService final : public ProfileLifecycleServicing {
public:
    // Everything a launch of either kind was given; a plain launch has no connection.
    struct Launch {
        Uuid profileID;
        CodexInstallation installation;
        // The root of the ProfilePaths the launch was given.
        std::filesystem::path profileDirectory;
        // Set only for a plain launch; a VLESS launch records no proxy and does not keep its
        // VLESSRealityConfiguration at all.
        std::optional<ProfileProxyConfiguration> proxy;
        std::optional<Uuid> connectionID;
        std::vector<ProfileEnvironmentVariable> environmentVariables;
        std::vector<std::string> launchArguments;
        ManagedEnvironment managedEnvironment;
    };
    // One row of the shared log. runID is set only for confirm and timeoutSeconds only for stop.
    // Defaulted equality lets a test compare the whole log with an expected list.
    struct Call {
        std::string operation;
        Uuid profileID;
        std::optional<Uuid> runID;
        std::optional<double> timeoutSeconds;
        std::filesystem::path profileDirectory;
        bool operator==(const Call&) const = default;
    };
    using SnapshotOutcome = std::variant<ProcessSnapshot, MorvantaCoreError>;
    using StatusOutcome = std::variant<std::optional<ProcessSnapshot>, MorvantaCoreError>;
    using RecoverOutcome = std::optional<MorvantaCoreError>;

    // Observation is never scripted here, so every observe call throws.
    ProfileLifecycleViewState observe(const AppProfile&, const ProfilePaths&) override { unexpected("observe"); }
    // A queued empty optional is a valid "no run" answer; an empty queue is the test fault.
    std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) override {
        StatusOutcome outcome = take(statuses_, {"status", profileID, std::nullopt, std::nullopt, paths.root});
        if (auto* error = std::get_if<MorvantaCoreError>(&outcome)) {
            throw *error;
        }
        return std::get<std::optional<ProcessSnapshot>>(std::move(outcome));
    }
    ProcessSnapshot launchWithManagedEnvironment(const Uuid& profileID, const CodexInstallation& installation,
                                                 const ProfilePaths& paths,
                                                 const std::optional<ProfileProxyConfiguration>& proxy,
                                                 const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                                 const std::vector<std::string>& launchArguments,
                                                 const ManagedEnvironment& managedEnvironment) override {
        return launch("launch", {profileID, installation, paths.root, proxy, std::nullopt, environmentVariables,
                                 launchArguments, managedEnvironment});
    }
    ProcessSnapshot launchVLESSWithManagedEnvironment(const Uuid& profileID, const CodexInstallation& installation,
                                                      const ProfilePaths& paths, const Uuid& connectionID,
                                                      const VLESSRealityConfiguration&,
                                                      const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                                      const std::vector<std::string>& launchArguments,
                                                      const ManagedEnvironment& managedEnvironment) override {
        return launch("VLESS launch", {profileID, installation, paths.root, std::nullopt, connectionID,
                                       environmentVariables, launchArguments, managedEnvironment});
    }
    // The timeout is recorded in the Call row, so a test can check the value the model passed.
    ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) override {
        return answer(take(stops_, {"stop", profileID, std::nullopt, timeoutSeconds, paths.root}));
    }
    ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID, const ProfilePaths& paths) override {
        return answer(take(confirms_, {"confirm", profileID, runID, std::nullopt, paths.root}));
    }
    void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) override {
        // A queued nullopt lets recovery succeed, while a queued error is thrown. With nothing
        // queued, take still throws logic_error.
        if (RecoverOutcome failure = take(recoveries_, {"recover", profileID, std::nullopt, std::nullopt, paths.root})) {
            throw *failure;
        }
    }

    // The plan of a run of a profile: the last one given to rememberLaunchedPlan, for its
    // run only.
    std::optional<ProcessLaunchPlan> launchedPlan(const Uuid& profileID, const Uuid& runID) override {
        // Only one plan is kept per profile, and it matches only its own run. Example:
        // rememberLaunchedPlan(p, r1, A) then (p, r2, B) makes launchedPlan(p, r1) return nullopt.
        const std::lock_guard lock(mutex_);
        const auto found = launchedPlans_.find(profileID);
        if (found == launchedPlans_.end() || found->second.first != runID) {
            return std::nullopt;
        }
        return found->second.second;
    }
    void rememberLaunchedPlan(const Uuid& profileID, const Uuid& runID, ProcessLaunchPlan plan) {
        const std::lock_guard lock(mutex_);
        launchedPlans_.insert_or_assign(profileID, std::pair(runID, std::move(plan)));
    }

    // Answers the next launch of either kind.
    void queueLaunch(SnapshotOutcome outcome) { push(launches_, std::move(outcome)); }
    // Outcomes are consumed oldest first by the matching operation.
    void queueStop(SnapshotOutcome outcome) { push(stops_, std::move(outcome)); }
    void queueConfirm(SnapshotOutcome outcome) { push(confirms_, std::move(outcome)); }
    void queueStatus(StatusOutcome outcome) { push(statuses_, std::move(outcome)); }
    void queueRecover(RecoverOutcome outcome) { push(recoveries_, std::move(outcome)); }
    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] std::vector<Launch> launches() const {
        const std::lock_guard lock(mutex_);
        return launchRecords_;
    }
    // Runs inside each launch, before it answers, on the calling thread: a test's look at
    // the world while the service works (a socket, a cancellation).
    std::function<void(const Launch&)> duringLaunch;

private:
    [[noreturn]] static void unexpected(const char* operation) {
        throw std::logic_error(std::string("unexpected lifecycle ") + operation + " in this test");
    }
    // The record is stored under the lock, and the lock is released before the hook runs. The hook
    // can therefore call launches(), calls() or a queue method without deadlocking on the
    // non-recursive mutex. The Call row is logged only after the hook. If the hook throws, no row
    // is logged and no answer is consumed.
    ProcessSnapshot launch(const char* operation, Launch launch) {
        {
            const std::lock_guard lock(mutex_);
            launchRecords_.push_back(launch);
        }
        if (duringLaunch) {
            duringLaunch(launch);
        }
        return answer(take(launches_, {operation, launch.profileID, std::nullopt, std::nullopt,
                                       launch.profileDirectory}));
    }
    // An error outcome is thrown as the operation's failure; otherwise the snapshot is moved out.
    static ProcessSnapshot answer(SnapshotOutcome outcome) {
        if (auto* error = std::get_if<MorvantaCoreError>(&outcome)) {
            throw *error;
        }
        return std::get<ProcessSnapshot>(std::move(outcome));
    }
    template <typename T>
    void push(std::deque<T>& queue, T outcome) {
        const std::lock_guard lock(mutex_);
        queue.push_back(std::move(outcome));
    }
    template <typename T>
    T take(std::deque<T>& queue, Call call) {
        const std::lock_guard lock(mutex_);
        // The operation is copied because call is moved into the log before the error message
        // needs it.
        const std::string operation = call.operation;
        // The row is logged before the queue is checked, so a call with nothing queued still shows
        // in calls().
        calls_.push_back(std::move(call));
        if (queue.empty()) {
            throw std::logic_error("no " + operation + " answer queued");
        }
        T outcome = std::move(queue.front());
        queue.pop_front();
        return outcome;
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<Launch> launchRecords_;
    std::deque<SnapshotOutcome> launches_;
    std::deque<SnapshotOutcome> stops_;
    std::deque<SnapshotOutcome> confirms_;
    std::deque<StatusOutcome> statuses_;
    std::deque<RecoverOutcome> recoveries_;
    std::map<Uuid, std::pair<Uuid, ProcessLaunchPlan>> launchedPlans_;
};

}  // namespace morvanta::testing
