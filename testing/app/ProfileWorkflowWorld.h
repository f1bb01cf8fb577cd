#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/AppModel.h"
#include "core/adapters/ApplicationBundleInspection.h"
#include "core/foundation/CodexInstallation.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileRepository.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/RouteProbeDoubles.h"

// The profile workflows (creation, settings) over the real catalog: a model whose store is
// a ProfileRepository in a private base directory, with its fault-injection hook in the
// test's hands, so a commit can end uncertain and a re-read can find anything the test
// leaves on disk.

namespace morvanta::testing {

// A Codex installation the catalog accepts (bundle identifier and signing team of Codex).
inline CodexInstallation approvedCodexInstallation() {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/Codex.app";
    installation.displayName = "Codex";
    installation.bundleIdentifier = "com.openai.codex";
    installation.marketingVersion = "1.0";
    installation.buildVersion = "100";
    installation.executableURL = "/Applications/Codex.app/Contents/MacOS/Codex";
    installation.backendURL = installation.executableURL;
    installation.signingTeamIdentifier = "2DC432GLL2";
    installation.compatibilityStatus = CodexCompatibilityStatus::verified;
    return installation;
}

// Answers every location with one installation, or throws the failure set; records the
// locations it was asked about. `duringInspection` runs inside each inspection, for a test
// that acts while the bundle is being checked.
class FixedInspector final : public CodexInspecting {
public:
    explicit FixedInspector(CodexInstallation installation) : installation_(std::move(installation)) {}

    CodexInstallation inspect(const std::filesystem::path& url) const override {
        std::function<void()> hook;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(url.string());
            hook = duringInspection_;
        }
        if (hook) {
            hook();
        }
        const std::lock_guard lock(mutex_);
        if (failure_) {
            throw *failure_;
        }
        return installation_;
    }

    void answer(CodexInstallation installation) {
        const std::lock_guard lock(mutex_);
        installation_ = std::move(installation);
        failure_.reset();
    }
    void fail(MorvantaCoreError error) {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    void duringInspection(std::function<void()> hook) {
        const std::lock_guard lock(mutex_);
        duringInspection_ = std::move(hook);
    }
    [[nodiscard]] std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    CodexInstallation installation_;
    std::optional<MorvantaCoreError> failure_;
    std::function<void()> duringInspection_;
    mutable std::vector<std::string> requests_;
};

class ProfileWorkflowWorld {
public:
    ProfileWorkflowWorld() {
        repository->now = [time = creationTime] { return *time; };
        repository->shouldFail = [failing = failingSyncs](const ProfileCatalogFaultPoint& point) {
            return point.kind == ProfileCatalogFaultPoint::Kind::sync && failing->contains(point.name);
        };
        harness.services.repository = repository;
        harness.services.inspector = inspector;
        harness.services.claudeInspector = inspector;
        harness.services.zcodeInspector = inspector;
        harness.services.chromeInspector = inspector;
        harness.services.lifecycle = lifecycle;
        harness.services.networkRouteTester = routeProbe;
        makeModel();
    }

    // The model anew, over `main` (an executor over the harness's main one).
    void remakeModelOver(std::shared_ptr<MainExecutor> main) {
        harness.modelMain = std::move(main);
        model.reset();
        makeModel();
    }

    void makeModel() {
        model = harness.makeModel();
        AppModelAccess::publish(model->installationState, InstallationViewState::available(installation));
        AppModelAccess::publish(model->catalogState, CatalogViewState::loaded());
    }

    // Runs main-thread and background work until neither has any.
    void settle() {
        while (harness.main->drain() + harness.background->drain() > 0) {
        }
    }
    void start(Task<> workflow) { AppModelAccess::startWorkflow(*model, std::move(workflow)); }
    // Runs the main thread up to its next wait, then the one background job it started.
    void runNextJob() {
        harness.main->drain();
        if (!harness.background->runOne()) {
            throw std::logic_error("no background job was waiting");
        }
    }

    // A profile stored behind the model's back, with the given creation time.
    AppProfile store(const Uuid& id, const std::string& name, std::chrono::seconds created,
                     std::optional<Uuid> connection = std::nullopt,
                     std::vector<ProfileEnvironmentVariable> variables = {}) {
        const auto before = *creationTime;
        *creationTime = FakeClock::defaultStart + created;
        AppProfile stored = repository->create(id, name, ProfileColorToken::blue, installation, std::nullopt,
                                               connection, false, std::move(variables), {});
        *creationTime = before;
        return stored;
    }
    [[nodiscard]] std::vector<AppProfile> stored() const { return repository->load().profiles; }

    [[nodiscard]] std::filesystem::path catalogPath() const { return base / "profiles.json"; }
    [[nodiscard]] std::string catalogBytes() const {
        std::ifstream in(catalogPath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces the catalog's content in place (same file, same mode).
    void writeCatalog(const std::string& bytes) const {
        std::ofstream(catalogPath(), std::ios::binary | std::ios::trunc) << bytes;
    }

    TempDirectory temp;
    std::filesystem::path base = makeBase(temp.path());
    CodexInstallation installation = approvedCodexInstallation();
    std::shared_ptr<std::chrono::system_clock::time_point> creationTime =
        std::make_shared<std::chrono::system_clock::time_point>(FakeClock::defaultStart + std::chrono::hours(1));
    // Named sync points of the catalog that fail while listed ("catalog.commit-base" makes a
    // commit uncertain, "recovery.base" a read unconfirmed).
    std::shared_ptr<std::set<std::string>> failingSyncs = std::make_shared<std::set<std::string>>();
    std::shared_ptr<ProfileRepository> repository =
        std::make_shared<ProfileRepository>(base, temp.path() / "home" / "Morvanta");
    std::shared_ptr<FixedInspector> inspector = std::make_shared<FixedInspector>(installation);
    std::shared_ptr<ObservingLifecycleService> lifecycle = std::make_shared<ObservingLifecycleService>();
    // Checks of a manual proxy route.
    std::shared_ptr<RecordingRouteProbe> routeProbe = std::make_shared<RecordingRouteProbe>();
    AppModelHarness harness{base};
    std::unique_ptr<AppModel> model;

private:
    static std::filesystem::path makeBase(const std::filesystem::path& root) {
        const std::filesystem::path base = root / "base";
        if (::mkdir(base.c_str(), 0700) != 0) {
            throw std::runtime_error("could not create the base directory");
        }
        return base;
    }
};

}  // namespace morvanta::testing
