#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/AppModel.h"
#include "app/AppUpdateControlling.h"
#include "app/CodexUpdateOpening.h"
#include "app/review/MorvantaQAState.h"
#include "core/usage/KeychainCredentialStores.h"

// The fixed data and fakes of the review composition. Tests reach them here; the
// composition itself is AppModel::qa.

namespace morvanta::review {

inline const Uuid kQAProfileID = *Uuid::parse("11111111-1111-1111-1111-111111111111");
inline const Uuid kQARunID = *Uuid::parse("22222222-2222-2222-2222-222222222222");
inline const Uuid kQADraftID = *Uuid::parse("33333333-3333-3333-3333-333333333333");

// The Codex installation at its default location, with this status: the verified build's
// versions when verified, "99.0-preview" (9999) otherwise.
[[nodiscard]] CodexInstallation qaInstallation(CodexCompatibilityStatus compatibility);
// "Work", Codex, the system route, created one second after 1970.
[[nodiscard]] AppProfile qaProfile();
// The lifecycle state a state pins for the QA profile; none for the first six states.
[[nodiscard]] std::optional<ProfileLifecycleViewState> qaLifecycleState(MorvantaQAState state, const Uuid& profileID,
                                                                        const std::filesystem::path& baseDirectory);

// Fails every launch, stop, confirmation and recovery; observes every profile as stopped.
class QALifecycleService final : public ProfileLifecycleServicing {
public:
    ProfileLifecycleViewState observe(const AppProfile& profile, const ProfilePaths& paths) override;
    std::optional<ProcessSnapshot> status(const Uuid& profileID, const ProfilePaths& paths) override;
    ProcessSnapshot launchWithManagedEnvironment(const Uuid& profileID, const CodexInstallation& installation,
                                                 const ProfilePaths& paths,
                                                 const std::optional<ProfileProxyConfiguration>& proxy,
                                                 const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                                 const std::vector<std::string>& launchArguments,
                                                 const ManagedEnvironment& managedEnvironment) override;
    ProcessSnapshot launchVLESSWithManagedEnvironment(const Uuid& profileID, const CodexInstallation& installation,
                                                      const ProfilePaths& paths, const Uuid& connectionID,
                                                      const VLESSRealityConfiguration& configuration,
                                                      const std::vector<ProfileEnvironmentVariable>& environmentVariables,
                                                      const std::vector<std::string>& launchArguments,
                                                      const ManagedEnvironment& managedEnvironment) override;
    ProcessSnapshot stop(const Uuid& profileID, const ProfilePaths& paths, double timeoutSeconds) override;
    ProcessSnapshot confirmCompletion(const Uuid& profileID, const Uuid& runID, const ProfilePaths& paths) override;
    void recoverStaleLease(const Uuid& profileID, const ProfilePaths& paths) override;
    // It launches nothing.
    std::optional<ProcessLaunchPlan> launchedPlan(const Uuid&, const Uuid&) override { return std::nullopt; }
};

// Yields one usage snapshot at once, whatever it is given, and then nothing until stopped.
class QAUsageClient final : public CodexUsageStreaming {
public:
    explicit QAUsageClient(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
    std::unique_ptr<CodexUsageEventStream> events(CodexUsageSource source) const override;

private:
    std::shared_ptr<const Clock> clock_;
};

// The review's YouTrack token store: in memory, never the user's keyring.
class QACredentialStore final : public YouTrackCredentialStoring {
public:
    YouTrackCredentialStatus status() override;
    std::string readToken() override;
    void storeToken(std::string_view token) override;
    void deleteToken() override;

private:
    std::mutex mutex_;
    std::optional<std::string> token_;
};

// Records the bundles the Codex updater was asked to open; opens nothing.
class QACodexUpdateOpener final : public CodexUpdateOpening {
public:
    void openOfficialUpdaterEntry(const std::filesystem::path& bundle) override;
    [[nodiscard]] std::vector<std::filesystem::path> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> opened_;
};

// The update controller of a build without an update feed: checks cannot run, nothing is
// offered. The review composes it until the program's own controller can be composed here.
class QAUpdateController final : public AppUpdateControlling {
public:
    Subscription subscribe(Observer willChange, Observer didChange = {}) override {
        return fields_.observers.subscribe(std::move(willChange), std::move(didChange));
    }
    const std::optional<AppUpdateRelease>& release() const override { return fields_.release(); }
    std::optional<std::chrono::system_clock::time_point> lastChecked() const override { return fields_.lastChecked(); }
    bool isChecking() const override { return fields_.isChecking(); }
    const std::string& status() const override { return fields_.status(); }
    bool bannerVisible() const override { return fields_.bannerVisible(); }
    const std::string& currentVersion() const override { return version_; }
    std::optional<std::uint64_t> currentBuild() const override { return std::nullopt; }
    const std::optional<AppUpdateConfiguration>& configuration() const override { return configuration_; }
    bool canCheck() const override { return false; }
    void check() override {}
    void monitor(CancellationToken) override {}
    void deferUpdate() override {}
    void openDownload() override {}

private:
    AppUpdatePublishedFields fields_;
    std::string version_ = "Unknown";
    std::optional<AppUpdateConfiguration> configuration_;
};

class QAUpdateControllerFactory final : public AppUpdateControllerFactory {
public:
    std::shared_ptr<AppUpdateControlling> makeController(std::shared_ptr<PreferencesStore>) const override {
        return std::make_shared<QAUpdateController>();
    }
};

}  // namespace morvanta::review
