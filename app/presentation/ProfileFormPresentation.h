#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ProfileDraft.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/foundation/Uuid.h"
#include "core/proxy/VLESSConnection.h"

// What the profile forms (the wizard's profile and isolation steps, the settings sheet)
// show of a draft, the launch-argument editor's and the connection editor's own state.
// Every text is a key (AppLocalizedString) or a finished English text the view renders.

namespace morvanta {

// ---- Step headings ----

struct StepTitleTexts {
    std::string title;
    std::string detail;

    bool operator==(const StepTitleTexts&) const = default;
};

// The heading of wizard step 1 to 4; none for any other step.
[[nodiscard]] std::optional<StepTitleTexts> wizardStepTitle(std::int64_t step);

// ---- The form of a draft ----

struct ColorSwatchPresentation {
    std::string token;  // the raw value, "violet"
    // "{0} profile color" with the colour's name, itself a catalog text.
    AppLocalizedString accessibilityLabel;
    bool selected = false;

    bool operator==(const ColorSwatchPresentation&) const = default;
};

// A colour's name as the catalog holds it: "Violet".
[[nodiscard]] std::string profileColorName(ProfileColorToken token);

// One swatch per colour, in the tokens' order; only the draft's colour is selected.
[[nodiscard]] std::vector<ColorSwatchPresentation> colorSwatches(ProfileColorToken selected);

// The remove button of an environment-variable row; the name is shown exactly as typed.
[[nodiscard]] AppLocalizedString environmentRemoveLabel(const std::string& name);

struct ProfileFormPresentation {
    // <base>/Profiles/<draft id in lower case>: where the profile's data lives.
    std::string dataPath;
    std::vector<ColorSwatchPresentation> swatches;
    // The first broken rule of the rows, a finished English text; "" when they pass.
    std::string environmentError;
    std::string argumentsError;
    bool routeValid = false;

    bool operator==(const ProfileFormPresentation&) const = default;
};

[[nodiscard]] ProfileFormPresentation profileForm(const ProfileDraft& draft,
                                                  const std::filesystem::path& baseDirectory);

// ---- The isolation step ----

struct CapabilityPresentation {
    std::string title;
    std::string detail;
    std::string tone;

    bool operator==(const CapabilityPresentation&) const = default;
};

// The four fixed rows of what a profile's isolation covers.
[[nodiscard]] std::vector<CapabilityPresentation> isolationCapabilities();

// ---- Network route controls ----

struct RouteOption {
    std::string value;  // the route's or scheme's raw value
    std::string label;
    bool translated = false;

    bool operator==(const RouteOption&) const = default;
};

[[nodiscard]] std::vector<RouteOption> networkRouteOptions();
[[nodiscard]] std::vector<RouteOption> proxySchemeOptions();

struct ConnectionOption {
    std::string id;  // upper-case UUID; "" for the placeholder, which clears the selection
    std::string label;
    bool translated = false;

    bool operator==(const ConnectionOption&) const = default;
};

// What the VLESS branch of the route controls shows for the saved connections.
struct VLESSRoutePresentation {
    // The placeholder first, then one option per connection.
    std::vector<ConnectionOption> options;
    // Picker, fallback toggle and its message; else the empty-library hint.
    bool hasConnections = false;
    std::string addLabel;  // finished English text
    bool addEnabled = false;
    bool showsLimitCaption = false;

    bool operator==(const VLESSRoutePresentation&) const = default;
};

inline constexpr char kChooseConnectionOption[] = "Choose a connection…";

[[nodiscard]] VLESSRoutePresentation vlessRoute(const std::vector<VLESSConnection>& connections);

// The option index a picker shows for the selected connection: 0 (the placeholder) for
// none or for a connection that is no longer in the list.
[[nodiscard]] std::size_t selectedConnectionIndex(const std::vector<ConnectionOption>& options,
                                                  const std::string& selectedID);

// ---- The launch-argument editor's own state ----

// Lives as long as the editor stays on screen: a failed import is shown in place of the
// rows' rule failure until a successful import or "Add argument".
class LaunchArgumentsEditorState {
public:
    static constexpr char kUnreadableFile[] = "The arguments file could not be read.";

    [[nodiscard]] const std::optional<std::string>& importError() const noexcept { return importError_; }
    // The red line: the import failure, else the rows' rule failure ("" for none).
    [[nodiscard]] std::string shownError(const std::string& validationError) const;

    void argumentAdded() { importError_.reset(); }
    // The file's arguments, validated; on failure none, and the failure is kept.
    [[nodiscard]] std::optional<std::vector<std::string>> importFile(const std::filesystem::path& file);
    // A selection the file picker could not complete.
    void selectionFailed(std::string description) { importError_ = std::move(description); }

private:
    std::optional<std::string> importError_;
};

// ---- The connection editor ----

// What an opener keeps while the editor is open; a fresh `id` each opening, so every
// opening starts a fresh editor.
struct ProxyConnectionEditorItem {
    Uuid id;
    std::optional<Uuid> connectionID;  // none: adding
    std::string originalName;
    std::optional<Uuid> draftID;  // the wizard draft that selects a new connection

    bool operator==(const ProxyConnectionEditorItem&) const = default;
};

class ProxyConnectionEditorState {
public:
    static constexpr char kSaveFailed[] = "The connection could not be saved.";

    // `connectionID` none: adding. `draftID`: the wizard draft that selects the new one.
    ProxyConnectionEditorState(std::optional<Uuid> connectionID, std::string name, std::optional<Uuid> draftID);

    [[nodiscard]] bool isAdding() const noexcept { return !connectionID_; }
    [[nodiscard]] const std::optional<Uuid>& connectionID() const noexcept { return connectionID_; }
    [[nodiscard]] const std::optional<Uuid>& draftID() const noexcept { return draftID_; }

    std::string name;
    std::string uri;  // never loaded from the library

    [[nodiscard]] bool saving() const noexcept { return saving_; }
    [[nodiscard]] bool copied() const noexcept { return copied_; }
    [[nodiscard]] const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }

    // Finished English texts.
    [[nodiscard]] std::string title() const;
    [[nodiscard]] std::string linkPlaceholder() const;
    [[nodiscard]] std::string copyTitle() const;
    [[nodiscard]] bool saveEnabled() const;
    // Inputs, copy and Cancel; the sheet cannot be dismissed while false.
    [[nodiscard]] bool inputsEnabled() const noexcept { return !saving_; }
    [[nodiscard]] bool showsDraftHint() const noexcept { return draftID_.has_value(); }

    struct SaveRequest {
        std::string name;
        // Edit mode: none keeps the stored link. Adding always sends the typed link.
        std::optional<std::string> uri;

        bool operator==(const SaveRequest&) const = default;
    };
    // None while a save runs or Save is disabled.
    [[nodiscard]] std::optional<SaveRequest> beginSave();
    // Whether the sheet closes; a refusal shows the model's message or kSaveFailed.
    bool finishSave(bool succeeded, const std::optional<std::string>& modelError);

    void beginCopy();
    void finishCopy(bool succeeded, const std::optional<std::string>& modelError);

private:
    std::optional<Uuid> connectionID_;
    std::optional<Uuid> draftID_;
    bool saving_ = false;
    bool copied_ = false;
    std::optional<std::string> errorMessage_;
};

}  // namespace morvanta
