/*
 * Builds one load's picture of every catalog profile: installation, diagnostics, lifecycle state
 * and observed revision, each keyed by profile id. LoadScopedInspector places a mutex-guarded memo
 * in front of a bundle inspector, so a location inspected once is answered from the memo for the
 * rest of the load. makeProfileLoadContext wraps all four inspectors for the call and picks one
 * per profile by application kind. Any inspection, diagnostics or observation failure becomes that
 * profile's state rather than escaping.
 */
#include "app/ProfileLoadContext.h"

#include <utility>

#include "app/ErrorDescription.h"
#include "app/ProfileDraft.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/foundation/ProfilePaths.h"
#include "platform/PathResolution.h"

namespace morvanta {

LoadScopedInspector::LoadScopedInspector(std::shared_ptr<const CodexInspecting> inspector)
    : inspector_(std::move(inspector)) {}

// The key is standardized before locking, so spellings of one location share an entry, while the
// wrapped inspector receives url unchanged. A failure is caught and stored like a success, so
// later calls rethrow it instead of inspecting again.
CodexInstallation LoadScopedInspector::inspect(const std::filesystem::path& url) const {
    const std::string key = platform::standardizedPath(url);
    const std::lock_guard lock(lock_);
    auto found = results_.find(key);
    if (found == results_.end()) {
        Outcome outcome;
        try {
            outcome = inspector_->inspect(url);
        } catch (...) {
            outcome = std::current_exception();
        }
        // This is reached only when the key is absent, so emplace always inserts and found now
        // points at the new entry.
        found = results_.emplace(key, std::move(outcome)).first;
    }
    // A memoised failure is rethrown on every call for that location, and the lock is released as
    // the exception unwinds.
    if (const auto* error = std::get_if<std::exception_ptr>(&found->second)) {
        std::rethrow_exception(*error);
    }
    return std::get<CodexInstallation>(found->second);
}

namespace {

// The adapter identifier decides; anything unknown is inspected as Codex. (The lifecycle
// service decides by bundle identifier instead; the two rules are deliberately apart.)
const CodexInspecting& inspectorFor(ProfileDraft::Application application, const ProfileLoadInspectors& inspectors) {
    // The switch has no default: codex breaks out to the final return, which also serves any value
    // not listed here.
    switch (application) {
        case ProfileDraft::Application::chrome:
            return *inspectors.chrome;
        case ProfileDraft::Application::zcode:
            return *inspectors.zcode;
        case ProfileDraft::Application::claude:
            return *inspectors.claude;
        case ProfileDraft::Application::codex:
            break;
    }
    return *inspectors.codex;
}

}  // namespace

// Any thrown type is caught; the description and the seal finding are both taken from that same
// exception.
InstallationViewState inspectInstallation(const CodexInspecting& inspector, const std::filesystem::path& url) {
    try {
        return InstallationViewState::available(inspector.inspect(url));
    } catch (...) {
        return InstallationViewState::unavailable(errorDescription(std::current_exception()),
                                                  sealFinding(std::current_exception()));
    }
}

ProfileLoadContext makeProfileLoadContext(const ProfileCatalogSnapshot& snapshot,
                                          const std::filesystem::path& baseDirectory,
                                          const ProfileLoadInspectors& inspectors,
                                          ProfileLifecycleServicing& lifecycle,
                                          const InstallationViewState& defaultInstallation,
                                          const std::map<Uuid, std::uint64_t>& observedRevisions) {
    // Memos of this call only; when the caller's inspectors are a load's own memos, what
    // the load inspected already is not inspected again either.
    const ProfileLoadInspectors scoped{
        std::make_shared<LoadScopedInspector>(inspectors.codex),
        std::make_shared<LoadScopedInspector>(inspectors.claude),
        std::make_shared<LoadScopedInspector>(inspectors.zcode),
        std::make_shared<LoadScopedInspector>(inspectors.chrome),
    };
    // Standardized the same way as each bundle path, so a trailing slash or "." segment still
    // matches the default location.
    const std::string defaultCodexPath = platform::standardizedPath(CodexBundleInspector::defaultBundleURL());
    const ProfileDiagnostics diagnostics;

    ProfileLoadContext context;
    context.snapshot = snapshot;
    for (const AppProfile& profile : snapshot.profiles) {
        const std::filesystem::path bundle = platform::standardizedPath(profile.application.bundlePath);
        const ProfileDraft::Application application = ProfileDraft::applicationFor(profile.adapterIdentifier);
        // Only a Codex-kind profile at the default location skips inspection; another application
        // at that path goes through its own inspector.
        const bool atDefaultCodex =
            application == ProfileDraft::Application::codex && bundle.string() == defaultCodexPath;
        // insert_or_assign overwrites, so if two profiles share an id, the later one's
        // installation is the one kept.
        context.installations.insert_or_assign(
            profile.id,
            atDefaultCodex ? defaultInstallation : inspectInstallation(inspectorFor(application, scoped), bundle));

        const ProfilePaths paths(profile.id, baseDirectory);
        try {
            context.diagnostics.insert_or_assign(profile.id, diagnostics.inspect(paths));
        } catch (...) {
            // No report: launching stays blocked until one can be made.
        }

        ProfileLifecycleViewState state;
        try {
            // Each profile is observed with its own ProfilePaths under baseDirectory, in catalog
            // order.
            state = lifecycle.observe(profile, paths);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // The three identity errors become recoveryRequired; every other exception becomes
            // statusUnavailable. Both carry the error description.
            state = isLifecycleRecoveryError(error)
                        ? ProfileLifecycleViewState::recoveryRequired(errorDescription(error))
                        : ProfileLifecycleViewState::statusUnavailable(errorDescription(error));
        }
        context.lifecycleStates.insert_or_assign(profile.id, std::move(state));

        // A profile with no recorded revision gets 0.
        const auto revision = observedRevisions.find(profile.id);
        context.observedLifecycleRevisions.insert_or_assign(
            profile.id, revision == observedRevisions.end() ? 0 : revision->second);
    }
    return context;
}

}  // namespace morvanta
