/*
 * Loads the profile catalog and the connection library in two background steps and publishes their
 * results on the main thread. load reads the catalog and the library together. It then publishes
 * the list at once through applyProfileContext, using the model's own current maps as the context.
 * Next it inspects the four default bundles and builds a fresh profile context, which is applied
 * against a baseline of installation states taken after the first step. Either step is dropped if
 * a newer load began in the meantime. loadProfileContext builds the same kind of context without
 * publishing it, and applyProfileContext merges any outcome into the published fields, guarded by
 * lifecycle tokens, per-profile lifecycle revisions and QA overrides.
 */
#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "app/ProfileOrder.h"
#include "app/StoreLoads.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"

// The catalog load: a fast first step (catalog and connection library) and a slow second
// one (code signatures, diagnostics, run status), each applied only while its load is the
// newest. Background jobs hold copies and service references, never the model.

namespace morvanta {
namespace {

// Prefixed to a failed re-read's description when profiles are already shown: the list stays, and
// only actionError carries the failure.
constexpr char kRefreshFailedPrefix[] = "Profiles refresh failed: ";

// A proxy check's result speaks for the route it checked: the manual proxy or the saved
// connection the record named then.
bool sameRoute(const AppProfile& a, const AppProfile& b) {
    // Either field differing counts as a new route, so a change of only the saved connection ID
    // still clears the profile's proxy health in applyProfileContext.
    return a.proxy == b.proxy && a.proxyConnectionID == b.proxyConnectionID;
}

// Result of the first background step. Each half holds either its value or an error description,
// so a failure of one read never hides the other.
struct CatalogReads {
    std::variant<ProfileCatalogSnapshot, ProfileLoadFailure> catalog;
    std::variant<std::vector<VLESSConnection>, std::string> connections;
};

// Result of the second background step. The job overwrites all four default states; context stays
// empty when the catalog read failed, and that tells load to skip the second publication.
struct LoadInspections {
    InstallationViewState codex = InstallationViewState::loading();
    InstallationViewState claude = InstallationViewState::loading();
    InstallationViewState zcode = InstallationViewState::loading();
    InstallationViewState chrome = InstallationViewState::loading();
    std::optional<ProfileLoadContext> context;
};

}  // namespace

// beginLoadGeneration marks this load as the newest. Each await is followed by
// isCurrentLoadGeneration, so a load started later makes this one return without publishing
// anything further.
Task<void> AppModel::load() {
    assertMainThread();
    const Uuid generation = beginLoadGeneration();
    // Only an empty list falls back to loading; shown profiles stay visible while they are
    // re-read.
    if (profiles().empty()) {
        catalogState.set(CatalogViewState::loading());
    }
    // The default bundle states are reset at once and stay loading until the second step publishes
    // its inspections.
    installationState.set(InstallationViewState::loading());
    claudeInstallationState.set(InstallationViewState::loading());
    zcodeInstallationState.set(InstallationViewState::loading());
    chromeInstallationState.set(InstallationViewState::loading());
    // This load's memos, shared by its second step and released with it.
    const ProfileLoadInspectors inspectors{
        std::make_shared<LoadScopedInspector>(services_.inspector),
        std::make_shared<LoadScopedInspector>(services_.claudeInspector),
        std::make_shared<LoadScopedInspector>(services_.zcodeInspector),
        std::make_shared<LoadScopedInspector>(services_.chromeInspector),
    };

    // The job captures service handles rather than this, so it can run on a background executor
    // while the model keeps changing.
    auto read = [repository = services_.repository, library = proxyRepository_] {
        CatalogReads reads;
        try {
            reads.catalog = loadCatalog(*repository);
        } catch (...) {
            reads.catalog = ProfileLoadFailure{errorDescription(std::current_exception())};
        }
        // Whatever the catalog did.
        try {
            reads.connections = loadConnections(*library);
        } catch (...) {
            reads.connections = errorDescription(std::current_exception());
        }
        return reads;
    };
    // A library action's re-read that starts after this read is newer than it.
    const std::uint64_t listGeneration = ++proxyListGeneration_;
    CatalogReads reads = co_await offload(std::move(read));
    if (!isCurrentLoadGeneration(generation)) {
        co_return;
    }

    // The counter was raised before the await. Example: this load takes 5, a library action takes
    // 6 during the read, and 5 != 6 leaves the action's list in place.
    if (listGeneration != proxyListGeneration_) {
        // A newer list is already published or on its way.
    } else if (auto* connections = std::get_if<std::vector<VLESSConnection>>(&reads.connections)) {
        // An earlier library error stays until a library action clears it.
        proxyConnections.set(std::move(*connections));
    } else {
        // An unreadable library empties the shown list and publishes the error.
        proxyConnections.set({});
        proxyConnectionError.set(std::get<std::string>(reads.connections));
    }
    // The context reuses the published installation, diagnostics and lifecycle maps and the
    // current revisions. Every read profile without a token therefore passes the revision check,
    // has its revision raised by one, keeps its values and loses its lifecycle message. A profile
    // new to the list finds no entry and shows as loading, with lifecycle checking.
    if (const auto* snapshot = std::get_if<ProfileCatalogSnapshot>(&reads.catalog)) {
        // The list at once; shown profiles keep what is known of them until the second step.
        applyProfileContext(ProfileLoadContext{.snapshot = *snapshot,
                                               .installations = profileInstallationStates(),
                                               .diagnostics = profileDiagnostics(),
                                               .lifecycleStates = profileLifecycleStates(),
                                               .observedLifecycleRevisions = lifecycleRevisions_},
                            /*updateCatalog=*/true, std::nullopt);
    } else {
        // A failed catalog read is published now; the second step still runs to inspect the
        // default bundles.
        applyProfileContext(std::get<ProfileLoadFailure>(reads.catalog), /*updateCatalog=*/true, std::nullopt);
    }
    // Copied after the first step raised each applied profile's revision. The second step observes
    // these values, so any lifecycle change between the two steps makes them differ.
    const Map<std::uint64_t> revisions = lifecycleRevisions_;
    // Baseline for the second step: an installation state that differs from this one when that
    // step lands was set by someone else, and it is kept.
    Map<InstallationViewState> baseline = profileInstallationStates();

    // Captures copies only: the catalog variant (moved, since load no longer needs it), the
    // revisions and the per-load inspectors.
    auto inspect = [inspectors, catalog = std::move(reads.catalog),
                    baseDirectory = services_.repository->baseDirectory(), lifecycle = services_.lifecycle,
                    revisions] {
        LoadInspections results;
        // Also when the catalog could not be read.
        results.codex = inspectInstallation(*inspectors.codex, CodexBundleInspector::defaultBundleURL());
        results.claude = inspectInstallation(*inspectors.claude, ClaudeBundleInspector::defaultBundleURL());
        results.zcode = inspectInstallation(*inspectors.zcode, ZCodeBundleInspector::defaultBundleURL());
        results.chrome = inspectInstallation(*inspectors.chrome, ChromeBundleInspector::defaultBundleURL());
        if (const auto* snapshot = std::get_if<ProfileCatalogSnapshot>(&catalog)) {
            // results.codex, just inspected, is passed as the default installation in place of the
            // published one, which this load reset to loading.
            results.context = makeProfileLoadContext(*snapshot, baseDirectory, inspectors, *lifecycle,
                                                     results.codex, revisions);
        }
        return results;
    };
    // A newer load begun during the inspections drops these results whole, the default bundle
    // states included.
    LoadInspections results = co_await offload(std::move(inspect));
    if (!isCurrentLoadGeneration(generation)) {
        co_return;
    }

    installationState.set(std::move(results.codex));
    claudeInstallationState.set(std::move(results.claude));
    zcodeInstallationState.set(std::move(results.zcode));
    chromeInstallationState.set(std::move(results.chrome));
    // A catalog error was published by the first step.
    if (results.context) {
        // The list is not replaced, because the first step already published it. The baseline lets
        // installation changes made between the steps win over the inspection.
        applyProfileContext(std::move(*results.context), /*updateCatalog=*/false, std::move(baseline));
    }
}

// Starts a load as a workflow without waiting. Loads may overlap, and the generation checks inside
// load decide which one publishes.
void AppModel::startLoad() {
    assertMainThread();
    startWorkflow(load());
}

// Builds the same context as a load's second step, but in one background job and with the
// services' own inspectors rather than load-scoped ones. It publishes nothing; the caller decides
// whether to apply the outcome.
Task<ProfileLoadOutcome> AppModel::loadProfileContext() {
    assertMainThread();
    // The published default state is handed to makeProfileLoadContext, since this read inspects no
    // default bundle itself.
    const InstallationViewState defaultInstallation = installationState();
    // Revisions at the start of the read: applying the outcome later skips any profile whose
    // revision moved meanwhile.
    const Map<std::uint64_t> revisions = lifecycleRevisions_;
    auto read = [repository = services_.repository,
                 inspectors = ProfileLoadInspectors{services_.inspector, services_.claudeInspector,
                                                    services_.zcodeInspector, services_.chromeInspector},
                 lifecycle = services_.lifecycle, defaultInstallation, revisions]() -> ProfileLoadOutcome {
        ProfileCatalogSnapshot snapshot;
        try {
            snapshot = loadCatalog(*repository);
        } catch (...) {
            // A catalog failure ends the read before any inspection.
            return ProfileLoadFailure{errorDescription(std::current_exception())};
        }
        return makeProfileLoadContext(snapshot, repository->baseDirectory(), inspectors, *lifecycle,
                                      defaultInstallation, revisions);
    };
    ProfileLoadOutcome outcome = co_await offload(std::move(read));
    co_return outcome;
}

// updateCatalog decides whether the snapshot replaces the list. installationBaseline is given only
// by a load's second step: with it, installation states changed since the baseline win, and
// diagnostics apply even where the revision moved.
void AppModel::applyProfileContext(const ProfileLoadOutcome& outcome, bool updateCatalog,
                                   const std::optional<Map<InstallationViewState>>& installationBaseline) {
    assertMainThread();
    // With nothing shown, every per-profile map, the traffic contexts and the selection are
    // cleared, and the catalog shows failed. Otherwise the list stays and only durability, the
    // catalog state and actionError change.
    if (const auto* failure = std::get_if<ProfileLoadFailure>(&outcome)) {
        if (profiles().empty()) {
            profileInstallationStates.set({});
            profileDiagnostics.set({});
            profileLifecycleStates.set({});
            profileLifecycleMessages.set({});
            profileUsageStates.set({});
            profileTrafficStates.set({});
            trafficContexts_.clear();
            selectedProfileID.set(std::nullopt);
            catalogState.set(CatalogViewState::failed(failure->description));
        } else {
            // Once profiles are shown a failed re-read never removes them.
            catalogDurability.set(ProfileCatalogDurability::unconfirmed);
            catalogState.set(CatalogViewState::loaded());
            actionError.set(kRefreshFailedPrefix + failure->description);
        }
        return;
    }
    const ProfileLoadContext& context = std::get<ProfileLoadContext>(outcome);

    // IDs of the new read, used to find shown profiles that have left the catalog.
    std::set<Uuid> newIDs;
    for (const AppProfile& profile : context.snapshot.profiles) {
        newIDs.insert(profile.id);
    }
    // A profile whose lifecycle operation is in flight stays listed until it ends.
    std::vector<AppProfile> retained;
    for (const AppProfile& profile : profiles()) {
        if (lifecycleTokens_.contains(profile.id) && !newIDs.contains(profile.id)) {
            retained.push_back(profile);
        }
    }
    // Computed only when the list is replaced: a shown profile whose read copy carries a different
    // route has its proxy health dropped below. Profiles new to the read are not compared.
    std::set<Uuid> rerouted;
    if (updateCatalog) {
        for (const AppProfile& shown : profiles()) {
            const auto read = std::find_if(context.snapshot.profiles.begin(), context.snapshot.profiles.end(),
                                           [&shown](const AppProfile& each) { return each.id == shown.id; });
            if (read != context.snapshot.profiles.end() && !sameRoute(*read, shown)) {
                rerouted.insert(shown.id);
            }
        }
        // Example: the read holds {A, B} and the shown list {A, C}, with C mid-stop and no longer
        // read. The list becomes sorted {A, B, C}, and durability is unconfirmed because C stays
        // only for its token.
        std::vector<AppProfile> listed = context.snapshot.profiles;
        listed.insert(listed.end(), retained.begin(), retained.end());
        sortProfiles(listed);
        profiles.set(std::move(listed));
        catalogDurability.set(retained.empty() ? context.snapshot.durability
                                               : ProfileCatalogDurability::unconfirmed);
    }

    // Trims to the list now published; with updateCatalog false that is the list already shown.
    // The trim covers the private traffic contexts and revisions too.
    std::set<Uuid> kept;
    for (const AppProfile& profile : profiles()) {
        kept.insert(profile.id);
    }
    const auto trim = [&kept](auto& map) {
        std::erase_if(map, [&kept](const auto& entry) { return !kept.contains(entry.first); });
    };
    profileInstallationStates.modify(trim);
    profileDiagnostics.modify(trim);
    profileLifecycleStates.modify(trim);
    profileLifecycleMessages.modify(trim);
    profileUsageStates.modify(trim);
    profileTrafficStates.modify(trim);
    trim(trafficContexts_);
    trim(lifecycleRevisions_);
    // A result of the old route would read as the new one's; a check still running for the
    // old route is dropped by its own guard, since the record it took is gone.
    if (!rerouted.empty()) {
        profileProxyHealth.modify([&rerouted](Map<ProfileProxyHealth>& healths) {
            std::erase_if(healths, [&rerouted](const auto& entry) { return rerouted.contains(entry.first); });
        });
    }

    // A profile absent from the context shows as loading rather than keeping an older state.
    const auto applyInstallation = [&](const Uuid& id) {
        const auto installation = context.installations.find(id);
        profileInstallationStates.modify([&](Map<InstallationViewState>& states) {
            states.insert_or_assign(id, installation == context.installations.end()
                                            ? InstallationViewState::loading()
                                            : installation->second);
        });
    };
    // A QA override wins over a fresh report; a profile with neither loses any old report.
    const auto applyDiagnostics = [&](const Uuid& id) {
        const auto pinned = qaDiagnosticsOverrides_.find(id);
        const auto fresh = context.diagnostics.find(id);
        profileDiagnostics.modify([&](Map<ProfileDiagnosticsReport>& reports) {
            if (pinned != qaDiagnosticsOverrides_.end()) {
                reports.insert_or_assign(id, pinned->second);
            } else if (fresh != context.diagnostics.end()) {
                reports.insert_or_assign(id, fresh->second);
            } else {
                reports.erase(id);
            }
        });
    };
    // A missing revision reads as 0, so a never-revised profile matches a context that never saw
    // it.
    const auto revisionIn = [](const Map<std::uint64_t>& revisions, const Uuid& id) -> std::uint64_t {
        const auto found = revisions.find(id);
        return found == revisions.end() ? 0 : found->second;
    };

    // A copy: applyRuntimeProxyHealth and the publications below must not walk the field.
    const std::vector<AppProfile> listed = profiles();
    for (const AppProfile& profile : listed) {
        const Uuid& id = profile.id;
        // A profile with an operation in flight is left entirely to that operation.
        if (lifecycleTokens_.contains(id)) {
            continue;
        }
        // Whole-record equality, not just the ID: a shown profile that differs from its read copy
        // in any field takes none of this context's states.
        const bool read = std::any_of(context.snapshot.profiles.begin(), context.snapshot.profiles.end(),
                                      [&profile](const AppProfile& each) { return each == profile; });
        if (!read) {
            continue;
        }
        if (installationBaseline) {
            // Whoever changed the installation since the first step (a failed launch) wins.
            const auto current = profileInstallationStates().find(id);
            const auto before = installationBaseline->find(id);
            const bool currentAbsent = current == profileInstallationStates().end();
            const bool beforeAbsent = before == installationBaseline->end();
            // Absent in both, or present in both with equal states, counts as unchanged. Example:
            // loading in the baseline but unavailable now means a failed launch wrote it, so it
            // stays.
            const bool unchanged =
                currentAbsent == beforeAbsent && (currentAbsent || current->second == before->second);
            if (unchanged) {
                applyInstallation(id);
            }
            // Applied before the revision check, so a profile whose lifecycle moved between the
            // steps still gets its fresh report.
            applyDiagnostics(id);
        }
        // A lifecycle change after the observation began outranks the observation.
        const std::uint64_t observed = revisionIn(context.observedLifecycleRevisions, id);
        // Example: the context observed 3, and a launch that began and completed since raised the
        // revision to 5. Since 5 != 3, the state, message and proxy health stay as the launch left
        // them; otherwise the revision becomes 4.
        if (revisionIn(lifecycleRevisions_, id) != observed) {
            continue;
        }
        lifecycleRevisions_.insert_or_assign(id, observed + 1);
        // Without a baseline, as in the first step or a one-step apply, installation and
        // diagnostics also wait on the revision check.
        if (!installationBaseline) {
            applyInstallation(id);
            applyDiagnostics(id);
        }
        // Precedence: a QA override, then the observed state, then checking for a profile the
        // observation did not cover.
        const auto pinned = qaLifecycleOverrides_.find(id);
        const auto observedState = context.lifecycleStates.find(id);
        ProfileLifecycleViewState state = pinned != qaLifecycleOverrides_.end() ? pinned->second
                                          : observedState != context.lifecycleStates.end()
                                              ? observedState->second
                                              : ProfileLifecycleViewState::checking();
        profileLifecycleStates.modify(
            [&](Map<ProfileLifecycleViewState>& states) { states.insert_or_assign(id, std::move(state)); });
        // A message belongs to the state it accompanied, so a newly applied state clears it.
        profileLifecycleMessages.modify([&](Map<std::string>& messages) { messages.erase(id); });
        applyRuntimeProxyHealth(id);
    }

    const std::optional<Uuid>& selected = selectedProfileID();
    const std::vector<AppProfile>& shown = profiles();
    // A selection no longer listed moves to the first profile of the sorted list, or to none when
    // the list is empty; a listed selection is kept.
    const bool selectionListed =
        selected && std::any_of(shown.begin(), shown.end(),
                                [&selected](const AppProfile& each) { return each.id == *selected; });
    if (!selectionListed) {
        selectedProfileID.set(shown.empty() ? std::nullopt : std::optional<Uuid>(shown.front().id));
    }
    // Reached only on success, so even a list emptied by the read shows as loaded.
    catalogState.set(CatalogViewState::loaded());
    syncUsageMonitors();
}

}  // namespace morvanta
