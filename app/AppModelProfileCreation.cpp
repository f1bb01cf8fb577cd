/*
 * Drives the new-profile wizard on the main thread. beginProfileCreation opens a draft, and
 * updateDraft and importDraftEnvironment change it. submitProfile validates the draft, then
 * offloads one job that re-inspects the installation and calls the repository. While that job
 * runs, creationState is creating and creationToken_ holds a fresh id: every entry point returns
 * early in that state, and a result whose token no longer matches is dropped. A stored profile or
 * an uncertain commit then leads to a catalog reload, whose outcome picks the final creation
 * state, selection and durability.
 */
#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "app/ProfileOrder.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileEnvironment.h"
#include "platform/QuitHold.h"

// The new-profile wizard: its draft, the `.env` import, and a submission that creates the
// profile off the main thread and then reads the catalog again, because a commit can end
// without knowing whether the record survives.

namespace morvanta {
namespace {

// The two texts ending in ": " get the reload failure's description appended after them.
constexpr char kKnownCommitRefreshFailed[] = "Profile creation completed, but catalog refresh failed: ";
constexpr char kKnownCommitMissing[] =
    "Profile creation completed, but the new record could not be confirmed on reload.";
constexpr char kUncertainReloadFailed[] = "Creation outcome is uncertain and the catalog could not be reloaded: ";
constexpr char kUncertainNotDurable[] = "Profile is visible, but catalog durability is unconfirmed.";
constexpr char kUncertainMissing[] = "Creation outcome is uncertain. Close this wizard and start a new draft.";

// The creation job stopped before it called the store.
struct CreationCancelled {};
using CreationOutcome = std::variant<AppProfile, CreationCancelled, std::exception_ptr>;

// Linear scan of the loaded snapshot for a profile with this id; false for an empty catalog.
bool holds(const ProfileLoadContext& context, const Uuid& id) {
    return std::any_of(context.snapshot.profiles.begin(), context.snapshot.profiles.end(),
                       [&id](const AppProfile& each) { return each.id == id; });
}

}  // namespace

// Refused while a creation runs. Otherwise it replaces any draft, including one left failed or
// uncertain, and clears the earlier action error.
void AppModel::beginProfileCreation(const Uuid& id) {
    assertMainThread();
    if (creationState().kind() == ProfileCreationState::Case::creating) {
        return;
    }
    draft.set(ProfileDraft::forNewProfile(id));
    creationState.set(ProfileCreationState::editing());
    actionError.set(std::nullopt);
}

// Dropping the draft closes the wizard. It is refused while creating, so the running job's result
// can still be matched against the submitted draft's id.
void AppModel::cancelProfileCreation() {
    assertMainThread();
    if (creationState().kind() == ProfileCreationState::Case::creating) {
        return;
    }
    draft.set(std::nullopt);
    creationState.set(ProfileCreationState::editing());
}

// Applies the mutation to a copy and publishes it with one set, so observers never see a
// half-changed draft. Does nothing without a draft or while creating.
void AppModel::updateDraft(const std::function<void(ProfileDraft&)>& mutation) {
    assertMainThread();
    if (creationState().kind() == ProfileCreationState::Case::creating || !draft()) {
        return;
    }
    ProfileDraft changed = *draft();
    mutation(changed);
    draft.set(std::move(changed));
    // Only failed yields to a change; an uncertain state is kept until an import, a new draft or a
    // close.
    if (creationState().kind() == ProfileCreationState::Case::failed) {
        creationState.set(ProfileCreationState::editing());
    }
}

void AppModel::selectDraftApplication(ProfileDraft::Application application) {
    // Goes through updateDraft, so it is refused in the same states.
    updateDraft([application](ProfileDraft& changed) { changed.application = application; });
}

void AppModel::importDraftEnvironment(const std::filesystem::path& path) {
    assertMainThread();
    if (creationState().kind() == ProfileCreationState::Case::creating || !draft()) {
        return;
    }
    std::vector<ProfileEnvironmentVariable> variables;
    try {
        // The file is read before the draft is touched: a read failure sets failed and leaves the
        // existing rows as they were.
        variables = ProfileEnvironment::importFile(path);
    } catch (...) {
        creationState.set(ProfileCreationState::failed(errorDescription(std::current_exception())));
        return;
    }
    std::vector<ProfileEnvironmentVariableDraft> rows;
    rows.reserve(variables.size());
    for (ProfileEnvironmentVariable& variable : variables) {
        // Each imported variable gets a fresh row identifier; the last field starts empty.
        rows.push_back({freshIdentifier(), std::move(variable.name), std::move(variable.value), std::nullopt});
    }
    // Replaces the draft's variable rows rather than appending to them.
    updateDraft([&rows](ProfileDraft& changed) { changed.environmentVariables = std::move(rows); });
    // Set here as well because updateDraft only leaves failed, whereas a successful import also
    // clears an uncertain state.
    creationState.set(ProfileCreationState::editing());
}

Task<> AppModel::submitProfile(CancellationToken cancellation) {
    assertMainThread();
    if (creationState().kind() == ProfileCreationState::Case::creating || !draft()) {
        co_return;
    }
    // Copied so the job and the later id comparison see the draft as submitted, whatever happens
    // to the live draft meanwhile.
    const ProfileDraft submitted = *draft();
    // The application step already shows why there is none.
    const std::optional<CodexInstallation> installation = verifiedDraftInstallation();
    if (!installation) {
        co_return;
    }
    std::optional<ProfileProxyConfiguration> proxy;
    std::vector<ProfileEnvironmentVariable> variables;
    std::vector<std::string> arguments;
    // Validation runs on the main thread before the token is taken, so a refused proxy, variable
    // or argument never queues a job.
    try {
        proxy = submitted.validatedProxy();
        variables = submitted.validatedEnvironmentVariables();
        arguments = submitted.validatedLaunchArguments();
    } catch (...) {
        creationState.set(ProfileCreationState::failed(errorDescription(std::current_exception())));
        co_return;
    }
    // Marks this submission; the result is applied only if the token still matches after the
    // await.
    const Uuid token = freshIdentifier();
    creationToken_ = token;
    creationState.set(ProfileCreationState::creating());

    std::shared_ptr<const CodexInspecting> inspector;
    // Chooses the inspector for the draft's application, so the job re-inspects with the same
    // service kind.
    switch (submitted.application) {
        case ProfileDraft::Application::codex:
            inspector = services_.inspector;
            break;
        case ProfileDraft::Application::claude:
            inspector = services_.claudeInspector;
            break;
        case ProfileDraft::Application::zcode:
            inspector = services_.zcodeInspector;
            break;
        case ProfileDraft::Application::chrome:
            inspector = services_.chromeInspector;
            break;
    }
    // Only the vless route sends the saved connection and its fallback; every other route passes
    // none and false.
    const bool vless = submitted.networkRoute == ProfileDraft::NetworkRoute::vless;
    CancellationSource stopCreation;
    // Every capture is by value, so the background job reads nothing from the model; the job runs
    // under a QuitHold taken here with QuitChange::recorded.
    auto create = platform::whileHoldingQuit([inspector, repository = services_.repository, verified = *installation,
                                              submitted, proxy,
                                              connection = vless ? submitted.proxyConnectionID : std::nullopt,
                                              fallback = vless && submitted.allowSystemRouteFallback,
                                              variables = std::move(variables), arguments = std::move(arguments),
                                              stop = stopCreation.token()]() -> CreationOutcome {
        try {
            // A cancel that arrives before the job starts returns without inspecting.
            if (stop.isCancelled()) {
                return CreationCancelled{};
            }
            // The wizard's verification may be stale: only the bundle as it is now is stored.
            CodexInstallation fresh = inspector->inspect(verified.bundleURL);
            // Any difference from the verified installation, or a status no longer approved for
            // launch, fails as installationChanged.
            if (!(fresh == verified) || !isLaunchApproved(fresh.compatibilityStatus)) {
                throw MorvantaCoreError::installationChanged();
            }
            // The last point where cancellation is honoured.
            if (stop.isCancelled()) {
                return CreationCancelled{};
            }
            // Once the store is called the creation runs to its end.
            return repository->create(submitted.id, submitted.name, submitted.color, fresh, proxy, connection,
                                      fallback, variables, arguments);
        } catch (...) {
            // Every failure, the store's included, is returned as an exception_ptr instead of
            // being thrown across the offload.
            return std::current_exception();
        }
    }, platform::QuitHold::take(platform::QuitChange::recorded));
    CreationOutcome outcome;
    {
        // The caller's token is forwarded to the job only for the scope of the await.
        const CancellationRegistration handler =
            cancellation.onCancel([stopCreation]() mutable { stopCreation.cancel(); });
        outcome = co_await offload(std::move(create));
    }

    // The token was cleared or replaced meanwhile, so this result no longer belongs to the wizard
    // and is dropped untouched.
    if (creationToken_ != token) {
        co_return;
    }
    if (!draft() || draft()->id != submitted.id) {
        // The draft was replaced behind the wizard's back. Keeping the token would refuse
        // every later wizard; a state pinned by the review hook stays.
        creationToken_.reset();
        if (creationState().kind() == ProfileCreationState::Case::creating) {
            creationState.set(ProfileCreationState::editing());
        }
        co_return;
    }
    creationToken_.reset();

    // The store returned a record, so only the reload's confirmation is left.
    if (auto* profile = std::get_if<AppProfile>(&outcome)) {
        co_await refreshAfterKnownCommit(std::move(*profile));
        co_return;
    }
    // Stopped before the store: the draft stays and the wizard is editable again.
    if (std::holds_alternative<CreationCancelled>(outcome)) {
        creationState.set(ProfileCreationState::editing());
        co_return;
    }
    const std::exception_ptr failure = std::get<std::exception_ptr>(outcome);
    bool uncertain = false;
    // Rethrown only to classify it. It is uncertain only when it equals the commit-uncertain error
    // for this draft's id; any other error, core or not, is a plain failure.
    try {
        std::rethrow_exception(failure);
    } catch (const MorvantaCoreError& error) {
        uncertain = error == MorvantaCoreError::profileCatalogCommitUncertain(submitted.id);
    } catch (...) {
    }
    if (uncertain) {
        co_await recoverUncertainCommit(submitted.id);
    } else {
        // The failed state carries the error text together with sealFinding's result for the same
        // failure.
        creationState.set(ProfileCreationState::failed(errorDescription(failure), sealFinding(failure)));
    }
}

// Reloads the catalog after a known commit; the reload decides only how sure the view can be.
Task<> AppModel::refreshAfterKnownCommit(AppProfile profile) {
    assertMainThread();
    const ProfileLoadOutcome outcome = co_await loadProfileContext();
    if (const auto* failure = std::get_if<ProfileLoadFailure>(&outcome)) {
        // The store said it is there: show it, but not as durable.
        const std::vector<AppProfile>& listed = profiles();
        // Inserted only when missing, then sorted, so the record lands in the list's usual order
        // instead of at its end.
        if (std::none_of(listed.begin(), listed.end(),
                         [&profile](const AppProfile& each) { return each.id == profile.id; })) {
            profiles.modify([&profile](std::vector<AppProfile>& list) {
                list.push_back(profile);
                sortProfiles(list);
            });
        }
        selectedProfileID.set(profile.id);
        catalogDurability.set(ProfileCatalogDurability::unconfirmed);
        // Shown as loaded even if the catalog was failed before, because the list now holds the
        // store's record.
        catalogState.set(CatalogViewState::loaded());
        creationState.set(ProfileCreationState::uncertain(kKnownCommitRefreshFailed + failure->description));
        co_return;
    }
    // Read before applyProfileContext replaces the list.
    const bool present = holds(std::get<ProfileLoadContext>(outcome), profile.id);
    applyProfileContext(outcome, /*updateCatalog=*/true, std::nullopt);
    if (present) {
        selectedProfileID.set(profile.id);
        draft.set(std::nullopt);
        creationState.set(ProfileCreationState::editing());
    } else {
        // The store's answer and the reload disagree: the draft is kept and the catalog is marked
        // unconfirmed.
        catalogDurability.set(ProfileCatalogDurability::unconfirmed);
        creationState.set(ProfileCreationState::uncertain(kKnownCommitMissing));
    }
}

// Reloads after a commit whose outcome is unknown; only the reload can tell whether the record
// exists.
Task<> AppModel::recoverUncertainCommit(Uuid draftID) {
    assertMainThread();
    const ProfileLoadOutcome outcome = co_await loadProfileContext();
    // Nothing is selected and the draft stays, so the wizard can only report the failure.
    if (const auto* failure = std::get_if<ProfileLoadFailure>(&outcome)) {
        catalogDurability.set(ProfileCatalogDurability::unconfirmed);
        creationState.set(ProfileCreationState::uncertain(kUncertainReloadFailed + failure->description));
        co_return;
    }
    const ProfileLoadContext& context = std::get<ProfileLoadContext>(outcome);
    const bool present = holds(context, draftID);
    // Presence and durability are both taken from the snapshot before it is applied.
    const bool durable = context.snapshot.durability == ProfileCatalogDurability::confirmed;
    applyProfileContext(outcome, /*updateCatalog=*/true, std::nullopt);
    // Absent: the reloaded catalog is still applied, but nothing is selected and the draft stays.
    if (!present) {
        creationState.set(ProfileCreationState::uncertain(kUncertainMissing));
        co_return;
    }
    selectedProfileID.set(draftID);
    // Only a present record in a confirmed catalog closes the wizard.
    if (durable) {
        draft.set(std::nullopt);
        creationState.set(ProfileCreationState::editing());
    } else {
        creationState.set(ProfileCreationState::uncertain(kUncertainNotDurable));
    }
}

}  // namespace morvanta
