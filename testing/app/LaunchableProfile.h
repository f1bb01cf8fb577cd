#pragma once

#include "app/AppModel.h"
#include "testing/app/AppModelAccess.h"

namespace morvanta::testing {

// Publishes everything a launch of `profile` needs in `model`: a verified installation,
// passed diagnostics and the stopped state (the profile must be listed already).
inline void makeLaunchable(AppModel& model, const AppProfile& profile) {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/App.app";
    AppModelAccess::publish(model.profileInstallationStates,
                            AppModel::Map<InstallationViewState>{{profile.id, InstallationViewState::available(installation)}});
    AppModelAccess::publish(model.profileDiagnostics,
                            AppModel::Map<ProfileDiagnosticsReport>{
                                {profile.id, ProfileDiagnosticsReport{profile.id, {{"profileDirectories", DiagnosticStatus::pass, "", ""}}}}});
    AppModelAccess::publish(model.profileLifecycleStates,
                            AppModel::Map<ProfileLifecycleViewState>{{profile.id, ProfileLifecycleViewState::stopped()}});
}

}  // namespace morvanta::testing
