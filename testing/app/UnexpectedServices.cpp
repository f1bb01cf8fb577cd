/*
 * Builds the service set behind unexpectedServices: one stub class per service interface, each
 * overriding every operation to throw through a shared helper, so an unplanned call surfaces as
 * std::logic_error with the operation's name. The factory wires the stubs into an AppModelServices
 * it returns by value, giving the four inspector slots four separate instances; a test then swaps
 * in its own fakes for the slots it drives.
 */
#include "testing/app/UnexpectedServices.h"

#include <stdexcept>
#include <string>

namespace morvanta::testing {
namespace {

// [[noreturn]] lets every stub with a return type end in this call without a return statement; the
// message is the fixed prefix followed by the label, for example "unexpected call in this test:
// lifecycle stop".
[[noreturn]] void unexpected(const std::string& operation) {
    throw std::logic_error("unexpected call in this test: " + operation);
}

// Serves all four inspector slots; its label does not say which kind of installation was asked
// about, so a failure's message alone cannot tell the slots apart.
class UnexpectedInspector final : public CodexInspecting {
public:
    CodexInstallation inspect(const std::filesystem::path&) const override { unexpected("inspect"); }
};

class UnexpectedProfileStore final : public ProfileStoring {
public:
    // The one stub that answers something: baseDirectory() returns the path given at construction,
    // so code that only asks where profiles live works without a store, while every read and write
    // of profiles throws.
    explicit UnexpectedProfileStore(std::filesystem::path base) : base_(std::move(base)) {}
    const std::filesystem::path& baseDirectory() const override { return base_; }
    ProfileCatalogSnapshot load() const override { unexpected("ProfileStoring::load"); }
    using ProfileStoring::create;
    // The using declaration above keeps any other create overloads of ProfileStoring visible,
    // which this override would otherwise hide; only the override shown here throws.
    AppProfile create(const Uuid&, std::string_view, ProfileColorToken, const CodexInstallation&,
                      const std::optional<ProfileProxyConfiguration>&, const std::optional<Uuid>&, bool,
                      const std::vector<ProfileEnvironmentVariable>&,
                      const std::vector<std::string>&) const override {
        unexpected("ProfileStoring::create");
    }
    AppProfile update(const Uuid&, std::string_view, ProfileColorToken,
                      const std::optional<ProfileProxyConfiguration>&, const std::optional<Uuid>&, bool,
                      const std::vector<ProfileEnvironmentVariable>&,
                      const std::vector<std::string>&) const override {
        unexpected("ProfileStoring::update");
    }
    void deleteProfile(const Uuid&, bool) const override { unexpected("ProfileStoring::deleteProfile"); }

private:
    std::filesystem::path base_;
};

// Reveal and copy actions throw, so a test that reaches a UI action must supply its own actions.
class UnexpectedProfileUIActions final : public ProfileUIActions {
public:
    void reveal(const ProfilePaths&) override { unexpected("ProfileUIActions::reveal"); }
    void revealConfiguration(const AppProfile&, const ProfilePaths&) override {
        unexpected("ProfileUIActions::revealConfiguration");
    }
    void copyPath(const std::string&) override { unexpected("ProfileUIActions::copyPath"); }
};

// Every lifecycle operation throws, including the read-only observe and status calls, so even a
// view that only looks at a profile's process needs a real or fake lifecycle.
class UnexpectedLifecycle final : public ProfileLifecycleServicing {
public:
    ProfileLifecycleViewState observe(const AppProfile&, const ProfilePaths&) override {
        unexpected("lifecycle observe");
    }
    std::optional<ProcessSnapshot> status(const Uuid&, const ProfilePaths&) override {
        unexpected("lifecycle status");
    }
    ProcessSnapshot launchWithManagedEnvironment(const Uuid&, const CodexInstallation&, const ProfilePaths&,
                                                 const std::optional<ProfileProxyConfiguration>&,
                                                 const std::vector<ProfileEnvironmentVariable>&,
                                                 const std::vector<std::string>&,
                                                 const ManagedEnvironment&) override {
        unexpected("lifecycle launch");
    }
    ProcessSnapshot launchVLESSWithManagedEnvironment(const Uuid&, const CodexInstallation&, const ProfilePaths&,
                                                      const Uuid&, const VLESSRealityConfiguration&,
                                                      const std::vector<ProfileEnvironmentVariable>&,
                                                      const std::vector<std::string>&,
                                                      const ManagedEnvironment&) override {
        unexpected("lifecycle VLESS launch");
    }
    ProcessSnapshot stop(const Uuid&, const ProfilePaths&, double) override { unexpected("lifecycle stop"); }
    ProcessSnapshot confirmCompletion(const Uuid&, const Uuid&, const ProfilePaths&) override {
        unexpected("lifecycle confirm");
    }
    void recoverStaleLease(const Uuid&, const ProfilePaths&) override { unexpected("lifecycle recover"); }
    std::optional<ProcessLaunchPlan> launchedPlan(const Uuid&, const Uuid&) override {
        unexpected("lifecycle launched plan");
    }
};

class UnexpectedCompatibilityChecker final : public CodexCompatibilityChecking {
public:
    CodexInstallation check(const CodexInstallation&) const override { unexpected("compatibility check"); }
};

class UnexpectedUsageClient final : public CodexUsageStreaming {
public:
    std::unique_ptr<CodexUsageEventStream> events(CodexUsageSource) const override {
        unexpected("usage events");
    }
};

class UnexpectedTrafficObserver final : public ProfileTrafficObserving {
public:
    bool observe(const ProfileTrafficObservationContext&) const override { unexpected("traffic observe"); }
};

// Covers the proxy tester's whole surface, from setting up a managed profile through sidecar
// start, health check and stop to the durable-sidecar query.
class UnexpectedConnectionTester final : public VLESSConnectionTesting {
public:
    void initializeManagedProfile(const ProfilePaths&) override { unexpected("tester initializeManagedProfile"); }
    XraySidecarHandle start(const Uuid&, const Uuid&, const VLESSRealityConfiguration&,
                            const ProfilePaths&) override {
        unexpected("tester start");
    }
    std::optional<std::string> assertHealthy(const Uuid&, double) override { unexpected("tester assertHealthy"); }
    void stop(const Uuid&, const std::optional<Uuid>&) override { unexpected("tester stop"); }
    bool hasDurableSidecar(const Uuid&, const ProfilePaths&) override { unexpected("tester hasDurableSidecar"); }
};

// Fills the networkRouteTester slot, which a test of manual proxy routes replaces with its own
// probe.
class UnexpectedRouteProbe final : public ProfileNetworkRouteProbing {
public:
    std::string probe(const ProfileProxyConfiguration&) const override { unexpected("route probe"); }
};

class UnexpectedUpdateOpener final : public CodexUpdateOpening {
public:
    void openOfficialUpdaterEntry(const std::filesystem::path&) override { unexpected("Codex updater"); }
};

// The credential store fails on status as well as on reading, storing and deleting the token.
class UnexpectedCredentials final : public YouTrackCredentialStoring {
public:
    YouTrackCredentialStatus status() override { unexpected("credential status"); }
    std::string readToken() override { unexpected("credential read"); }
    void storeToken(std::string_view) override { unexpected("credential store"); }
    void deleteToken() override { unexpected("credential delete"); }
};

}  // namespace

// Each call builds a fresh set: no stub, journal or coordinator is shared between two sets, so one
// test's replacements never reach another's.
AppModelServices unexpectedServices(const std::filesystem::path& baseDirectory) {
    AppModelServices services;
    services.inspector = std::make_shared<UnexpectedInspector>();
    services.claudeInspector = std::make_shared<UnexpectedInspector>();
    services.zcodeInspector = std::make_shared<UnexpectedInspector>();
    services.chromeInspector = std::make_shared<UnexpectedInspector>();
    services.repository = std::make_shared<UnexpectedProfileStore>(baseDirectory);
    services.actions = std::make_shared<UnexpectedProfileUIActions>();
    services.lifecycle = std::make_shared<UnexpectedLifecycle>();
    services.compatibilityChecker = std::make_shared<UnexpectedCompatibilityChecker>();
    services.usageClient = std::make_shared<UnexpectedUsageClient>();
    services.trafficObserver = std::make_shared<UnexpectedTrafficObserver>();
    // The usage-reset and proxy-incident notifiers do nothing instead of throwing, so model code
    // that notifies in passing does not fail a test that leaves them in place.
    services.usageResetNotifier = std::make_shared<NoopUsageResetNotifier>();
    services.proxyTester = std::make_shared<UnexpectedConnectionTester>();
    services.networkRouteTester = std::make_shared<UnexpectedRouteProbe>();
    services.proxyIncidentNotifier = std::make_shared<NoopProxyIncidentNotifier>();
    // A real journal, so recording activity never throws, unlike the stubbed services.
    services.activityJournal = std::make_shared<ProfileActivityJournal>();
    services.codexUpdateOpener = std::make_shared<UnexpectedUpdateOpener>();
    services.youTrackCredentials = std::make_shared<UnexpectedCredentials>();
    services.youTrackCredentialCoordinator = std::make_shared<YouTrackCredentialMutationCoordinator>();
    return services;
}

}  // namespace morvanta::testing
