/*
 * Three test doubles that a catalog load reads, each scripted per call or per key before the load
 * and inspected afterwards. The profile store pops one queued answer per read. The inspector
 * builds an installation per location unless a failure was set for it. The lifecycle double looks
 * up per-profile maps for observe and status. Every public method of each class takes that
 * object's own mutex, so the test thread can script and read while other threads call in. A
 * double's scripts must be set before the call that reads them.
 */
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ProfileLifecycleServicing.h"
#include "core/adapters/ApplicationBundleInspection.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileStoring.h"

// Stand-ins for what a catalog load reads: the catalog store, a bundle inspector and the
// lifecycle service's observation. Each answers what the test scripted and records what it
// was asked; anything else it was not built for fails the test loudly.

namespace morvanta::testing {

// Catalog reads answer the queued snapshots and failures in order; a read beyond the queue
// is a test fault.
class ScriptedProfileStore final : public ProfileStoring {
public:
    // The base is only handed back by baseDirectory; nothing else reads it.
    explicit ScriptedProfileStore(std::filesystem::path base) : base_(std::move(base)) {}

    const std::filesystem::path& baseDirectory() const override { return base_; }
    // Being const but consuming the queue is why the queue and counter are mutable. An outcome is
    // popped and counted before a failure is thrown, so failed reads count too. Example: queue(A)
    // then queueFailure(E): the first read returns A (loads 1), the second throws E (loads 2), and
    // a third throws logic_error with loads still 2.
    ProfileCatalogSnapshot load() const override {
        const std::lock_guard lock(mutex_);
        if (outcomes_.empty()) {
            throw std::logic_error("unexpected catalog read");
        }
        Outcome outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        ++loads_;
        if (auto* failure = std::get_if<MorvantaCoreError>(&outcome)) {
            throw *failure;
        }
        return std::get<ProfileCatalogSnapshot>(std::move(outcome));
    }
    using ProfileStoring::create;
    // Any write through this store throws logic_error, so a test that reaches a write fails.
    AppProfile create(const Uuid&, std::string_view, ProfileColorToken, const CodexInstallation&,
                      const std::optional<ProfileProxyConfiguration>&, const std::optional<Uuid>&, bool,
                      const std::vector<ProfileEnvironmentVariable>&,
                      const std::vector<std::string>&) const override {
        throw std::logic_error("not in this test");
    }
    AppProfile update(const Uuid&, std::string_view, ProfileColorToken,
                      const std::optional<ProfileProxyConfiguration>&, const std::optional<Uuid>&, bool,
                      const std::vector<ProfileEnvironmentVariable>&,
                      const std::vector<std::string>&) const override {
        throw std::logic_error("not in this test");
    }
    void deleteProfile(const Uuid&, bool) const override { throw std::logic_error("not in this test"); }

    // Snapshots and failures share one queue, so the order of queue and queueFailure calls is the
    // order of answers.
    void queue(ProfileCatalogSnapshot snapshot) {
        const std::lock_guard lock(mutex_);
        outcomes_.emplace_back(std::move(snapshot));
    }
    void queueFailure(MorvantaCoreError error) {
        const std::lock_guard lock(mutex_);
        outcomes_.emplace_back(std::move(error));
    }
    [[nodiscard]] std::size_t loads() const {
        const std::lock_guard lock(mutex_);
        return loads_;
    }

private:
    using Outcome = std::variant<ProfileCatalogSnapshot, MorvantaCoreError>;
    std::filesystem::path base_;
    mutable std::mutex mutex_;
    mutable std::deque<Outcome> outcomes_;
    mutable std::size_t loads_ = 0;
};

// Answers every location with an installation of its own (the location, the display name
// and the status set for it, and a build text counting the inspections), or throws the
// failure set for the location as written. Records each location as it was given.
class RecordingInspector final : public CodexInspecting {
public:
    // Every fabricated installation carries this one display name, whatever the location.
    explicit RecordingInspector(std::string displayName = "App") : displayName_(std::move(displayName)) {}

    // Locations are matched by path.string(), so "/a/App.app" and "/a/App.app/" are different
    // keys.
    CodexInstallation inspect(const std::filesystem::path& url) const override {
        const std::lock_guard lock(mutex_);
        // The request is recorded before the failure check, so a failing location still appears in
        // requests() and still advances the build count.
        requests_.push_back(url.string());
        if (const auto failure = failures_.find(url.string()); failure != failures_.end()) {
            throw failure->second;
        }
        CodexInstallation installation;
        installation.bundleURL = url;
        installation.displayName = displayName_;
        // The build text is the count of all requests so far, failed ones included. Example:
        // inspect a, a failing b, then c gives "1" for a and "3" for c.
        installation.buildVersion = std::to_string(requests_.size());
        // Without a scripted status, compatibilityStatus keeps CodexInstallation's default.
        if (const auto status = statuses_.find(url.string()); status != statuses_.end()) {
            installation.compatibilityStatus = status->second;
        }
        return installation;
    }

    // A later fail for the same location replaces the earlier error. Failures are checked first,
    // so they win over a status set for the same location.
    void fail(const std::string& location, MorvantaCoreError error) {
        const std::lock_guard lock(mutex_);
        failures_.insert_or_assign(location, std::move(error));
    }
    void setStatus(const std::string& location, CodexCompatibilityStatus status) {
        const std::lock_guard lock(mutex_);
        statuses_.insert_or_assign(location, status);
    }
    [[nodiscard]] std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string displayName_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> requests_;
    // Unlike the request log, these maps are not mutable: only the non-const setters write them.
    std::map<std::string, MorvantaCoreError> failures_;
    std::map<std::string, CodexCompatibilityStatus> statuses_;
};

// observe answers the state or failure scripted for the profile (stopped when none is),
// and records the profiles and paths it was asked about. status answers the run or failure
// scripted for the profile and records the request; an unscripted status, and every other
// operation, is a test fault.
class ObservingLifecycleService final : public ProfileLifecycleServicing {
public:
    struct Observation {
        Uuid profileID;
        ProfilePaths paths;
    };

    // The observation is recorded before any scripted failure is thrown, so failing profiles
    // appear in observations() too.
    ProfileLifecycleViewState observe(const AppProfile& profile, const ProfilePaths& paths) override {
        const std::lock_guard lock(mutex_);
        observations_.push_back({profile.id, paths});
        if (const auto failure = failures_.find(profile.id); failure != failures_.end()) {
            throw failure->second;
        }
        if (const auto state = states_.find(profile.id); state != states_.end()) {
            return state->second;
        }
        return ProfileLifecycleViewState::stopped();
    }
    // A scripted empty optional returns "no run"; only a profile with nothing scripted reaches the
    // throw below.
    std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) override {
        const std::lock_guard lock(mutex_);
        statusRequests_.push_back({profileID, paths});
        if (const auto failure = statusFailures_.find(profileID); failure != statusFailures_.end()) {
            throw failure->second;
        }
        if (const auto run = runs_.find(profileID); run != runs_.end()) {
            return run->second;
        }
        // unexpected is [[noreturn]], so this path needs no return value.
        unexpected("status");
    }
    ProcessSnapshot launchWithManagedEnvironment(const Uuid&, const CodexInstallation&, const ProfilePaths&,
                                                 const std::optional<ProfileProxyConfiguration>&,
                                                 const std::vector<ProfileEnvironmentVariable>&,
                                                 const std::vector<std::string>&,
                                                 const ManagedEnvironment&) override {
        unexpected("launch");
    }
    ProcessSnapshot launchVLESSWithManagedEnvironment(const Uuid&, const CodexInstallation&, const ProfilePaths&,
                                                      const Uuid&, const VLESSRealityConfiguration&,
                                                      const std::vector<ProfileEnvironmentVariable>&,
                                                      const std::vector<std::string>&,
                                                      const ManagedEnvironment&) override {
        unexpected("VLESS launch");
    }
    ProcessSnapshot stop(const Uuid&, const ProfilePaths&, double) override { unexpected("stop"); }
    ProcessSnapshot confirmCompletion(const Uuid&, const Uuid&, const ProfilePaths&) override {
        unexpected("confirm");
    }
    void recoverStaleLease(const Uuid&, const ProfilePaths&) override { unexpected("recover"); }
    std::optional<ProcessLaunchPlan> launchedPlan(const Uuid&, const Uuid&) override {
        unexpected("launched plan");
    }

    // answer and fail each erase the other's entry, so the later call wins. Example: fail(p, E)
    // then answer(p, S) makes observe return S.
    void answer(const Uuid& profileID, ProfileLifecycleViewState state) {
        const std::lock_guard lock(mutex_);
        failures_.erase(profileID);
        states_.insert_or_assign(profileID, std::move(state));
    }
    void fail(const Uuid& profileID, MorvantaCoreError error) {
        const std::lock_guard lock(mutex_);
        states_.erase(profileID);
        failures_.insert_or_assign(profileID, std::move(error));
    }
    // What status answers for the profile: a run, or none when it has none.
    void answerStatus(const Uuid& profileID, std::optional<ProcessSnapshot> run) {
        const std::lock_guard lock(mutex_);
        statusFailures_.erase(profileID);
        runs_.insert_or_assign(profileID, std::move(run));
    }
    // Erasing the scripted run makes this failure the only answer for the profile.
    void failStatus(const Uuid& profileID, MorvantaCoreError error) {
        const std::lock_guard lock(mutex_);
        runs_.erase(profileID);
        statusFailures_.insert_or_assign(profileID, std::move(error));
    }
    // The log is returned by value, so the caller's copy is unaffected by later calls.
    [[nodiscard]] std::vector<Observation> statusRequests() const {
        const std::lock_guard lock(mutex_);
        return statusRequests_;
    }
    [[nodiscard]] std::vector<Observation> observations() const {
        const std::lock_guard lock(mutex_);
        return observations_;
    }

private:
    // Both kinds of test fault here throw std::logic_error: an unscripted status, and any
    // operation this double does not serve.
    [[noreturn]] static void unexpected(const char* operation) {
        throw std::logic_error(std::string("unexpected lifecycle ") + operation + " in this test");
    }

    // The mutex is mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Observation> observations_;
    std::map<Uuid, ProfileLifecycleViewState> states_;
    std::map<Uuid, MorvantaCoreError> failures_;
    std::vector<Observation> statusRequests_;
    std::map<Uuid, std::optional<ProcessSnapshot>> runs_;
    std::map<Uuid, MorvantaCoreError> statusFailures_;
};

}  // namespace morvanta::testing
