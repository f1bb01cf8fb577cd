/*
 * Computes what the profile forms show: step headings, colour swatches, a draft's validation
 * failures, the route and scheme pickers, and the VLESS connection picker. Validation failures are
 * captured by running the draft's own validators and keeping the message they throw.
 * LaunchArgumentsEditorState keeps an import failure that overrides the rows' failure until an
 * import succeeds or an argument is added. ProxyConnectionEditorState pairs beginSave with
 * finishSave and beginCopy with finishCopy. Between a beginSave and its finishSave, inputs are off
 * and another beginSave returns nothing.
 */
#include "app/presentation/ProfileFormPresentation.h"

#include <cctype>
#include <exception>
#include <utility>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/ProfileLaunchArguments.h"
#include "core/proxy/VLESSConnectionRepository.h"

namespace morvanta {

namespace {

// The description of what `rule` throws; "" when it passes.
template <typename Rule>
std::string firstFailure(const Rule& rule) {
    // Only std::exception types are caught; anything else propagates to the caller.
    try {
        rule();
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace

std::string profileColorName(ProfileColorToken token) {
    std::string name(kProfileColorTokenTable.toRaw(token));
    // Upper-cases only the first byte, so "violet" becomes "Violet". This relies on the raw value
    // not being empty.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

std::optional<StepTitleTexts> wizardStepTitle(std::int64_t step) {
    static const StepTitleTexts titles[] = {
        {"Choose an application", "Select a verified installed application."},
        {"Set up your profile", "Give this profile a recognizable identity."},
        {"Configure isolation & network",
         "Review what this slice can prepare and what still needs runtime evidence."},
        {"Review and create", "Confirm the profile setup before storage is created."},
    };
    // Steps are numbered from 1, so step 3 is titles[2]. Step 0, any negative step, or step 5 and
    // above gives none.
    if (step < 1 || step > static_cast<std::int64_t>(std::size(titles))) {
        return std::nullopt;
    }
    return titles[step - 1];
}

std::vector<ColorSwatchPresentation> colorSwatches(ProfileColorToken selected) {
    std::vector<ColorSwatchPresentation> swatches;
    for (const ProfileColorToken token : kProfileColorTokenAllCases) {
        swatches.push_back({std::string(kProfileColorTokenTable.toRaw(token)),
                            AppLocalizedString("{0} profile color", {profileColorName(token)}), token == selected});
    }
    return swatches;
}

AppLocalizedString environmentRemoveLabel(const std::string& name) {
    // An empty name gets its own key instead of "Remove " with nothing after it.
    if (name.empty()) {
        return AppLocalizedString("Remove environment variable");
    }
    return AppLocalizedString("Remove {0}", {name});
}

ProfileFormPresentation profileForm(const ProfileDraft& draft, const std::filesystem::path& baseDirectory) {
    // The validators run only for what they throw, and their results are discarded. The lambdas
    // capture the draft by reference and run before the function returns.
    return {
        .dataPath = ProfilePaths(draft.id, baseDirectory).root.string(),
        .swatches = colorSwatches(draft.color),
        .environmentError = firstFailure([&draft] { (void)draft.validatedEnvironmentVariables(); }),
        .argumentsError = firstFailure([&draft] { (void)draft.validatedLaunchArguments(); }),
        .routeValid = draft.isNetworkRouteValid(),
    };
}

std::vector<CapabilityPresentation> isolationCapabilities() {
    return {
        {"Separate process", "Managed by Morvanta", "blue"},
        {"Profile data", "Managed separately", "blue"},
        {"Session data", "Runtime verification required", "yellow"},
        {"System isolation", "Not provided", "neutral"},
    };
}

// The system and proxy labels are catalog keys. "VLESS" is marked untranslated and shown as it is.
std::vector<RouteOption> networkRouteOptions() {
    return {
        {"system", "System route", true},
        {"proxy", "Endpoint", true},
        {"vless", "VLESS", false},
    };
}

std::vector<RouteOption> proxySchemeOptions() {
    std::vector<RouteOption> options;
    for (const ProfileProxyScheme scheme : kProfileProxySchemeAllCases) {
        // Scheme labels are display names and are marked untranslated.
        options.push_back({std::string(kProfileProxySchemeTable.toRaw(scheme)), std::string(displayName(scheme)), false});
    }
    return options;
}

VLESSRoutePresentation vlessRoute(const std::vector<VLESSConnection>& connections) {
    VLESSRoutePresentation route;
    // The placeholder takes index 0 with an empty id, so connections start at index 1.
    // selectedConnectionIndex relies on this when it falls back to 0.
    route.options.push_back({"", kChooseConnectionOption, true});
    for (const VLESSConnection& connection : connections) {
        // For a gRPC connection named "Office" the label is "Office — VLESS (gRPC)". Because the
        // text is finished, it is marked untranslated.
        route.options.push_back(
            {connection.id.upperString(),
             connection.name + " — " + std::string(displayName(connection.transport)), false});
    }
    const std::size_t capacity = VLESSConnectionRepository::maximumConnections;
    route.hasConnections = !connections.empty();
    route.addLabel = connections.empty() ? "Add VLESS connection" : "Add connection…";
    // Together with the caption line below, exactly one of these holds: below capacity Add is
    // enabled, and at or above it the limit caption shows.
    route.addEnabled = connections.size() < capacity;
    route.showsLimitCaption = connections.size() >= capacity;
    return route;
}

std::size_t selectedConnectionIndex(const std::vector<ConnectionOption>& options, const std::string& selectedID) {
    if (selectedID.empty()) {
        return 0;
    }
    // A linear scan that returns the first matching id. No match falls back to the placeholder.
    for (std::size_t index = 0; index < options.size(); ++index) {
        if (options[index].id == selectedID) {
            return index;
        }
    }
    return 0;
}

std::string LaunchArgumentsEditorState::shownError(const std::string& validationError) const {
    // A kept import failure takes precedence over the rows' validation text.
    return importError_.value_or(validationError);
}

std::optional<std::vector<std::string>> LaunchArgumentsEditorState::importFile(const std::filesystem::path& file) {
    try {
        std::vector<std::string> arguments = ProfileLaunchArguments::importFile(file);
        // The previous failure is cleared only after the import has returned its arguments.
        importError_.reset();
        return arguments;
    } catch (const MorvantaCoreError& error) {
        importError_ = error.what();
    } catch (const std::exception&) {
        // Any other exception is shown as the fixed unreadable-file text instead of its own
        // message.
        importError_ = kUnreadableFile;
    }
    return std::nullopt;
}

ProxyConnectionEditorState::ProxyConnectionEditorState(std::optional<Uuid> connectionID, std::string originalName,
                                                       std::optional<Uuid> draftID)
    : name(std::move(originalName)), connectionID_(std::move(connectionID)), draftID_(std::move(draftID)) {}

std::string ProxyConnectionEditorState::title() const {
    return isAdding() ? "Add VLESS connection" : "Edit VLESS connection";
}

std::string ProxyConnectionEditorState::linkPlaceholder() const {
    return isAdding() ? "Paste complete vless:// link" : "New VLESS link (leave blank to keep current)";
}

std::string ProxyConnectionEditorState::copyTitle() const {
    return copied_ ? "Copied" : "Copy saved link";
}

bool ProxyConnectionEditorState::saveEnabled() const {
    // Plain emptiness for the link: spaces count as a link, the model refuses it.
    return !saving_ && !UnicodeText::trimmingWhitespaceAndLineBreaks(name).empty() && !(isAdding() && uri.empty());
}

std::optional<ProxyConnectionEditorState::SaveRequest> ProxyConnectionEditorState::beginSave() {
    if (!saveEnabled()) {
        return std::nullopt;
    }
    // Set before returning, so a second beginSave yields nothing until finishSave runs.
    saving_ = true;
    errorMessage_.reset();
    SaveRequest request{name, uri};
    // Editing with a blank link sends no link, which keeps the stored one.
    if (!isAdding() && uri.empty()) {
        request.uri.reset();
    }
    return request;
}

bool ProxyConnectionEditorState::finishSave(bool succeeded, const std::optional<std::string>& modelError) {
    saving_ = false;
    if (succeeded) {
        // The typed link is dropped after a successful save.
        uri.clear();
        return true;
    }
    // A failure that comes without a model message falls back to kSaveFailed.
    errorMessage_ = modelError.value_or(kSaveFailed);
    return false;
}

void ProxyConnectionEditorState::beginCopy() {
    // Reset first, so the title returns to "Copy saved link" while the copy runs.
    copied_ = false;
    errorMessage_.reset();
}

void ProxyConnectionEditorState::finishCopy(bool succeeded, const std::optional<std::string>& modelError) {
    if (succeeded) {
        copied_ = true;
    } else {
        // Unlike finishSave, a failure with no model message leaves no error shown.
        errorMessage_ = modelError;
    }
}

}  // namespace morvanta
