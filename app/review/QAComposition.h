#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/AppModel.h"
#include "app/AppUpdateController.h"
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

// The build's own bundle information (its Contents/Info.plist): the version and build
// only, never a feed the build may name, so the review never reaches the network.
[[nodiscard]] AppBundleInfo qaBundleInfo();

// The release the update-offer state offers to a program of `info`'s version and build: the
// next version and build, published an hour before `now`, offered for a week.
[[nodiscard]] AppUpdateRelease qaRelease(const AppBundleInfo& info, std::chrono::system_clock::time_point now);

// The program's own update controller over the bundle information given. In every state but
// update-offer it has no feed: no check runs and nothing is offered. In update-offer it gets
// a feed of its own: a key pair made here and never kept, the release above signed with it
// and kept as the last good envelope (so the offer shows at once), and a client that answers
// a check with that same envelope. The offer passes the program's own verification.
class QAUpdateControllerFactory final : public AppUpdateControllerFactory {
public:
    QAUpdateControllerFactory(MorvantaQAState state, AppUpdateControllerEnvironment environment,
                              AppBundleInfo info = qaBundleInfo());

    std::shared_ptr<AppUpdateControlling> makeController(std::shared_ptr<PreferencesStore> preferences) const override;

private:
    MorvantaQAState state_;
    AppUpdateControllerEnvironment environment_;
    AppBundleInfo info_;
};

}  // namespace morvanta::review
