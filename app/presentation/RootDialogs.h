#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/EnumTable.h"

// The sheets and alerts of the main window: which are up, what they say, and what a close
// or a button does to the model. Each is up exactly while its model field is set; the model
// clears the field, whoever closes it.

namespace morvanta {

enum class RootSheet : std::uint8_t { newProfile, profileDeletion, profileSettings };
inline constexpr auto kRootSheetTable = makeEnumTable<RootSheet>(
    "RootSheet", {
        {RootSheet::newProfile, "newProfile"},
        {RootSheet::profileDeletion, "profileDeletion"},
        {RootSheet::profileSettings, "profileSettings"},
    });
inline constexpr auto kRootSheetAllCases = kRootSheetTable.allCases();

// A sheet that is up.
struct RootSheetPresentation {
    RootSheet sheet;
    // What the sheet shows: the draft's or the deletion request's profile identifier. A new
    // identity rebuilds the sheet's content.
    Uuid identity;
    // The content's QML type in Morvanta.Ui.
    std::string content;
    // Whether Escape closes it: not while the work it started (a creation, a save) runs,
    // when its own Cancel is disabled too.
    bool closable = true;

    bool operator==(const RootSheetPresentation&) const = default;
};

// The sheets whose fields are set, in the order the window attaches them.
[[nodiscard]] std::vector<RootSheetPresentation> rootSheets(const AppModel& model);

// The user closed the sheet (Escape, the window's own close): the wizard and the settings
// sheet ask the model to cancel (which may keep the draft: the sheet then stays), the
// deletion sheet's field is cleared. Nothing when the field is clear already.
void closeRootSheet(AppModel& model, RootSheet sheet);

enum class RootAlert : std::uint8_t { actionFailed, proxyUnavailable, proxyIncident, profilesRunning };
inline constexpr auto kRootAlertTable = makeEnumTable<RootAlert>(
    "RootAlert", {
        {RootAlert::actionFailed, "actionFailed"},
        {RootAlert::proxyUnavailable, "proxyUnavailable"},
        {RootAlert::proxyIncident, "proxyIncident"},
        {RootAlert::profilesRunning, "profilesRunning"},
    });
inline constexpr auto kRootAlertAllCases = kRootAlertTable.allCases();

// A text of a dialog: a text of ours (a key with its values, shown through format), or a
// finished English text of the model's (shown through render).
struct DialogText {
    std::string text;
    bool isKey = true;
    std::vector<std::string> arguments{};

    bool operator==(const DialogText&) const = default;
};

enum class AlertButtonRole : std::uint8_t { cancel, destructive, standard };
inline constexpr auto kAlertButtonRoleTable = makeEnumTable<AlertButtonRole>(
    "AlertButtonRole", {
        {AlertButtonRole::cancel, "cancel"},
        {AlertButtonRole::destructive, "destructive"},
        {AlertButtonRole::standard, "standard"},
    });

struct AlertButton {
    std::string title;  // a key
    AlertButtonRole role;

    bool operator==(const AlertButton&) const = default;
};

struct RootAlertPresentation {
    RootAlert alert;
    DialogText title;
    DialogText message;
    std::vector<AlertButton> buttons;

    bool operator==(const RootAlertPresentation&) const = default;
};

// The alerts whose fields are set, in the order the window attaches them.
[[nodiscard]] std::vector<RootAlertPresentation> rootAlerts(const AppModel& model);

// Starts a model operation that waits, running its first step at once.
using StartNow = std::function<void(Task<void>)>;

// The alert closes, by its button `button` (an index into its buttons) or by any other means
// (none). The button's operation runs first, and an operation that waits starts inside this
// call, so it takes the offer or incident on screen before anything clears it; then, while
// the alert's field is still set, the alert's close operation runs. Nothing when the field is
// clear already, so one close clears the field once.
void closeRootAlert(AppModel& model, RootAlert alert, std::optional<std::size_t> button, const StartNow& start);

}  // namespace morvanta
