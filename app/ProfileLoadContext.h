#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "app/AppViewStates.h"
#include "app/ProfileLifecycleServicing.h"
#include "app/ProfileLifecycleViewState.h"
#include "core/adapters/ApplicationBundleInspection.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileCatalogSnapshot.h"
#include "core/profiles/ProfileDiagnostics.h"

// One read of the catalog with everything learned about each profile, made on a
// background job and published by the model on the main thread.

namespace morvanta {

struct ProfileLoadContext {
    ProfileCatalogSnapshot snapshot;
    std::map<Uuid, InstallationViewState> installations;
    // No entry where the diagnostics could not be produced.
    std::map<Uuid, ProfileDiagnosticsReport> diagnostics;
    std::map<Uuid, ProfileLifecycleViewState> lifecycleStates;
    // Each profile's lifecycle revision when the observation began: a result observed
    // before a later lifecycle change is not applied.
    std::map<Uuid, std::uint64_t> observedLifecycleRevisions;

    bool operator==(const ProfileLoadContext&) const = default;
};

// Why the catalog could not be read: the error's description.
struct ProfileLoadFailure {
    std::string description;
    bool operator==(const ProfileLoadFailure&) const = default;
};

using ProfileLoadOutcome = std::variant<ProfileLoadContext, ProfileLoadFailure>;

// A memo in front of one bundle inspector for the life of one load: each bundle location
// is inspected at most once, failures included. Locations are keyed lexically (dot
// segments resolved, trailing slash dropped), so spellings of one place share an entry.
// The lock is held across the inspection: one wrapper never inspects two bundles at once,
// nor one location twice.
class LoadScopedInspector final : public CodexInspecting {
public:
    explicit LoadScopedInspector(std::shared_ptr<const CodexInspecting> inspector);

    // The wrapped inspector sees the location exactly as given; a memoised failure is
    // thrown again.
    [[nodiscard]] CodexInstallation inspect(const std::filesystem::path& url) const override;

private:
    using Outcome = std::variant<CodexInstallation, std::exception_ptr>;

    std::shared_ptr<const CodexInspecting> inspector_;
    mutable std::mutex lock_;
    mutable std::map<std::string, Outcome> results_;
};

// The four inspectors of a load, one per application kind.
struct ProfileLoadInspectors {
    std::shared_ptr<const CodexInspecting> codex;
    std::shared_ptr<const CodexInspecting> claude;
    std::shared_ptr<const CodexInspecting> zcode;
    std::shared_ptr<const CodexInspecting> chrome;
};

// available(installation), or unavailable with the error's description.
[[nodiscard]] InstallationViewState inspectInstallation(const CodexInspecting& inspector,
                                                        const std::filesystem::path& url);

// Inspects every profile of `snapshot` in catalog order: its bundle (the inspector chosen
// by the adapter identifier, any unknown one taken as Codex; a Codex profile at the default
// Codex location takes `defaultInstallation` and is not inspected), its diagnostics and
// its lifecycle state. Blocks; background jobs only. Never throws: each failure becomes
// that profile's state.
[[nodiscard]] ProfileLoadContext makeProfileLoadContext(
    const ProfileCatalogSnapshot& snapshot, const std::filesystem::path& baseDirectory,
    const ProfileLoadInspectors& inspectors, ProfileLifecycleServicing& lifecycle,
    const InstallationViewState& defaultInstallation, const std::map<Uuid, std::uint64_t>& observedRevisions);

}  // namespace morvanta
