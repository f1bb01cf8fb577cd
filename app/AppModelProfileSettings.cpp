#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileNameRule.h"
#include "platform/QuitHold.h"

// The settings sheet of a stored profile. A record changes only while its profile is
// stopped and idle: a save checks the live status, then that nothing moved while it
// waited, and keeps the profile from launching until the catalog shows the new record.

namespace morvanta {
namespace {

const AppProfile* listedProfile(const std::vector<AppProfile>& profiles, const Uuid& id) {
    const auto found =
        std::find_if(profiles.begin(), profiles.end(), [&id](const AppProfile& each) { return each.id == id; });
    return found == profiles.end() ? nullptr : &*found;
}

// What a save sends to the store: only the selected route's fields count.
struct SubmittedSettings {
    std::optional<ProfileProxyConfiguration> proxy;
    std::optional<Uuid> connection;
    bool fallback = false;
    std::vector<ProfileEnvironmentVariable> variables;
    std::vector<std::string> arguments;
};

// Whether a reloaded record holds what an uncertain commit sent.
bool holdsSubmission(const AppProfile& record, const ProfileDraft& draft, const SubmittedSettings& sent) {
    return record.name == ProfileNameRule::trimmed(draft.name) && record.color == draft.color &&
           record.proxy == sent.proxy && record.proxyConnectionID == sent.connection &&
           record.allowSystemRouteFallback == sent.fallback && record.environmentVariables == sent.variables &&
           record.launchArguments == sent.arguments;
}

// The sheet closes before the reload, so another profile's save may have taken the guard
// meanwhile: a save lifts it only while it still names the save's own profile.
void releaseSavingGuard(std::optional<Uuid>& guard, const Uuid& profileID) {
    if (guard == profileID) {
        guard.reset();
    }
}

}  // namespace

void AppModel::beginProfileSettings(const AppProfile& profile) {
    assertMainThread();
    profileSettingsDraft.set(ProfileDraft(profile, [this] { return freshIdentifier(); }));
    actionError.set(std::nullopt);
}

void AppModel::cancelProfileSettings() {
    assertMainThread();
    if (isSavingProfileSettings()) {
        return;
    }
    profileSettingsDraft.set(std::nullopt);
}

void AppModel::updateProfileSettingsDraft(const std::function<void(ProfileDraft&)>& mutation) {
    assertMainThread();
    if (isSavingProfileSettings() || !profileSettingsDraft()) {
        return;
    }
    ProfileDraft changed = *profileSettingsDraft();
    mutation(changed);
    profileSettingsDraft.set(std::move(changed));
}

void AppModel::importProfileSettingsEnvironment(const std::filesystem::path& path) {
    assertMainThread();
    if (isSavingProfileSettings() || !profileSettingsDraft()) {
        return;
    }
    std::vector<ProfileEnvironmentVariable> variables;
    try {
        variables = ProfileEnvironment::importFile(path);
    } catch (...) {
        actionError.set(errorDescription(std::current_exception()));
        return;
    }
    if (isSavingProfileSettings() || !profileSettingsDraft()) {
        return;
    }
    // The file replaces every row, the hidden stored values too.
    ProfileDraft changed = *profileSettingsDraft();
    changed.environmentVariables.clear();
    for (ProfileEnvironmentVariable& variable : variables) {
        changed.environmentVariables.push_back(
            {freshIdentifier(), std::move(variable.name), std::move(variable.value), std::nullopt});
    }
    profileSettingsDraft.set(std::move(changed));
}

bool AppModel::canEditProfile(const AppProfile& profile) const {
    assertMainThread();
    if (lifecycleTokens_.contains(profile.id)) {
        return false;
    }
    const ProfileLifecycleViewState state = lifecycleState(profile);
    if (state.kind() == ProfileLifecycleViewState::Case::stopped) {
        return true;
    }
    // A launch that failed with nothing running is as stopped as that: a launch retry is
    // offered only once the profile was found stopped, and a failure with neither retry nor
    // run is a launch that never reached the application. The user must be able to change
    // the route that made it fail.
    const ProfileLifecycleFailure* failure = state.failure();
    return failure != nullptr && !failure->run &&
           (failure->retry == ProfileLifecycleRetry::launch || !failure->retry);
}

const AppProfile* AppModel::profileSettingsProfile() const {
    assertMainThread();
    const std::optional<ProfileDraft>& open = profileSettingsDraft();
    return open ? listedProfile(profiles(), open->id) : nullptr;
}

bool AppModel::canEditProfileSettings() const {
    const AppProfile* record = profileSettingsProfile();
    return record != nullptr && canEditProfile(*record);
}

bool AppModel::canSaveProfileSettings() const {
    return canEditProfileSettings() && profileSettingsDraft()->isProfileSettingsValid();
}

Task<bool> AppModel::freshProfileStatusIsStopped(Uuid profileID) {
    assertMainThread();
    if (lifecycleTokens_.contains(profileID)) {
        co_return false;
    }
    // The published state may lag the supervisor; only the live status counts here.
    auto query = [lifecycle = services_.lifecycle, profileID, paths = ProfilePaths(profileID, baseDirectory_)] {
        try {
            const std::optional<ProcessSnapshot> run = lifecycle->status(profileID, paths);
            return !run || run->state == ProcessRunState::stoppedConfirmed;
        } catch (...) {
            return false;
        }
    };
    const bool stopped = co_await offload(std::move(query));
    co_return stopped;
}

Task<> AppModel::saveProfileSettings(CancellationToken cancellation) {
    assertMainThread();
    if (isSavingProfileSettings() || !profileSettingsDraft()) {
        co_return;
    }
    const ProfileDraft captured = *profileSettingsDraft();
    const AppProfile* listed = listedProfile(profiles(), captured.id);
    if (listed == nullptr) {
        co_return;
    }
    const AppProfile record = *listed;
    // The sheet already shows why and keeps its button disabled.
    if (!canEditProfile(record) || !captured.isProfileSettingsValid()) {
        co_return;
    }
    SubmittedSettings sent;
    try {
        sent.proxy = captured.validatedProxy();
        sent.variables = captured.validatedEnvironmentVariables();
        sent.arguments = captured.validatedLaunchArguments();
    } catch (...) {
        actionError.set(errorDescription(std::current_exception()));
        co_return;
    }
    if (captured.networkRoute == ProfileDraft::NetworkRoute::vless) {
        sent.connection = captured.proxyConnectionID;
        sent.fallback = captured.allowSystemRouteFallback;
    }
    const Uuid profileID = captured.id;
    isSavingProfileSettings.set(true);
    savingProfileID_ = profileID;
    // From the user's Save on: a quit while the status is read still lets the write happen.
    // The catalog is written whole and renamed into place: no record.
    platform::QuitHold saving = platform::QuitHold::take(platform::QuitChange::unrecorded);

    const bool stopped = co_await freshProfileStatusIsStopped(profileID);
    if (!stopped) {
        isSavingProfileSettings.set(false);
        actionError.set(std::string(MorvantaCoreError::profileUpdateBlocked(profileID).what()));
        releaseSavingGuard(savingProfileID_, profileID);
        co_return;
    }
    // Anything that moved while the status was read ends the save without a word; the
    // sheet keeps whatever draft it now shows.
    const AppProfile* current = listedProfile(profiles(), profileID);
    if (cancellation.isCancelled() || profileSettingsDraft() != captured || !canEditProfile(record) ||
        current == nullptr || !(*current == record)) {
        isSavingProfileSettings.set(false);
        releaseSavingGuard(savingProfileID_, profileID);
        co_return;
    }

    auto update = platform::whileHoldingQuit(
        [repository = services_.repository, captured, sent]() -> std::exception_ptr {
            try {
                (void)repository->update(captured.id, captured.name, captured.color, sent.proxy, sent.connection,
                                         sent.fallback, sent.variables, sent.arguments);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        std::move(saving));
    const std::exception_ptr failure = co_await offload(std::move(update));

    if (!failure) {
        profileSettingsDraft.set(std::nullopt);
        isSavingProfileSettings.set(false);
        co_await load();
        releaseSavingGuard(savingProfileID_, profileID);
        co_return;
    }
    bool uncertain = false;
    try {
        std::rethrow_exception(failure);
    } catch (const MorvantaCoreError& error) {
        uncertain = error == MorvantaCoreError::profileCatalogCommitUncertain(profileID);
    } catch (...) {
    }
    if (uncertain) {
        // The sheet stays open and saving until the reload tells what was kept.
        co_await load();
        const AppProfile* reloaded = listedProfile(profiles(), profileID);
        if (reloaded != nullptr && holdsSubmission(*reloaded, captured, sent)) {
            profileSettingsDraft.set(std::nullopt);
        } else {
            actionError.set(errorDescription(failure));
        }
        isSavingProfileSettings.set(false);
    } else {
        isSavingProfileSettings.set(false);
        actionError.set(errorDescription(failure));
    }
    releaseSavingGuard(savingProfileID_, profileID);
}

}  // namespace morvanta
