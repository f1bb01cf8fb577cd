/*
 * Turns the application model into plain view values for the dashboard pages. These cover the
 * overview's metrics and installation card, one card per application group, and the compatibility
 * page with its update notice and button states. They also cover the activity page's filters and
 * rows. Each function reads the model afresh and keeps nothing between calls; the only lasting
 * state is the activity kind table built on first use. Status text, kind display and run labels
 * come from the small helpers here, so every page words the same state the same way.
 */
#include "app/presentation/DashboardPresentation.h"

#include <algorithm>

#include "app/ErrorDescription.h"
#include "app/ProfileLifecyclePresentation.h"
#include "app/ProfileOrder.h"
#include "app/presentation/ProfilesPresentation.h"

namespace morvanta {

namespace {

// Puts the separator only between parts: {"arm64", "x86_64"} with ", " gives "arm64, x86_64". One
// part gives that part alone, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        text += index == 0 ? std::string_view() : separator;
        text += parts[index];
    }
    return text;
}

}  // namespace

// Verified and locally verified have their own text; unverifiedVersion, and any value outside the
// listed cases, falls through to "Version unverified".
std::string_view compatibilityStatusText(CodexCompatibilityStatus status) noexcept {
    switch (status) {
    case CodexCompatibilityStatus::verified:
        return "Built-in verified";
    case CodexCompatibilityStatus::locallyVerified:
        return "Locally verified";
    case CodexCompatibilityStatus::unverifiedVersion:
        break;
    }
    return "Version unverified";
}

// ---- Overview ----

OverviewDashboardPresentation overviewDashboard(const AppModel& model) {
    OverviewDashboardPresentation shown;
    // Each metric pairs a label and a count, as decimal text, with an icon name and a color name.
    shown.metrics = {
        {"Profiles", std::to_string(model.profiles().size()), "square.stack.3d.up", "blue"},
        {"Running", std::to_string(model.runningProfileCount()), "play.circle.fill", "green"},
        {"VLESS connections", std::to_string(model.proxyConnections().size()), "network", "purple"},
    };
    const InstallationViewState& installation = model.installationState();
    // Loading and unavailable states get fixed titles; unavailable words its message through
    // applicationMessage with the state's seal.
    switch (installation.kind()) {
    case InstallationViewState::Case::loading:
        shown.installation = {"Codex", "Inspecting installed application…", {}, "hourglass"};
        break;
    case InstallationViewState::Case::unavailable:
        shown.installation = {"Codex unavailable", applicationMessage(installation.message(), ProfileDraft::Application::codex, installation.seal()),
                              {}, "exclamationmark.triangle"};
        break;
    case InstallationViewState::Case::available: {
        const CodexInstallation& codex = *installation.installation();
        // The detail line is the path with a " · " prefix; the shield icon shows a check only when
        // the status is launch-approved.
        shown.installation = {"Codex " + codex.marketingVersion,
                              std::string(compatibilityStatusText(codex.compatibilityStatus)),
                              " · " + codex.bundleURL.string(),
                              isLaunchApproved(codex.compatibilityStatus) ? "checkmark.shield"
                                                                          : "exclamationmark.shield"};
        break;
    }
    }
    return shown;
}

// ---- Applications ----

std::vector<ApplicationCardPresentation> applicationCards(const AppModel& model) {
    std::vector<ApplicationCardPresentation> cards;
    // One card per group that makeProfileApplicationGroups returns, in its order. Each profile row
    // carries the upper-case ID, the name, the raw color token and the lifecycle text for its
    // current state.
    for (const ProfileApplicationGroup& group : makeProfileApplicationGroups(model.profiles())) {
        ApplicationCardPresentation card{group.id.key(),
                                         group.application.displayName,
                                         group.application.marketingVersion,
                                         group.application.buildVersion,
                                         group.application.bundlePath,
                                         {}};
        for (const AppProfile& profile : group.profiles) {
            card.profiles.push_back({profile.id.upperString(), profile.name,
                                     std::string(kProfileColorTokenTable.toRaw(profile.color)),
                                     lifecyclePresentation(model.lifecycleState(profile)).text});
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

// ---- Compatibility ----

namespace {

std::optional<UpdateNoticePresentation> updateNotice(const CodexUpdateViewState& state) {
    // build writes the marketing version and build as "<version> (<build>" and lets each case
    // close the parenthesis. For marketing M and build B, the installed case gives "... M (B) is
    // installed and launch-approved."
    const auto build = [&state](std::string_view closing) {
        return "Codex " + state.marketing() + " (" + state.build() + std::string(closing);
    };
    switch (state.kind()) {
    case CodexUpdateViewState::Case::requested:
        return UpdateNoticePresentation{
            "blue", "arrow.down.circle",
            build(") opened. In the ChatGPT menu choose Check for Updates…, finish the official update, "
                  "then recheck here.")};
    case CodexUpdateViewState::Case::installed:
        return UpdateNoticePresentation{"green", "checkmark.circle", build(") is installed and launch-approved.")};
    case CodexUpdateViewState::Case::compatibilityRequired:
        return UpdateNoticePresentation{
            "orange", "exclamationmark.shield",
            build(") is installed and requires the compatibility check below.")};
    case CodexUpdateViewState::Case::failed:
        return UpdateNoticePresentation{
            "red", "xmark.octagon",
            "Update check failed: " + applicationMessage(state.message(), ProfileDraft::Application::codex, state.seal())};
    // Idle and opening show no notice; the page then tells them apart through updateStatus.
    case CodexUpdateViewState::Case::idle:
    case CodexUpdateViewState::Case::opening:
        break;
    }
    return std::nullopt;
}

}  // namespace

CompatibilityDashboardPresentation compatibilityDashboard(const AppModel& model) {
    CompatibilityDashboardPresentation shown;
    const InstallationViewState& installation = model.installationState();
    switch (installation.kind()) {
    // Loading and unavailable return early with only the form, and for unavailable the message,
    // set; rows and buttons keep their defaults.
    case InstallationViewState::Case::loading:
        shown.form = "loading";
        return shown;
    case InstallationViewState::Case::unavailable:
        shown.form = "unavailable";
        shown.message = applicationMessage(installation.message(), ProfileDraft::Application::codex, installation.seal());
        return shown;
    case InstallationViewState::Case::available:
        shown.form = "available";
        break;
    }
    // An available state always holds its installation; the pointer says so only at run time.
    const CodexInstallation* const found = installation.installation();
    if (found == nullptr) {
        shown.form = "unavailable";
        return shown;
    }
    const CodexInstallation& codex = *found;
    // Launch approval alone picks green or orange for the status.
    const bool approved = isLaunchApproved(codex.compatibilityStatus);
    shown.displayName = codex.displayName;
    shown.bundlePath = codex.bundleURL.string();
    shown.statusText = std::string(compatibilityStatusText(codex.compatibilityStatus));
    shown.statusColor = approved ? "green" : "orange";
    shown.rows = {
        {"Application path", shown.bundlePath},
        {"Bundle identifier", codex.bundleIdentifier},
        {"Version", codex.marketingVersion + " (" + codex.buildVersion + ")"},
        {"Architectures", joined(codex.architectures, ", ")},
        {"Signing team", codex.signingTeamIdentifier},
        {"Launch approval", shown.statusText, true},
    };
    const CodexUpdateViewState& update = model.codexUpdateState();
    const bool opening = update.kind() == CodexUpdateViewState::Case::opening;
    shown.notice = updateNotice(update);
    // A notice wins over opening: requested, installed, compatibilityRequired and failed give
    // "notice", opening gives "opening", and idle gives "idle".
    shown.updateStatus = shown.notice ? "notice" : opening ? "opening" : "idle";
    shown.updateEnabled = model.canRequestCodexUpdate();
    shown.recheckEnabled = !opening;
    shown.showsCheck = showsCompatibilityNotice(installation);
    // The check button reads "Checking…" during a check. canCheckCompatibility decides whether it
    // is enabled, taking any lifecycle operation in flight into account.
    shown.checkTitle = isCheckingCompatibility(model.compatibilityCheckState()) ? "Checking…" : "Check new version";
    shown.checkEnabled = canCheckCompatibility(model.compatibilityCheckState(), model.hasLifecycleOperationInFlight());
    return shown;
}

// ---- Activity ----

const std::vector<ActivityKindPresentation>& activityKindPresentations() {
    // Built once, on first call; its order is the order of the kind filter options after "All
    // events".
    static const std::vector<ActivityKindPresentation> kinds = {
        {ProfileHistoryKind::launch, "event kind|Launch", "play.circle", "blue"},
        {ProfileHistoryKind::stop, "event kind|Stop", "stop.circle", "secondary"},
        {ProfileHistoryKind::recovery, "event kind|Recovery", "wrench.and.screwdriver", "orange"},
        {ProfileHistoryKind::proxy, "event kind|Proxy", "network", "green"},
        {ProfileHistoryKind::error, "event kind|Error", "exclamationmark.triangle", "red"},
    };
    return kinds;
}

const ActivityKindPresentation& activityKindPresentation(ProfileHistoryKind kind) {
    const auto& kinds = activityKindPresentations();
    // A linear search over the five entries for the one with this kind.
    return *std::find_if(kinds.begin(), kinds.end(),
                         [kind](const ActivityKindPresentation& each) { return each.kind == kind; });
}

std::string runLabel(const Uuid& runID) {
    // Only the first eight characters of the upper-case text form are shown.
    return runID.upperString().substr(0, 8);
}

ActivityHistoryPresentation activityHistory(const AppModel& model) {
    ActivityHistoryPresentation shown;
    const bool loading = model.isLoadingActivity();
    shown.refreshTitle = loading ? "Refreshing…" : "Refresh";
    shown.refreshEnabled = !loading;

    const std::vector<AppProfile>& profiles = model.profiles();
    const std::optional<Uuid>& profileFilter = model.activityProfileFilter();
    // Index 0 is always "All profiles". A matching profile's index is the option count before its
    // own option is pushed, so filtering on the second profile gives index 2. With no match, the
    // selected index keeps its default.
    shown.profileOptions.push_back({"All profiles", true, std::nullopt});
    for (const AppProfile& profile : profiles) {
        if (profileFilter == profile.id) {
            shown.selectedProfileIndex = static_cast<int>(shown.profileOptions.size());
        }
        shown.profileOptions.push_back({profile.name, false, profile.id.upperString()});
    }
    const std::optional<ProfileHistoryKind>& kindFilter = model.activityKindFilter();
    shown.kindOptions.push_back({"All events", true, std::nullopt});
    for (const ActivityKindPresentation& kind : activityKindPresentations()) {
        // Kinds follow the same rule, offset by the "All events" option at index 0.
        if (kindFilter == kind.kind) {
            shown.selectedKindIndex = static_cast<int>(shown.kindOptions.size());
        }
        shown.kindOptions.push_back({std::string(kind.title), true, std::string(toRaw(kind.kind))});
    }

    const std::size_t eventCount = model.filteredActivityEvents().size();
    shown.eventCount = static_cast<std::int64_t>(eventCount);
    // ignoredCount is set only when at least one entry was ignored; otherwise it keeps its
    // default.
    if (model.ignoredActivityEntryCount() >= 1) {
        shown.ignoredCount = static_cast<std::int64_t>(model.ignoredActivityEntryCount());
    }
    // The empty state waits for loading to end, so an empty list during a refresh shows no empty
    // message.
    shown.showsEmptyState = !loading && eventCount == 0;
    return shown;
}

std::vector<ActivityRowPresentation> activityEventRows(const AppModel& model) {
    const std::vector<AppProfile>& profiles = model.profiles();
    std::vector<ActivityRowPresentation> rows;
    // Rows follow the model's filtered order. Each profile is looked up by ID: an event whose
    // profile is no longer listed gets no profile name, and an event without a run ID gets no run
    // label.
    for (const ProfileHistoryEvent& event : model.filteredActivityEvents()) {
        const ActivityKindPresentation& kind = activityKindPresentation(event.kind);
        const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                          [&event](const AppProfile& each) { return each.id == event.profileID; });
        rows.push_back({event.id, std::string(kind.icon), std::string(kind.color), std::string(kind.title),
                        event.summary,
                        profile == profiles.end() ? std::nullopt : std::optional<std::string>(profile->name),
                        event.runID ? std::optional<std::string>(runLabel(*event.runID)) : std::nullopt,
                        event.occurredAt});
    }
    return rows;
}

}  // namespace morvanta
