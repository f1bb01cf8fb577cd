#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/AppModel.h"
#include "app/AppUpdateController.h"
#include "app/AppUpdateControlling.h"
#include "app/AppUpdateHTTPClient.h"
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
    // The review launches nothing.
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

// The program's own update controller over empty bundle information, as for a program
// outside a bundle: no feed, so no check runs and nothing is offered, and the view shows
// the state of a build without updates. The HTTPS client is never reached.
class QAUpdateControllerFactory final : public AppUpdateControllerFactory {
public:
    explicit QAUpdateControllerFactory(AppUpdateControllerEnvironment environment)
        : environment_(std::move(environment)) {}

    std::shared_ptr<AppUpdateControlling> makeController(std::shared_ptr<PreferencesStore> preferences) const override {
        return std::make_shared<AppUpdateController>(AppBundleInfo{}, std::make_shared<AppUpdateHTTPClient>(),
                                                     std::move(preferences), environment_);
    }

private:
    AppUpdateControllerEnvironment environment_;
};

}  // namespace morvanta::review
