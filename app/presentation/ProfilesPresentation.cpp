/*
 * Turns AppModel state into view-ready presentation values for the profiles page: chips (text,
 * icon, tone, help), inspector items, diagnostic rows and lifecycle controls. The low-level
 * helpers each map one kind of state to a fixed presentation: a diagnostic check, traffic
 * observation, installation compatibility, the directory check, VLESS health, or a restored proxy
 * route. The functions near the end read the model for one profile and combine those helpers into
 * a card, the selected profile's inspector, or the whole page. Accessibility identifiers are built
 * by joining an owner prefix and raw state names with dots.
 */
#include "app/presentation/ProfilesPresentation.h"

#include <variant>

#include "app/ErrorDescription.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/foundation/ProfilePaths.h"
#include "core/profiles/ProfileConfigurationFile.h"

namespace morvanta {

namespace {

// A plain field: a title and a text value, with the default item kind.
InspectorItem field(AppLocalizedString title, std::string value) {
    InspectorItem item;
    item.title = std::move(title);
    item.value = std::move(value);
    return item;
}

// A date field stores the time point itself, leaving its formatting to the view.
InspectorItem dateField(AppLocalizedString title, std::chrono::system_clock::time_point time) {
    InspectorItem item;
    item.title = std::move(title);
    item.time = time;
    return item;
}

// A message item uses its title as the message text and a tone for colouring. The identifier is
// empty unless the caller supplies one.
InspectorItem message(AppLocalizedString text, StatusTone tone, std::string identifier = {}) {
    InspectorItem item;
    item.kind = InspectorItem::Kind::message;
    item.title = std::move(text);
    item.tone = tone;
    item.identifier = std::move(identifier);
    return item;
}

}  // namespace

// Neutral, and any value outside the listed cases, ends up neutral.
StatusTone statusTone(ProfileLifecycleTone tone) noexcept {
    switch (tone) {
    case ProfileLifecycleTone::green: return StatusTone::green;
    case ProfileLifecycleTone::yellow: return StatusTone::yellow;
    case ProfileLifecycleTone::red: return StatusTone::red;
    case ProfileLifecycleTone::neutral: break;
    }
    return StatusTone::neutral;
}

// ---- Diagnostics ----

std::string diagnosticTitle(std::string_view identifier) {
    // Only the four known check identifiers get readable titles. Any other identifier is shown as
    // it is.
    if (identifier == "profileDirectories") return "Profile directories";
    if (identifier == "codexHome") return "Codex home";
    if (identifier == "browserLock") return "Browser lock";
    if (identifier == "codexIPC") return "Codex IPC";
    return std::string(identifier);
}

DiagnosticRowPresentation diagnosticRowPresentation(const DiagnosticCheck& check) {
    DiagnosticRowPresentation row;
    row.title = diagnosticTitle(check.identifier);
    row.detail = check.detail;
    switch (check.status) {
    case DiagnosticStatus::pass:
        row.icon = "checkmark.circle.fill";
        row.tone = StatusTone::green;
        row.word = "Pass";
        break;
    case DiagnosticStatus::pending:
        row.icon = "clock.fill";
        row.tone = StatusTone::yellow;
        row.word = "Pending";
        break;
    case DiagnosticStatus::fail:
        row.icon = "xmark.circle.fill";
        row.tone = StatusTone::red;
        row.word = "Fail";
        break;
    }
    // For a passing "codexHome" check, the identifier is "diagnostic.codexHome." followed by the
    // pass status's raw name from kDiagnosticStatusTable.
    row.identifier = "diagnostic." + check.identifier + "." + std::string(kDiagnosticStatusTable.toRaw(check.status));
    return row;
}

// ---- Traffic ----

ProfileTrafficPresentation::ProfileTrafficPresentation(const ProfileTrafficState& state) {
    // The state is split three ways: observed, exactly the not-observed state, and everything else
    // as unavailable.
    if (state.isObserved()) {
        text = "Network observed";
        detail = "Observed through profile Xray";
        icon = "network";
        tone = ProfileTrafficPresentationTone::pass;
        identifier = "observed";
    } else if (state == ProfileTrafficState::notObserved()) {
        text = "Network not observed";
        detail = "Not observed";
        icon = "network.slash";
        tone = ProfileTrafficPresentationTone::pending;
        identifier = "not-observed";
    } else {
        text = "Network observation unavailable";
        detail = "Observation unavailable";
        icon = "exclamationmark.triangle";
        tone = ProfileTrafficPresentationTone::unavailable;
        identifier = "unavailable";
    }
}

ChipPresentation profileTrafficChip(const ProfileTrafficState& state) {
    const ProfileTrafficPresentation presentation(state);
    // The chip starts neutral. The pending case keeps that tone and changes only the help text.
    ChipPresentation chip{presentation.text, presentation.icon, StatusTone::neutral, {}};
    switch (presentation.tone) {
    case ProfileTrafficPresentationTone::pass:
        chip.tone = StatusTone::green;
        chip.help = "At least one application connection reached this profile's exact Xray. This does not prove "
                    "that all traffic is proxied or that direct traffic is absent.";
        break;
    case ProfileTrafficPresentationTone::pending:
        chip.help = "No matching application-to-Xray TCP connection has been observed for this profile run yet.";
        break;
    case ProfileTrafficPresentationTone::unavailable:
        chip.tone = StatusTone::yellow;
        chip.help = "Morvanta cannot currently verify the exact application process, Xray process, and local route "
                    "needed to observe traffic.";
        break;
    }
    return chip;
}

// ---- Installed application ----

ChipPresentation profileCompatibilityChip(const InstallationViewState& state, ProfileDraft::Application application) {
    ChipPresentation chip;
    // The help text is chosen separately but follows the same order of checks as the chip text
    // below.
    chip.help = profileCompatibilityHelp(state, application);
    const CodexInstallation* installation = state.installation();
    // Among launch-approved installations, a bundle identifier other than the expected one reads
    // "Signature verified" whatever its status. With the expected identifier, a verified status is
    // "Built-in verified", and any other approved status is "Locally verified".
    if (installation != nullptr && isLaunchApproved(installation->compatibilityStatus)) {
        if (installation->bundleIdentifier != CodexBundleInspector::expectedBundleIdentifier) {
            chip.text = "Signature verified";
        } else if (installation->compatibilityStatus == CodexCompatibilityStatus::verified) {
            chip.text = "Built-in verified";
        } else {
            chip.text = "Locally verified";
        }
        chip.icon = "checkmark.circle";
        chip.tone = StatusTone::green;
    } else if (installation != nullptr) {
        chip.text = "Version unverified";
        chip.icon = "exclamationmark.triangle";
        chip.tone = StatusTone::yellow;
    } else if (state.kind() == InstallationViewState::Case::loading) {
        chip.text = "Checking version";
        chip.icon = "clock";
        chip.tone = StatusTone::neutral;
    } else {
        chip.text = "Installation unavailable";
        chip.icon = "xmark.circle";
        chip.tone = StatusTone::red;
    }
    return chip;
}

AppLocalizedString profileCompatibilityHelp(const InstallationViewState& state,
                                            ProfileDraft::Application application) {
    const CodexInstallation* installation = state.installation();
    if (installation == nullptr) {
        const bool loading = state.kind() == InstallationViewState::Case::loading;
        // Codex has its own wording. Other applications use a template filled with the product
        // name.
        if (application == ProfileDraft::Application::codex) {
            return loading ? "Morvanta is checking this Codex installation and version."
                           : "Morvanta cannot access or verify this Codex installation.";
        }
        return {loading ? "Morvanta is checking this {0} installation and version."
                        : "Morvanta cannot access or verify this {0} installation.",
                {productName(application)}};
    }
    // The bundle identifier is checked before the status, matching the chip's order.
    if (installation->bundleIdentifier != CodexBundleInspector::expectedBundleIdentifier) {
        return "The installed application passed signature and adapter identity checks. Account isolation "
               "requires runtime verification.";
    }
    // An unverified version, or any status not listed here, falls through to the final message.
    switch (installation->compatibilityStatus) {
    case CodexCompatibilityStatus::verified:
        return "This Codex version is included in Morvanta's built-in compatibility list.";
    case CodexCompatibilityStatus::locallyVerified:
        return "This exact Codex build passed a local compatibility check on this computer.";
    case CodexCompatibilityStatus::unverifiedVersion:
        break;
    }
    return "This Codex version has not passed compatibility verification and cannot be launched.";
}

// ---- Profile card ----

DiagnosticStatus directoryStatus(const std::optional<ProfileDiagnosticsReport>& diagnostics) {
    // The first check named "profileDirectories" decides the status. No report, or no such check,
    // counts as pending.
    if (diagnostics) {
        for (const DiagnosticCheck& check : diagnostics->checks) {
            if (check.identifier == "profileDirectories") {
                return check.status;
            }
        }
    }
    return DiagnosticStatus::pending;
}

std::optional<ChipPresentation> directoryWarningPresentation(DiagnosticStatus status) {
    // Only a passing check hides the chip. Pending shows a yellow chip and a failure shows a red
    // one.
    switch (status) {
    case DiagnosticStatus::pass:
        return std::nullopt;
    case DiagnosticStatus::pending:
        return ChipPresentation{"Profile data pending", "externaldrive", StatusTone::yellow,
                                "The profile data directory has not completed its local safety checks yet."};
    case DiagnosticStatus::fail:
        break;
    }
    return ChipPresentation{"Profile data unsafe", "externaldrive", StatusTone::red,
                            "The profile data directory failed a local ownership or safety check."};
}

std::optional<ChipPresentation> vlessStatus(const std::optional<VLESSConnectionLabel>& connection,
                                            const ProfileLifecycleViewState& lifecycle,
                                            const std::optional<ProfileProxyHealth>& health) {
    // The checks run in order. No connection gives no chip. A launch in progress overrides any
    // health result. Then missing or unverified health, available, and unavailable are tested in
    // turn, and any other health value, such as checking, gets the yellow checking chip.
    if (!connection) {
        return std::nullopt;
    }
    if (lifecycle.kind() == ProfileLifecycleViewState::Case::launching) {
        return ChipPresentation{connection->text("Connecting · {0}"), "network", StatusTone::yellow,
                                "Morvanta is starting this profile's Xray and checking its VLESS connection."};
    }
    if (!health || health->as<ProfileProxyHealth::Unverified>() != nullptr) {
        return ChipPresentation{connection->text("{0}"), "network", StatusTone::blue,
                                "The selected VLESS connection has not passed an endpoint check in this app session."};
    }
    if (health->as<ProfileProxyHealth::Available>() != nullptr) {
        return ChipPresentation{connection->text("{0} · working"), "network", StatusTone::green,
                                "The selected VLESS connection passed its endpoint check. This does not prove that "
                                "the application used it."};
    }
    if (health->as<ProfileProxyHealth::Unavailable>() != nullptr) {
        return ChipPresentation{connection->text("{0} · unavailable"), "network", StatusTone::red,
                                "The selected VLESS connection could not be confirmed available by its latest "
                                "health check."};
    }
    return ChipPresentation{connection->text("{0} · checking"), "network", StatusTone::yellow,
                            "Morvanta is checking whether the selected VLESS connection can reach the internet."};
}

std::optional<ChipPresentation> restoredRouteChip(const ProfileLifecycleViewState& lifecycle) {
    // Only the restored-running state carries a proxy status. Every other state gives no chip.
    const auto* restored = std::get_if<ProfileLifecycleViewState::RestoredRunning>(&lifecycle.value());
    if (restored == nullptr) {
        return std::nullopt;
    }
    // notApplicable gives no chip. Unavailable, like unverified, is yellow rather than red.
    switch (restored->proxy) {
    case RestoredProxyStatus::notApplicable:
        return std::nullopt;
    case RestoredProxyStatus::available:
        return ChipPresentation{"Xray available", "network", StatusTone::green,
                                "The restored profile's exact local Xray route was verified read-only. This does "
                                "not prove that all application traffic is proxied."};
    case RestoredProxyStatus::unverified:
        return ChipPresentation{"Proxy status unverified", "network", StatusTone::yellow,
                                "Morvanta found proxy metadata but could not verify the exact restored Xray route."};
    case RestoredProxyStatus::unavailable:
        break;
    }
    return ChipPresentation{"Proxy unavailable", "network", StatusTone::yellow,
                            "The restored profile's Xray route is unavailable."};
}

// ---- Inspector ----

std::optional<ProfileRunMetadata> lifecycleRunMetadata(const ProfileLifecycleViewState& state) {
    // The state's own run is used first, then the run attached to a failure, which may itself be
    // empty.
    if (const ProfileRunMetadata* run = state.run()) {
        return *run;
    }
    if (const ProfileLifecycleFailure* failure = state.failure()) {
        return failure->run;
    }
    return std::nullopt;
}

std::vector<InspectorItem> proxyHealthDetails(const std::optional<ProfileProxyHealth>& health,
                                              ProfileDraft::Application application) {
    std::vector<InspectorItem> items;
    // Only the first matching health kind adds items. No health, or a kind not listed here, shows
    // "Not tested".
    if (health) {
        if (const auto* available = health->as<ProfileProxyHealth::Available>()) {
            items.push_back(field("Proxy status", "Working"));
            if (available->externalIP) {
                items.push_back(field("External IP", *available->externalIP));
            }
            items.push_back(dateField("Checked", available->checkedAt));
            return items;
        }
        if (const auto* unavailable = health->as<ProfileProxyHealth::Unavailable>()) {
            items.push_back(field("Proxy status", "Unavailable"));
            // The unavailability reason is rewritten for the application, without a seal finding.
            items.push_back(message(applicationMessage(unavailable->reason, application, std::nullopt), StatusTone::red));
            items.push_back(dateField("Checked", unavailable->checkedAt));
            return items;
        }
        if (health->as<ProfileProxyHealth::Checking>() != nullptr) {
            items.push_back(field("Proxy status", "Checking…"));
            return items;
        }
    }
    items.push_back(field("Proxy status", "Not tested"));
    return items;
}

std::vector<InspectorItem> lifecycleDetails(const ProfileLifecycleViewState& state,
                                            const std::optional<std::string>& lifecycleMessage,
                                            const std::optional<std::string>& launchBlockReason) {
    using Case = ProfileLifecycleViewState::Case;
    std::vector<InspectorItem> items;
    // Run details are listed whenever the state or its failure carries a run.
    if (const auto run = lifecycleRunMetadata(state)) {
        items.push_back(dateField("Started", run->startedAt));
        items.push_back(field("Root PID", std::to_string(run->rootPID)));
        if (run->continuityWarning) {
            items.push_back(message(*run->continuityWarning, StatusTone::yellow));
        }
        // Only the first 8 characters of the lower-case run identifier are shown.
        items.push_back(field("Run ID", run->runID.lowerString().substr(0, 8)));
        items.push_back(field("Launch log", run->logURL.string()));
    }
    if (lifecycleMessage) {
        // The message is blue by default. It turns yellow for states that need the user's
        // attention and red for status-unavailable and failed states.
        StatusTone tone = StatusTone::blue;
        switch (state.kind()) {
        case Case::descendantsRunning:
        case Case::awaitingConfirmation:
        case Case::recoveryRequired:
            tone = StatusTone::yellow;
            break;
        case Case::statusUnavailable:
        case Case::failed:
            tone = StatusTone::red;
            break;
        default:
            break;
        }
        items.push_back(message(*lifecycleMessage, tone, "profile.lifecycle-message"));
    }
    // Some states add a fixed explanation after the lifecycle message.
    switch (state.kind()) {
    case Case::statusUnavailable:
        items.push_back(message("Process status could not be reconciled. Lifecycle controls are disabled.",
                                StatusTone::red));
        break;
    case Case::descendantsRunning:
        items.push_back(message("The root process exited, but managed descendants are still running.",
                                StatusTone::yellow));
        break;
    case Case::awaitingConfirmation:
        items.push_back(message("The managed process group has stopped. Confirm only after the application is "
                                "visibly closed.",
                                StatusTone::yellow));
        break;
    case Case::recoveryRequired:
        items.push_back(message("Morvanta will recover only if the recorded PID is absent and its process group is "
                                "empty. No process will be stopped.",
                                StatusTone::yellow));
        break;
    case Case::restoredRunning: {
        items.push_back(message("Observation restored. Close the application in its own window; Morvanta will not "
                                "signal a process from a previous session.",
                                StatusTone::blue));
        // The restored proxy field appears only when a route chip exists, so a notApplicable proxy
        // adds nothing.
        if (const auto chip = restoredRouteChip(state)) {
            items.push_back(field("Restored proxy", chip->text.key));
        }
        break;
    }
    default:
        // The launch block reason is shown only in the remaining states, and only when their
        // action is a launch.
        if (launchBlockReason && lifecyclePresentation(state).action == ProfileLifecycleAction::launch) {
            items.push_back(message(*launchBlockReason, StatusTone::yellow));
        }
        break;
    }
    return items;
}

LifecycleControl lifecycleControl(const ProfileLifecyclePresentation& presentation, bool actionAvailable,
                                  std::string_view owner) {
    LifecycleControl control;
    // A control needs both a title and an action to be a button. A progress state gets a progress
    // control. Any other state leaves the control at its defaults.
    if (presentation.actionTitle && presentation.action) {
        control.kind = LifecycleControl::Kind::button;
        control.title = *presentation.actionTitle;
        control.icon = presentation.icon;
        // Launch is the only action drawn as the primary button.
        control.primary = *presentation.action == ProfileLifecycleAction::launch;
        control.enabled = actionAvailable;
        // For example, a card owner "profile.<lower-case id>" gets the owner, a dot, and the
        // action's raw name.
        control.identifier = std::string(owner) + "." + std::string(toRaw(*presentation.action));
    } else if (presentation.isProgress) {
        control.kind = LifecycleControl::Kind::progress;
        control.title = presentation.text;
        control.identifier = std::string(owner) + ".progress";
    }
    return control;
}

// ---- Page ----

ProfilesContent profilesContent(const CatalogViewState& catalog, bool hasProfiles) {
    // Idle and loading both show the loading content. A loaded catalog shows the list, or the
    // empty view when it has no profiles.
    switch (catalog.kind()) {
    case CatalogViewState::Case::idle:
    case CatalogViewState::Case::loading:
        return ProfilesContent::loading;
    case CatalogViewState::Case::failed:
        return ProfilesContent::error;
    case CatalogViewState::Case::loaded:
        break;
    }
    return hasProfiles ? ProfilesContent::list : ProfilesContent::empty;
}

bool canRefreshProfiles(const CatalogViewState& catalog, bool lifecycleOperationRunning) {
    // Refreshing is refused while the catalog is loading or while any lifecycle operation is
    // running.
    return catalog.kind() != CatalogViewState::Case::loading && !lifecycleOperationRunning;
}

bool showsCompatibilityNotice(const InstallationViewState& installation) {
    // The notice appears only for a present installation whose version is unverified.
    return installation.installation() != nullptr &&
           installation.installation()->compatibilityStatus == CodexCompatibilityStatus::unverifiedVersion;
}

bool canCheckCompatibility(const CompatibilityCheckViewState& check, bool lifecycleOperationRunning) {
    return !isCheckingCompatibility(check) && !lifecycleOperationRunning;
}

bool isCheckingCompatibility(const CompatibilityCheckViewState& check) {
    return check.kind() == CompatibilityCheckViewState::Case::checking;
}

// ---- Over the model ----

namespace {

// The connection a profile's VLESS route names; none without one.
std::optional<VLESSConnectionLabel> connectionLabel(const AppModel& model, const AppProfile& profile) {
    // A profile without a saved connection identifier has no label, even if it has another proxy.
    if (!profile.proxyConnectionID) {
        return std::nullopt;
    }
    // A connection the library no longer holds gets the missing label. Otherwise the label uses
    // the model's name, or an empty string when the name is unknown.
    if (model.isProxyConnectionMissing(profile)) {
        return VLESSConnectionLabel::missing();
    }
    return VLESSConnectionLabel(model.proxyConnectionName(profile).value_or(std::string()));
}

ChipPresentation lifecycleChip(const ProfileLifecycleViewState& state) {
    const ProfileLifecyclePresentation presentation = lifecyclePresentation(state);
    return {presentation.text, presentation.icon, statusTone(presentation.tone), lifecycleHelpText(state)};
}

}  // namespace

std::string profileCardIdentifier(const Uuid& profileID) {
    // The card identifier is the lower-case profile identifier under a "profile." prefix.
    return "profile." + profileID.lowerString();
}

ProfileCardPresentation profileCardPresentation(const AppModel& model, const AppProfile& profile) {
    const ProfileLifecycleViewState state = model.lifecycleState(profile);
    const std::string identifier = profileCardIdentifier(profile.id);
    ProfileCardPresentation card;
    card.identifier = identifier;
    card.lifecycleChip = lifecycleChip(state);
    // This yields "profile.<lower-case id>.state." followed by the state's identifier.
    card.lifecycleChipIdentifier = identifier + ".state." + std::string(lifecycleStateIdentifier(state));
    // The card draws only a button; a progress keeps the button pressed from the keyboard busy
    // through the work.
    card.lifecycleButton =
        lifecycleControl(lifecyclePresentation(state), model.lifecycleAction(profile).has_value(), identifier);
    // The directory chip comes from the diagnostics' directory check and is absent once that check
    // passes.
    card.directoryChip = directoryWarningPresentation(directoryStatus(model.diagnostics(profile)));
    const ProfileDraft::Application application = ProfileDraft::applicationFor(profile.adapterIdentifier);
    card.compatibilityChip = profileCompatibilityChip(model.compatibility(profile), application);
    card.vlessChip = vlessStatus(connectionLabel(model, profile), state, model.proxyHealth(profile));
    // The has_value guard matters because two empty optionals compare equal. Without it, a profile
    // with no connection would look as if it were testing whenever no connection test runs.
    card.testingProxy =
        profile.proxyConnectionID.has_value() && model.testingProxyConnectionID() == profile.proxyConnectionID;
    const ProfileTrafficState traffic = model.trafficState(profile);
    card.trafficChip = profileTrafficChip(traffic);
    // The identifier suffix comes from a second presentation built from the same traffic value, so
    // it matches the chip.
    card.trafficIdentifier = identifier + ".traffic." + ProfileTrafficPresentation(traffic).identifier;
    card.restoredChip = restoredRouteChip(state);
    return card;
}

std::optional<ProfileInspectorPresentation> profileInspectorPresentation(const AppModel& model) {
    const std::optional<AppProfile> selected = model.selectedProfile();
    // With no profile selected there is no inspector.
    if (!selected) {
        return std::nullopt;
    }
    const AppProfile& profile = *selected;
    const ProfileLifecycleViewState state = model.lifecycleState(profile);
    ProfileInspectorPresentation inspector;
    inspector.profileID = profile.id;
    inspector.name = profile.name;
    inspector.applicationName = profile.application.displayName;
    inspector.bundlePath = profile.application.bundlePath;
    inspector.lifecycleChip = lifecycleChip(state);
    inspector.lifecycleChipIdentifier = "profile.inspector.state." + std::string(lifecycleStateIdentifier(state));
    const ProfileDraft::Application application = ProfileDraft::applicationFor(profile.adapterIdentifier);
    inspector.compatibilityChip = profileCompatibilityChip(model.compatibility(profile), application);
    inspector.fields = {
        field("Application path", profile.application.bundlePath),
        field("Profile data location", ProfilePaths(profile.id, model.baseDirectory()).root.string()),
        field("Launch adapter", profile.adapterIdentifier),
    };
    inspector.network = profileNetworkPresentation(profile.proxy, connectionLabel(model, profile),
                                                   model.proxyConnectionTransport(profile));
    inspector.trafficDetail = ProfileTrafficPresentation(model.trafficState(profile)).detail;
    // Proxy health is shown for a profile with either a saved connection or a proxy of its own.
    inspector.showsProxyHealth = profile.proxyConnectionID.has_value() || profile.proxy.has_value();
    if (inspector.showsProxyHealth) {
        inspector.proxyHealth = proxyHealthDetails(model.proxyHealth(profile), application);
    }
    inspector.testingThisProfile = model.testingProfileProxyID() == profile.id;
    // A new test can start only while no connection test and no profile proxy test is running.
    inspector.canTestProxy = !model.testingProxyConnectionID() && !model.testingProfileProxyID();
    std::optional<std::string> lifecycleMessage = model.lifecycleMessage(profile);
    if (lifecycleMessage) {
        // The raw lifecycle message is rewritten for the application, together with the model's
        // seal finding.
        lifecycleMessage = applicationMessage(*lifecycleMessage, application, model.lifecycleSealFinding(profile));
    }
    inspector.lifecycleDetails = lifecycleDetails(state, lifecycleMessage, model.launchBlockReason(profile));
    if (const auto report = model.diagnostics(profile)) {
        for (const DiagnosticCheck& check : report->checks) {
            inspector.diagnostics.push_back(diagnosticRowPresentation(check));
        }
    }
    inspector.canDelete = model.canDelete(profile);
    inspector.offersConfiguration = ProfileConfigurationFile::hasConfigurationFile(profile);
    inspector.lifecycleControl =
        lifecycleControl(lifecyclePresentation(state), model.lifecycleAction(profile).has_value());
    return inspector;
}

ProfilesPagePresentation profilesPagePresentation(const AppModel& model) {
    const std::vector<AppProfile>& profiles = model.profiles();
    // The busy flag is read once and used for both the refresh and the compatibility-check
    // decisions.
    const bool busy = model.hasLifecycleOperationInFlight();
    ProfilesPagePresentation page;
    page.content = profilesContent(model.catalogState(), !profiles.empty());
    page.failureMessage = model.catalogState().message();
    page.canRefresh = canRefreshProfiles(model.catalogState(), busy);
    page.profileCount = static_cast<std::int64_t>(profiles.size());
    page.runningCount = model.runningProfileCount();
    page.showsDevelopmentStorage = model.isDevelopmentStorage();
    page.baseDirectory = model.baseDirectory().string();
    page.showsDurabilityNotice = model.catalogDurability() == ProfileCatalogDurability::unconfirmed;
    page.showsCompatibilityNotice = showsCompatibilityNotice(model.installationState());
    page.compatibilityChecking = isCheckingCompatibility(model.compatibilityCheckState());
    page.canCheckCompatibility = canCheckCompatibility(model.compatibilityCheckState(), busy);
    // Each group keeps its key, its application's display name and bundle path, and its profile
    // identifiers in the group's order.
    for (const ProfileApplicationGroup& group : makeProfileApplicationGroups(profiles)) {
        ProfileGroupPresentation shown{group.id.key(),
                                       group.application.displayName, group.application.bundlePath, {}};
        for (const AppProfile& profile : group.profiles) {
            shown.profileIDs.push_back(profile.id);
        }
        page.groups.push_back(std::move(shown));
    }
    // The application count is the number of groups, so it is set only after they are built.
    page.applicationCount = static_cast<std::int64_t>(page.groups.size());
    return page;
}

}  // namespace morvanta
