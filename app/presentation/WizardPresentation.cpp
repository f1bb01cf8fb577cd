/*
 * Turns the model's profile draft and view states into plain values that the new-profile wizard
 * draws: the progress strip, the footer buttons and message, the application step, the review
 * sections and the live preview. newProfileWizard reads the model once into a WizardContext. It
 * then hands that context and the draft to each builder, so the frame, review and preview all see
 * the same verified installation, proxy connections and base directory. Each builder depends only
 * on its arguments. canContinue gates the primary button, and installationChip is shared by the
 * application card and the preview. Step numbers run from 1 to 4, and 4 is the review step.
 */
#include "app/presentation/WizardPresentation.h"

#include <array>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "app/presentation/NetworkPresentation.h"
#include "app/presentation/ProfileFormPresentation.h"
#include "app/presentation/ProfilesPresentation.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/foundation/AppLocalization.h"
#include "core/foundation/ProfilePaths.h"
#include "core/profiles/ProfileNameRule.h"

namespace morvanta {

namespace {

// English keys of the four steps, in order. A step's number is its index plus one, so
// wizardProgress yields four markers, and the last number must stay equal to kReviewStep.
constexpr std::array<const char*, 4> kStepNames = {"Application", "Profile", "Isolation & Network", "Review"};
// The step whose primary button creates the profile instead of continuing. It matches the last
// entry of kStepNames.
constexpr std::int64_t kReviewStep = 4;

// Formats a catalog key with positional arguments ({0}, {1}) in the given language. With no
// arguments it still goes through format, as for the creating label.
std::string text(const char* key, AppLanguage language, const std::vector<std::string>& arguments = {}) {
    return AppLocalization::format(key, arguments, language);
}


// The profile's root folder under the base directory, derived from the draft's identifier alone.
// For example, base /base gives /base/Profiles/ followed by the identifier in lowercase.
std::string dataLocation(const ProfileDraft& draft, const WizardContext& context) {
    return ProfilePaths(draft.id, context.baseDirectory).root.string();
}

}  // namespace

// Each call without a draft mints a new random identifier. A caller that needs one default across
// several renders must call this once and pass the result on.
ProfileDraft wizardDraft(const std::optional<ProfileDraft>& draft) {
    return draft ? *draft : ProfileDraft::forNewProfile(Uuid::random());
}

// Steps outside 1 to 3, the review step included, are never blocked here; the frame disables the
// button separately while creating or uncertain. The installation flag is read only on step 1.
bool canContinue(const ProfileDraft& draft, bool hasVerifiedInstallation) {
    switch (draft.step) {
    case 1: return hasVerifiedInstallation;
    case 2: return draft.hasAcceptableName() && draft.isEnvironmentValid() && draft.areLaunchArgumentsValid();
    case 3: return draft.isNetworkRouteValid();
    default: return true;
    }
}

std::vector<WizardProgressMarker> wizardProgress(std::int64_t current, AppLanguage language) {
    std::vector<WizardProgressMarker> markers;
    for (std::size_t index = 0; index < kStepNames.size(); ++index) {
        const auto number = static_cast<std::int64_t>(index) + 1;
        WizardConnector connector = WizardConnector::none;
        // Only markers before the last draw a connector, and it is accent once that marker's step
        // is passed. For current 3, steps 1 and 2 get accent, step 3 gets border and step 4 gets
        // none.
        if (index + 1 < kStepNames.size()) {
            connector = number < current ? WizardConnector::accent : WizardConnector::border;
        }
        // With current 3, markers 1 and 2 are filled with a checkmark, 3 is filled and current,
        // and 4 is upcoming. A current of 0 would leave all four upcoming and unfilled.
        markers.push_back({number, AppLocalization::render(kStepNames[index], language), number <= current,
                           number < current, number == current, number > current, connector});
    }
    return markers;
}

WizardChip installationChip(const InstallationViewState& state) {
    const CodexInstallation* installation = state.installation();
    // The chip texts are catalog keys returned untranslated. The component that shows the chip
    // renders them.
    if (state.kind() == InstallationViewState::Case::loading) {
        return {"Checking version", "clock", "neutral"};
    }
    if (installation == nullptr) {
        return {"Version unavailable", "xmark.circle", "red"};
    }
    const CodexCompatibilityStatus status = installation->compatibilityStatus;
    // An available build that is not approved for launch is yellow, whatever its bundle
    // identifier.
    if (!isLaunchApproved(status)) {
        return {"Version unverified", "exclamationmark.triangle", "yellow"};
    }
    // An approved build whose identifier differs from the inspector's expected one is labelled by
    // its signature alone, before the built-in versus local distinction is applied.
    if (installation->bundleIdentifier != CodexBundleInspector::expectedBundleIdentifier) {
        return {"Signature verified", "checkmark.circle", "green"};
    }
    return {status == CodexCompatibilityStatus::verified ? "Built-in verified" : "Locally verified",
            "checkmark.circle", "green"};
}

WizardFramePresentation wizardFrame(const ProfileDraft& draft, const ProfileCreationState& state,
                                    bool hasVerifiedInstallation, AppLanguage language) {
    using Case = ProfileCreationState::Case;
    // Creating blocks every button. Uncertain blocks only the primary one, so Back and Cancel stay
    // usable while the outcome is unknown.
    const bool creating = state.kind() == Case::creating;
    const bool review = draft.step == kReviewStep;
    const char* primary = review ? "Create profile" : "Continue";

    WizardFramePresentation frame;
    frame.step = draft.step;
    frame.progress = wizardProgress(draft.step, language);
    frame.progressIdentifier = "wizard.progress." + std::to_string(draft.step);
    frame.secondaryEnabled = !creating;
    frame.showsBack = draft.step >= 2;
    frame.creating = creating;
    // The creating label goes through format, while the other labels go through render; both take
    // an English key.
    frame.primaryLabel = creating ? text("Creating…", language) : AppLocalization::render(primary, language);
    frame.primaryIdentifier = review ? "wizard.create" : "wizard.continue";
    frame.primaryAccessibilityLabel = AppLocalization::render(creating ? "Creating profile" : primary, language);
    // Example: on step 4 with a verified installation, editing gives true, creating gives false
    // and uncertain gives false, even though canContinue is true in all three.
    frame.primaryEnabled = canContinue(draft, hasVerifiedInstallation) && !creating && state.kind() != Case::uncertain;
    // A failed message is rewritten by applicationMessage for the draft's application and the
    // state's seal finding. An uncertain message passes through as the model wrote it. Neither is
    // translated here, since WizardMessage carries untranslated text.
    if (state.kind() == Case::failed) {
        frame.message = WizardMessage{applicationMessage(state.message(), draft.application, state.seal()), "red"};
    } else if (state.kind() == Case::uncertain) {
        frame.message = WizardMessage{state.message(), "yellow"};
    }
    return frame;
}

ApplicationStepPresentation applicationStep(const ProfileDraft& draft, const InstallationViewState& installation,
                                            const CompatibilityCheckViewState& check, AppLanguage language) {
    ApplicationStepPresentation step;
    // Segments follow the order of kProfileDraftApplicationAllCases and carry the raw enum text.
    // selected uses the same raw text so the view can match it to a segment.
    for (const ProfileDraft::Application application : kProfileDraftApplicationAllCases) {
        step.segments.push_back({std::string(kProfileDraftApplicationTable.toRaw(application)),
                                 productName(application)});
    }
    step.selected = std::string(kProfileDraftApplicationTable.toRaw(draft.application));
    step.loading = installation.kind() == InstallationViewState::Case::loading;
    if (installation.kind() == InstallationViewState::Case::unavailable) {
        // The model's message is a catalog message of its own (a missing bundle, a broken
        // seal), so it is translated before it goes into the sentence.
        step.unavailableMessage = text(
            "Application is unavailable: {0}", language,
            {AppLocalization::render(applicationMessage(installation.message(), draft.application, installation.seal()), language)});
    }
    // A card appears whenever the state holds an installation, verified or not. Its chip is the
    // same installationChip result that the preview shows.
    if (const CodexInstallation* available = installation.installation()) {
        step.card = ApplicationStepPresentation::Card{
            available->bundleURL.string(), available->displayName,
            text("Version {0} ({1})", language, {available->marketingVersion, available->buildVersion}),
            installationChip(installation)};
    }
    step.offersCompatibilityCheck = showsCompatibilityNotice(installation);
    step.checking = isCheckingCompatibility(check);
    return step;
}

std::vector<WizardReviewSection> wizardReview(const ProfileDraft& draft, const WizardContext& context,
                                              AppLanguage language) {
    const auto render = [language](std::string_view english) { return AppLocalization::render(english, language); };
    const auto row = [&render](const char* title, std::string value) { return WizardRow{render(title), std::move(value)}; };
    // The review's and preview's network rows both come from draftNetworkPresentation over the
    // context's connections.
    const ProfileNetworkPresentation network = draftNetworkPresentation(draft, context.proxyConnections);

    WizardReviewSection profile{render("Profile"),
                                {row("Name", std::string(ProfileNameRule::trimmed(draft.name))),
                                 row("Color", render(profileColorName(draft.color))),
                                 row("Adapter maturity", render("Experimental"))}};

    WizardReviewSection application{render("Application & data"), {}};
    // Application and Version rows exist only with a verified installation. Their presence moves
    // the data location from the first row of this section to the third.
    if (context.verifiedInstallation) {
        const CodexInstallation& installation = *context.verifiedInstallation;
        application.rows.push_back(row("Application", installation.displayName));
        application.rows.push_back(
            row("Version", installation.marketingVersion + " (" + installation.buildVersion + ")"));
    }
    WizardRow location = row("Data location", dataLocation(draft, context));
    location.isPath = true;
    application.rows.push_back(std::move(location));
    application.rows.push_back(row("Existing app data", render("Will not be copied")));
    application.rows.push_back(row("Environment variables", std::to_string(draft.environmentVariables.size())));
    application.rows.push_back(row("Launch arguments", std::to_string(draft.launchArguments.size())));

    WizardReviewSection limitations{render("Limitations"),
                                    {row("Session", render("Verify after a future launch")),
                                     row("Network route", renderedRoute(network, language)),
                                     row("Endpoint check", render(network.endpointCheck)),
                                     row("Application traffic", render(network.proxyStatus)),
                                     row("System isolation", render("Not provided"))}};
    return {std::move(profile), std::move(application), std::move(limitations)};
}

WizardPreviewPresentation wizardPreview(const ProfileDraft& draft, const WizardContext& context,
                                        AppLanguage language) {
    const auto render = [language](std::string_view english) { return AppLocalization::render(english, language); };
    const ProfileNetworkPresentation network = draftNetworkPresentation(draft, context.proxyConnections);

    WizardPreviewPresentation preview;
    // Without a verified installation the icon path stays empty, and the view draws its fallback
    // tile.
    preview.iconPath = context.verifiedInstallation ? context.verifiedInstallation->bundleURL.string() : "";
    preview.color = std::string(toRaw(draft.color));
    // Only an empty name falls back to Untitled; a name of whitespace is shown as typed.
    preview.name = draft.name.empty() ? render("Untitled") : draft.name;
    preview.applicationName = productName(draft.application);
    preview.compatibility = installationChip(context.installation);
    // Field titles stay keys for the receiving component to translate. The environment count is
    // rendered with its plural word, such as "0 variables", while the arguments count is a bare
    // number.
    preview.fields = {
        {"Profile data", dataLocation(draft, context)},
        {"Network route", renderedRoute(network, language)},
        {"Environment", AppLocalization::count(draft.environmentVariables.size(),
                                               AppLocalization::CountKind::variables, language)},
        {"Launch arguments", std::to_string(draft.launchArguments.size())},
        {"Endpoint check", render(network.endpointCheck)},
        {"Application traffic", render(network.proxyStatus)},
    };
    return preview;
}

NewProfileWizardPresentation newProfileWizard(const AppModel& model, const ProfileDraft& draft,
                                              AppLanguage language) {
    // The context is built once per call, so the frame's enabled state, the review and the preview
    // all read one verified installation.
    const WizardContext context{model.baseDirectory(), model.proxyConnections(),
                                model.installationStateFor(draft.application), model.verifiedDraftInstallation()};
    return {wizardFrame(draft, model.creationState(), context.verifiedInstallation.has_value(), language),
            applicationStep(draft, context.installation, model.compatibilityCheckState(), language),
            wizardReview(draft, context, language), wizardPreview(draft, context, language)};
}

}  // namespace morvanta
