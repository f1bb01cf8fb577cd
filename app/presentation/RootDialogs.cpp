/*
 * Decides which main-window sheets and alerts are up by reading the model's optional fields,
 * builds what each one shows, and turns a user's close or button press into model calls.
 * sheetIdentity and isUp are the only tests of whether a sheet or alert is up. They decide what
 * the lists show, and they also guard each close, so a second close finds the field clear and does
 * nothing. present builds an alert's texts and buttons, pressButton maps a button index to a model
 * operation, and closeAlert clears the field only when the button left it set. Operations that
 * return a Task are handed to the caller's StartNow, so their first step runs inside the close
 * call.
 */
#include "app/presentation/RootDialogs.h"

namespace morvanta {

namespace {

// The QML type of each sheet's content.
struct SheetDefinition {
    RootSheet sheet;
    const char* content;
};
// rootSheets returns sheets in the order of this table, and each RootSheet appears here once, so a
// sheet is listed at most once.
constexpr SheetDefinition kSheets[] = {
    {RootSheet::newProfile, "NewProfileWizard"},
    {RootSheet::profileDeletion, "DeleteProfileSheet"},
    {RootSheet::profileSettings, "ProfileSettingsSheet"},
};

// The wizard can be closed unless creationState is creating, and the settings sheet unless a save
// is running; the deletion sheet can always be closed. The final return only covers a value
// outside the enum.
bool sheetClosable(const AppModel& model, RootSheet sheet) {
    switch (sheet) {
    case RootSheet::newProfile: return model.creationState().kind() != ProfileCreationState::Case::creating;
    case RootSheet::profileSettings: return !model.isSavingProfileSettings();
    case RootSheet::profileDeletion: return true;
    }
    return true;
}

// A nullopt here both keeps the sheet out of rootSheets and makes closeRootSheet return without
// touching the model.
std::optional<Uuid> sheetIdentity(const AppModel& model, RootSheet sheet) {
    switch (sheet) {
    case RootSheet::newProfile:
        return model.draft() ? std::optional<Uuid>(model.draft()->id) : std::nullopt;
    case RootSheet::profileDeletion:
        return model.profileDeletionRequest() ? std::optional<Uuid>(model.profileDeletionRequest()->profileID)
                                              : std::nullopt;
    case RootSheet::profileSettings:
        return model.profileSettingsDraft() ? std::optional<Uuid>(model.profileSettingsDraft()->id) : std::nullopt;
    }
    return std::nullopt;
}

// rootAlerts uses this to pick alerts, and closeRootAlert uses it before the button and again
// after it.
bool isUp(const AppModel& model, RootAlert alert) {
    switch (alert) {
    case RootAlert::actionFailed: return model.actionError().has_value();
    case RootAlert::proxyUnavailable: return model.pendingDirectLaunchProfileID().has_value();
    case RootAlert::proxyIncident: return model.proxyIncident().has_value();
    case RootAlert::profilesRunning: return model.showRunningProfilesUpdateWarning();
    }
    return false;
}

// key marks a text for translation with no arguments, finished carries the model's text to be
// shown as is, and localized moves the key and arguments out of the model's localized string.
DialogText key(const char* text) {
    return {text, true};
}
DialogText finished(std::string text) {
    return {std::move(text), false};
}
DialogText localized(AppLocalizedString text) {
    return {std::move(text.key), true, std::move(text.arguments)};
}

// pressButton acts by button index, so the button order here decides what each button does; for
// proxyIncident, index 2 is the retry.
RootAlertPresentation present(const AppModel& model, RootAlert alert) {
    switch (alert) {
    case RootAlert::actionFailed:
        return {alert, key("Action failed"),
                model.actionError() ? finished(*model.actionError()) : key("Unknown error"),
                {{"OK", AlertButtonRole::cancel}}};
    case RootAlert::proxyUnavailable:
        return {alert, key("Proxy unavailable"),
                key("The VLESS connection failed its safety check. Continuing may expose your current system "
                    "route and real IP."),
                {{"Cancel", AlertButtonRole::cancel}, {"Launch using system route", AlertButtonRole::destructive}}};
    // The fallback keys are used only when no incident is set, which rootAlerts never passes here
    // because isUp requires one.
    case RootAlert::proxyIncident: {
        const auto& incident = model.proxyIncident();
        return {alert, incident ? localized(incident->titleText()) : key("Proxy disconnected"),
                incident ? finished(incident->message()) : key("The proxy connection is unavailable."),
                {{"Close", AlertButtonRole::cancel},
                 {"Open diagnostics", AlertButtonRole::standard},
                 {"Test and retry", AlertButtonRole::standard}}};
    }
    case RootAlert::profilesRunning:
        return {alert, key("Profiles are running"),
                key("Updating Codex while managed profiles are running may interrupt them. Morvanta will not stop "
                    "those profiles automatically."),
                {{"Cancel", AlertButtonRole::cancel},
                 {"Open Codex without stopping profiles", AlertButtonRole::standard}}};
    }
    return {};
}

// What a button does, by alert and index; buttons without an entry only close.
void pressButton(AppModel& model, RootAlert alert, std::size_t button, const StartNow& start) {
    // actionFailed's single button has no action of its own, so closeRootAlert then clears the
    // error through closeAlert; an index with no entry does nothing here.
    switch (alert) {
    case RootAlert::actionFailed:
        return;
    case RootAlert::proxyUnavailable:
        if (button == 0) {
            model.cancelDirectLaunchOffer();
        } else if (button == 1) {
            // The task goes through start at once, so its first step takes the pending profile
            // before closeAlert could cancel the offer.
            start(model.confirmDirectLaunch());
        }
        return;
    case RootAlert::proxyIncident:
        if (button == 0) {
            model.dismissProxyIncident();
        } else if (button == 1) {
            model.openProxyIncidentDiagnostics();
        } else if (button == 2) {
            start(model.retryProxyIncident());
        }
        return;
    case RootAlert::profilesRunning:
        if (button == 0) {
            model.cancelCodexUpdateWarning();
        } else if (button == 1) {
            model.confirmCodexUpdateWithRunningProfiles();
        }
        return;
    }
}

// What closing the alert by any means does to the model.
void closeAlert(AppModel& model, RootAlert alert) {
    // Runs only when the field is still set after any button, which keeps a close to one store
    // into the field.
    switch (alert) {
    case RootAlert::actionFailed: model.dismissActionError(); return;
    case RootAlert::proxyUnavailable: model.cancelDirectLaunchOffer(); return;
    case RootAlert::proxyIncident: model.dismissProxyIncident(); return;
    // The warning has no cancel of its own for a close: its field is written.
    case RootAlert::profilesRunning: model.showRunningProfilesUpdateWarning.set(false); return;
    }
}

}  // namespace

// With both a new-profile draft and a settings draft set, this returns two entries: newProfile
// first, then profileSettings.
std::vector<RootSheetPresentation> rootSheets(const AppModel& model) {
    std::vector<RootSheetPresentation> sheets;
    for (const SheetDefinition& definition : kSheets) {
        if (const auto identity = sheetIdentity(model, definition.sheet)) {
            sheets.push_back({definition.sheet, *identity, definition.content,
                              sheetClosable(model, definition.sheet)});
        }
    }
    return sheets;
}

void closeRootSheet(AppModel& model, RootSheet sheet) {
    if (!sheetIdentity(model, sheet)) {
        return;
    }
    switch (sheet) {
    // The model may keep the draft, for example while a creation runs, and then the sheet stays
    // up.
    case RootSheet::newProfile: model.cancelProfileCreation(); return;
    case RootSheet::profileSettings: model.cancelProfileSettings(); return;
    // No cancel of the model's for a close: the field is written.
    case RootSheet::profileDeletion: model.profileDeletionRequest.set(std::nullopt); return;
    }
}

// Alerts come in kRootAlertAllCases order, so actionFailed comes before proxyIncident whenever
// both are up.
std::vector<RootAlertPresentation> rootAlerts(const AppModel& model) {
    std::vector<RootAlertPresentation> alerts;
    for (const RootAlert alert : kRootAlertAllCases) {
        if (isUp(model, alert)) {
            alerts.push_back(present(model, alert));
        }
    }
    return alerts;
}

// For actionFailed with button 0: the alert is up, pressButton does nothing, the recheck still
// finds the error set, and closeAlert dismisses it, giving exactly one store.
void closeRootAlert(AppModel& model, RootAlert alert, std::optional<std::size_t> button, const StartNow& start) {
    if (!isUp(model, alert)) {
        return;
    }
    if (button) {
        pressButton(model, alert, *button, start);
    }
    if (isUp(model, alert)) {
        closeAlert(model, alert);
    }
}

}  // namespace morvanta
