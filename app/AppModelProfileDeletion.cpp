#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/ProfileDeletionOutcome.h"
#include "platform/QuitHold.h"

// Deleting a profile through its sheet, and the file-manager and pasteboard actions on the
// selected profile. The store's delete and the file-manager actions run as background
// jobs; everything else runs on the main thread.

namespace morvanta {
namespace {

// The typed name must be the name itself: case and spaces count, but a character typed
// decomposed equals its composed form (NFC forms compared).
bool confirms(const ProfileDeletionRequest& request) {
    return UnicodeText::canonicallyEqual(request.confirmation, request.profileName);
}

const AppProfile* listed(const std::vector<AppProfile>& profiles, const Uuid& profileID) {
    const auto found = std::ranges::find(profiles, profileID, &AppProfile::id);
    return found == profiles.end() ? nullptr : &*found;
}

// Whether the catalog no longer holds the profile although the delete failed: its tree
// could not be set aside or removed, or the commit itself is not known to be durable
// (the new catalog is in place and the next read no longer lists the profile).
bool catalogDroppedProfile(const std::exception_ptr& failure, const Uuid& profileID) {
    try {
        std::rethrow_exception(failure);
    } catch (const MorvantaCoreError& error) {
        return deletionCommittedDespiteFailure(error) ||
               error == MorvantaCoreError::profileCatalogCommitUncertain(profileID);
    } catch (...) {
        return false;
    }
}

}  // namespace

bool AppModel::canDelete(const AppProfile& profile) const {
    assertMainThread();
    return canEditProfile(profile);
}

void AppModel::beginProfileDeletion(const AppProfile& profile) {
    assertMainThread();
    if (!canDelete(profile)) {
        actionError.set(MorvantaCoreError::profileDeletionBlocked(profile.id).errorDescription());
        return;
    }
    profileDeletionRequest.set(ProfileDeletionRequest{
        .profileID = profile.id,
        .profileName = profile.name,
        .dataPath = ProfilePaths(profile.id, baseDirectory_).root.string(),
        .confirmation = {},
        .deleteData = false,
    });
}

void AppModel::cancelProfileDeletion() {
    assertMainThread();
    profileDeletionRequest.set(std::nullopt);
}

void AppModel::updateProfileDeletionConfirmation(std::string text) {
    assertMainThread();
    if (!profileDeletionRequest()) {
        return;
    }
    profileDeletionRequest.modify([&](std::optional<ProfileDeletionRequest>& request) {
        request->confirmation = std::move(text);
    });
}

void AppModel::updateProfileDeletionDataChoice(bool deleteData) {
    assertMainThread();
    if (!profileDeletionRequest()) {
        return;
    }
    profileDeletionRequest.modify(
        [&](std::optional<ProfileDeletionRequest>& request) { request->deleteData = deleteData; });
}

bool AppModel::canConfirmProfileDeletion() const {
    assertMainThread();
    const std::optional<ProfileDeletionRequest>& request = profileDeletionRequest();
    return request && confirms(*request) && !deletingProfileID();
}

Task<void> AppModel::confirmProfileDeletion() {
    assertMainThread();
    // Silent returns: the sheet's button already follows canConfirmProfileDeletion, and a
    // profile that left the catalog or stopped being editable meanwhile is left alone.
    if (deletingProfileID() || !profileDeletionRequest()) {
        co_return;
    }
    const ProfileDeletionRequest request = *profileDeletionRequest();
    if (!confirms(request)) {
        co_return;
    }
    const AppProfile* record = listed(profiles(), request.profileID);
    if (record == nullptr || !canDelete(*record)) {
        co_return;
    }

    // Launches of the profile are refused from here on (isLaunchBlockedByDeletion).
    deletingProfileID.set(request.profileID);
    auto remove = platform::whileHoldingQuit(
        [repository = services_.repository, profileID = request.profileID, deleteData = request.deleteData] {
            repository->deleteProfile(profileID, deleteData);
        },
        // Only a deletion with the data writes a record; one that keeps it rewrites the catalog.
        platform::QuitHold::take(request.deleteData ? platform::QuitChange::recorded
                                                    : platform::QuitChange::unrecorded));
    std::exception_ptr failure;
    try {
        co_await offload(std::move(remove));
    } catch (...) {
        failure = std::current_exception();
    }
    deletingProfileID.set(std::nullopt);

    if (failure) {
        actionError.set(errorDescription(failure));
        if (!catalogDroppedProfile(failure, request.profileID)) {
            // The sheet stays as typed, so confirming again retries.
            co_return;
        }
    }
    // The catalog no longer holds the profile, though the list shown still does until the
    // reload publishes: it must not be launched from that list.
    rememberDeletedProfile(request.profileID);
    profileDeletionRequest.set(std::nullopt);
    if (selectedProfileID() == request.profileID) {
        selectedProfileID.set(std::nullopt);
    }
    co_await load();
}

void AppModel::revealSelectedProfile() {
    assertMainThread();
    const std::optional<AppProfile> profile = selectedProfile();
    if (!profile) {
        return;
    }
    std::function<void()> show = [actions = services_.actions, paths = ProfilePaths(profile->id, baseDirectory_)] {
        actions->reveal(paths);
    };
    startFileManagerAction(std::move(show));
}

void AppModel::revealSelectedProfileConfiguration() {
    assertMainThread();
    const std::optional<AppProfile> profile = selectedProfile();
    if (!profile) {
        return;
    }
    std::function<void()> show = [actions = services_.actions, record = *profile,
                                  paths = ProfilePaths(profile->id, baseDirectory_)] {
        actions->revealConfiguration(record, paths);
    };
    startFileManagerAction(std::move(show));
}

void AppModel::startFileManagerAction(std::function<void()> show) {
    assertMainThread();
    // Cleared now, not on success: the outcome comes later, when a newer alert of another
    // workflow may be up, and a success must never clear that one.
    actionError.set(std::nullopt);
    startWorkflow(showInFileManager(std::move(show)));
}

Task<void> AppModel::showInFileManager(std::function<void()> show) {
    assertMainThread();
    try {
        co_await offload(std::move(show));
    } catch (...) {
        // The alert was cleared when this began, so one up now is a newer workflow's: a late
        // failure never replaces it and is dropped. With none up it shows.
        if (!actionError()) {
            actionError.set(errorDescription(std::current_exception()));
        }
    }
}

void AppModel::copySelectedProfilePath() {
    assertMainThread();
    const std::optional<AppProfile> profile = selectedProfile();
    if (!profile) {
        return;
    }
    services_.actions->copyPath(ProfilePaths(profile->id, baseDirectory_).root.string());
    actionError.set(std::nullopt);
}

bool AppModel::isLaunchBlockedByDeletion(const Uuid& profileID) const {
    assertMainThread();
    return deletingProfileID() == profileID || deletedListedProfileIDs_.contains(profileID);
}

void AppModel::rememberDeletedProfile(const Uuid& profileID) {
    assertMainThread();
    if (listed(profiles(), profileID) == nullptr) {
        return;
    }
    if (deletedListedProfileIDs_.empty()) {
        // Every publication of the list forgets the profiles it no longer holds; a failed
        // re-read keeps the list, and with it the refusal.
        deletedProfilesWatch_ = observers_.subscribe({}, [this](AppModelField field) {
            if (field != AppModelField::profiles) {
                return;
            }
            std::erase_if(deletedListedProfileIDs_,
                          [&](const Uuid& deleted) { return listed(profiles(), deleted) == nullptr; });
            if (deletedListedProfileIDs_.empty()) {
                deletedProfilesWatch_.reset();
            }
        });
    }
    deletedListedProfileIDs_.insert(profileID);
}

}  // namespace morvanta
