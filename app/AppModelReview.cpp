#include "app/AppModel.h"

// The review hooks: a review composition pins states with them right after building the
// model. Only the catalog load and the status refresh read the pins back.

namespace morvanta {

void AppModel::configureQACommitUncertain(const Uuid& draftID) {
    assertMainThread();
    // No guard: an open wizard is replaced; actionError and creationToken stay.
    draft.set(ProfileDraft::forNewProfile(draftID));
    creationState.set(
        ProfileCreationState::uncertain("Profile is visible, but catalog durability is unconfirmed."));
}

void AppModel::configureQALifecycleState(const Uuid& profileID, const ProfileLifecycleViewState& state) {
    assertMainThread();
    qaLifecycleOverrides_.insert_or_assign(profileID, state);
    profileLifecycleStates.modify([&](auto& states) { states.insert_or_assign(profileID, state); });
}

void AppModel::configureQADiagnostics(const Uuid& profileID, const ProfileDiagnosticsReport& report) {
    assertMainThread();
    qaDiagnosticsOverrides_.insert_or_assign(profileID, report);
    profileDiagnostics.modify([&](auto& reports) { reports.insert_or_assign(profileID, report); });
}

void AppModel::configureQAProxyConnectionTestResult(const Uuid& connectionID, std::string result) {
    assertMainThread();
    proxyConnectionTestResults.modify(
        [&](auto& results) { results.insert_or_assign(connectionID, std::move(result)); });
}

}  // namespace morvanta
