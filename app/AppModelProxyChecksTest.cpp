#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/AppModel.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/sidecar/XraySidecarSupervisor.h"
#include "testing/ProcessInspection.h"
#include "testing/TempDirectory.h"
#include "testing/app/ActivityJournalReading.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ProfileActivityKind;
using State = ProfileLifecycleViewState;
using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::SequentialUuidSource;

const Uuid kTestProfile = *Uuid::parse("00000000-0000-4000-8000-000000000031");
constexpr char kReason[] = "The proxy connection could not be verified. Codex was not launched.";
constexpr char kMismatch[] = "Run identifier does not match the supervised run.";
const std::string kLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                          "?type=tcp&security=reality&encryption=none&sni=www.example.org"
                          "&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Every call a test sidecar receives, in order, answered as the test scripted.
class RecordingConnectionTester final : public VLESSConnectionTesting {
public:
    struct Call {
        std::string operation;
        Uuid profileID;
        std::optional<Uuid> connectionID;
        std::optional<Uuid> generation;
        std::optional<double> interval;
        std::optional<fs::path> root;
        bool operator==(const Call&) const = default;
    };

    void initializeManagedProfile(const ProfilePaths& paths) override {
        record({"initialize", paths.profileID, {}, {}, {}, paths.root});
    }
    XraySidecarHandle start(const Uuid& profileID, const Uuid& connectionID, const VLESSRealityConfiguration&,
                            const ProfilePaths& paths) override {
        record({"start", profileID, connectionID, {}, {}, paths.root});
        if (startFailure) {
            throw *startFailure;
        }
        XraySidecarHandle handle;
        handle.profileID = profileID;
        handle.connectionID = connectionID;
        handle.generation = generation;
        return handle;
    }
    std::optional<std::string> assertHealthy(const Uuid& profileID, double minimumProbeInterval) override {
        record({"assertHealthy", profileID, {}, {}, minimumProbeInterval, {}});
        if (const auto* error = std::get_if<MorvantaCoreError>(&health)) {
            throw *error;
        }
        return std::get<std::optional<std::string>>(health);
    }
    void stop(const Uuid& profileID, const std::optional<Uuid>& stopped) override {
        record({"stop", profileID, {}, stopped, {}, {}});
    }
    bool hasDurableSidecar(const Uuid& profileID, const ProfilePaths& paths) override {
        record({"hasDurableSidecar", profileID, {}, {}, {}, paths.root});
        return durableSidecarRemains;
    }

    [[nodiscard]] std::vector<std::string> operations() const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const Call& call : calls_) {
            names.push_back(call.operation);
        }
        return names;
    }
    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    const Uuid generation = SequentialUuidSource::nth(9000);
    std::optional<MorvantaCoreError> startFailure;
    std::variant<std::optional<std::string>, MorvantaCoreError> health = std::optional<std::string>("203.0.113.9");
    bool durableSidecarRemains = false;

private:
    void record(Call call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Answers the scripted address, or throws the scripted failure; records each proxy asked.
class RecordingRouteProbe final : public ProfileNetworkRouteTesting {
public:
    std::string probe(const ProfileProxyConfiguration& proxy) const override {
        const std::lock_guard lock(mutex_);
        probed_.push_back(proxy);
        if (failure) {
            throw *failure;
        }
        return address;
    }
    [[nodiscard]] std::vector<ProfileProxyConfiguration> probed() const {
        const std::lock_guard lock(mutex_);
        return probed_;
    }

    std::string address = "198.51.100.20";
    std::optional<MorvantaCoreError> failure;

private:
    mutable std::mutex mutex_;
    mutable std::vector<ProfileProxyConfiguration> probed_;
};

// A journal entry without its identifier and time.
struct Entry {
    Kind kind;
    std::optional<std::string> proxyName;
    std::string detail;
    bool operator==(const Entry&) const = default;
};

// A model over a loaded catalog of VLESS and manual-proxy profiles, with a recording
// tester, route probe and lifecycle observation, driven step by step.
class ProxyCheckTest : public ::testing::Test {
public:
    void SetUp() override { fresh(); }

    // A new model over a new base, with new doubles.
    void fresh() {
        model_.reset();
        base_ = std::make_unique<testing::TempDirectory>();
        harness_ = std::make_unique<AppModelHarness>(base_->path());
        tester_ = std::make_shared<RecordingConnectionTester>();
        probe_ = std::make_shared<RecordingRouteProbe>();
        lifecycle_ = std::make_shared<ObservingLifecycleService>();
        harness_->services.proxyTester = tester_;
        harness_->services.networkRouteTester = probe_;
        harness_->services.lifecycle = lifecycle_;
        model_ = harness_->makeModel();
        library().create(berlinID_, "Berlin", kLink);
        AppModelAccess::publish(model_->proxyConnections, library().load().connections);
        AppModelAccess::publish(model_->catalogState, CatalogViewState::loaded());
        AppModelAccess::publish(model_->profiles, std::vector<AppProfile>{vless_, missing_, manual_, system_});
        for (const AppProfile& listed : model_->profiles()) {
            prepare(listed);
        }
    }
    // The profile's private tree, where its journal goes.
    void prepare(const AppProfile& owner) const {
        ProfilePreparer(base_->path()).prepare(ProfilePaths(owner.id, base_->path()));
    }

    VLESSConnectionRepository& library() { return *AppModelAccess::proxyRepository(*model_); }

    static AppProfile profile(const std::string& name, std::uint64_t n) {
        AppProfile value;
        value.id = SequentialUuidSource::nth(1000 + n);
        value.name = name;
        return value;
    }
    static AppProfile vlessProfile(const std::string& name, std::uint64_t n, const Uuid& connection) {
        AppProfile value = profile(name, n);
        value.proxyConnectionID = connection;
        return value;
    }
    static AppProfile manualProfile(const std::string& name, std::uint64_t n, ProfileProxyScheme scheme) {
        AppProfile value = profile(name, n);
        value.proxy = ProfileProxyConfiguration(scheme, "proxy.example", 3128);
        return value;
    }

    void setState(const AppProfile& owner, State state) {
        AppModel::Map<State> states = model_->profileLifecycleStates();
        states.insert_or_assign(owner.id, std::move(state));
        AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
    }
    [[nodiscard]] std::optional<State> state(const AppProfile& owner) const {
        const auto found = model_->profileLifecycleStates().find(owner.id);
        return found == model_->profileLifecycleStates().end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] std::optional<ProfileProxyHealth> health(const AppProfile& owner) const {
        const auto found = model_->profileProxyHealth().find(owner.id);
        return found == model_->profileProxyHealth().end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] std::optional<std::string> result(const Uuid& connection) const {
        const auto found = model_->proxyConnectionTestResults().find(connection);
        return found == model_->proxyConnectionTestResults().end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] std::uint64_t revision(const AppProfile& owner) const {
        const auto found = AppModelAccess::lifecycleRevisions(*model_).find(owner.id);
        return found == AppModelAccess::lifecycleRevisions(*model_).end() ? 0 : found->second;
    }

    // Starts a workflow and runs the main thread up to its first background step.
    void begin(Task<> workflow) {
        AppModelAccess::startWorkflow(*model_, std::move(workflow));
        harness_->main->drain();
    }
    void finish() {
        while (harness_->background->drain() + harness_->main->drain() > 0) {
        }
    }
    void run(Task<> workflow) {
        begin(std::move(workflow));
        finish();
    }
    // The profile's journal once every pending write is done.
    std::vector<Entry> entries(const AppProfile& owner) {
        finish();
        std::vector<Entry> found;
        for (const ProfileActivityEvent& event : testing::activityJournalEvents(base_->path(), owner.id)) {
            found.push_back({event.kind, event.proxyName, event.detail});
        }
        return found;
    }
    [[nodiscard]] fs::path testProfileRoot() const {
        return ProfilePaths(kTestProfile, base_->path() / "XrayChecks").root;
    }
    [[nodiscard]] std::chrono::system_clock::time_point now() const { return harness_->clock->now(); }

    std::unique_ptr<testing::TempDirectory> base_;
    std::unique_ptr<AppModelHarness> harness_;
    std::shared_ptr<RecordingConnectionTester> tester_;
    std::shared_ptr<RecordingRouteProbe> probe_;
    std::shared_ptr<ObservingLifecycleService> lifecycle_;
    std::unique_ptr<AppModel> model_;
    const Uuid berlinID_ = SequentialUuidSource::nth(2001);
    const Uuid goneID_ = SequentialUuidSource::nth(2002);
    const AppProfile vless_ = vlessProfile("Dev", 1, berlinID_);
    const AppProfile missing_ = vlessProfile("Orphan", 2, goneID_);
    const AppProfile manual_ = manualProfile("Office", 3, ProfileProxyScheme::socks5);
    const AppProfile system_ = profile("Plain", 4);
};

// --- The library test ---

TEST_F(ProxyCheckTest, ALibraryTestStartsAndStopsTheFixedTestProfilesSidecarAndTouchesNoProfile) {
    setState(vless_, State::stopped());
    AppModelAccess::publish(model_->proxyConnectionTestResults, AppModel::Map<std::string>{{berlinID_, "Unavailable"}});
    AppModelAccess::publish(model_->proxyConnectionError, std::optional<std::string>("An older failure."));
    const ProfileProxyHealth earlier = ProfileProxyHealth::unavailable("Earlier.", now() - 1h);
    AppModelAccess::publish(model_->profileProxyHealth, AppModel::Map<ProfileProxyHealth>{{vless_.id, earlier}});

    begin(model_->testProxyConnection(berlinID_));
    // The old result goes at once; the marker holds the connection until the outcome.
    EXPECT_EQ(model_->testingProxyConnectionID(), berlinID_);
    EXPECT_EQ(result(berlinID_), std::nullopt);
    // A second test waits for this one: it does nothing.
    begin(model_->testProxyConnection(berlinID_));
    finish();

    using Call = RecordingConnectionTester::Call;
    const fs::path root = testProfileRoot();
    EXPECT_EQ(tester_->calls(), (std::vector<Call>{
                                    {"initialize", kTestProfile, {}, {}, {}, root},
                                    {"start", kTestProfile, berlinID_, {}, {}, root},
                                    {"stop", kTestProfile, {}, tester_->generation, {}, {}},
                                    {"hasDurableSidecar", kTestProfile, {}, {}, {}, root},
                                }));
    EXPECT_EQ(root, base_->path() / "XrayChecks" / "Profiles" / "00000000-0000-4000-8000-000000000031");
    EXPECT_TRUE(fs::is_directory(ProfilePaths(kTestProfile, base_->path() / "XrayChecks").logs));
    EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
    EXPECT_EQ(result(berlinID_), "Available");
    EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
    // No profile's health, and no journal, even of the profile on that connection.
    EXPECT_EQ(health(vless_), earlier);
    EXPECT_TRUE(entries(vless_).empty());
    EXPECT_TRUE(lifecycle_->observations().empty());
}

TEST_F(ProxyCheckTest, AFailedLibraryTestRecordsUnavailableWithItsOwnText) {
    struct Case {
        std::string name;
        std::function<void(ProxyCheckTest&)> arrange;
        Uuid connection;
        std::string error;
        std::vector<std::string> operations;
    };
    const std::vector<Case> cases{
        {"the link cannot be read", [](ProxyCheckTest&) {}, goneID_,
         "The selected proxy connection no longer exists.", {}},
        {"the check base is not a directory",
         [](ProxyCheckTest& test) { std::ofstream(test.base_->path() / "XrayChecks") << "not a directory"; },
         berlinID_, "", {}},
        {"the sidecar does not start",
         [](ProxyCheckTest& test) { test.tester_->startFailure = MorvantaCoreError::xrayUnavailable(); },
         berlinID_, MorvantaCoreError::xrayUnavailable().errorDescription(), {"initialize", "start"}},
        {"the record still names a sidecar after the stop",
         [](ProxyCheckTest& test) { test.tester_->durableSidecarRemains = true; }, berlinID_,
         "Profile 00000000-0000-4000-8000-000000000031 requires recovery before launch.",
         {"initialize", "start", "stop", "hasDurableSidecar"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        fresh();
        each.arrange(*this);

        run(model_->testProxyConnection(each.connection));
        EXPECT_EQ(result(each.connection), "Unavailable");
        ASSERT_TRUE(model_->proxyConnectionError().has_value());
        if (each.error.empty()) {
            EXPECT_NE(model_->proxyConnectionError()->find("XrayChecks"), std::string::npos)
                << *model_->proxyConnectionError();
        } else {
            EXPECT_EQ(model_->proxyConnectionError(), each.error);
        }
        EXPECT_EQ(tester_->operations(), each.operations);
        EXPECT_EQ(model_->testingProxyConnectionID(), std::nullopt);
        EXPECT_TRUE(model_->profileProxyHealth().empty());
    }
}

// --- With a real test sidecar: the guardian and the Xray stand-in ---

const fs::path kGuardian = MORVANTA_GUARDIAN_PROGRAM;
const fs::path kHelpers = MORVANTA_TEST_HELPER_DIR;

class RealTestSidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::childrenOfThisProcess().empty());
        xray_ = temp_.path() / "xray";
        fs::copy_file(kHelpers / "morvanta-fake-xray", xray_);
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        supervisor_ = std::make_shared<XraySidecarSupervisor>();
        supervisor_->resolveGuardian = [] {
            XraySidecarSupervisor::validateBinary(kGuardian);
            return kGuardian;
        };
        supervisor_->resolveBinary = [this] {
            XraySidecarSupervisor::validateBinary(xray_);
            return xray_;
        };
        // The stand-in answers the egress check itself, over plain HTTP.
        supervisor_->probe = [](std::uint16_t port) {
            return XraySidecarSupervisor::curlEgressProbe(port, "http://ip-echo.test/");
        };
        supervisor_->verifyListener = &XraySidecarSupervisor::liveListenerVerifier;

        harness_ = std::make_unique<AppModelHarness>(base());
        harness_->services.proxyTester = std::make_shared<SidecarConnectionTester>(supervisor_);
        model_ = harness_->makeModel();
        AppModelAccess::proxyRepository(*model_)->create(connectionID_, "Berlin", kLink);
        AppModelAccess::publish(model_->proxyConnections, AppModelAccess::proxyRepository(*model_)->load().connections);
    }
    void TearDown() override {
        model_.reset();
        harness_.reset();
        supervisor_.reset();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!testing::childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(testing::childrenOfThisProcess().empty()) << "a child process was left";
        testing::endLeftoverChildren();
    }

    void run(Task<> workflow) {
        AppModelAccess::startWorkflow(*model_, std::move(workflow));
        while (harness_->main->drain() + harness_->background->drain() > 0) {
        }
    }
    [[nodiscard]] fs::path base() const { return temp_.path() / "base"; }

    testing::TempDirectory temp_;
    fs::path xray_;
    std::shared_ptr<XraySidecarSupervisor> supervisor_;
    std::unique_ptr<AppModelHarness> harness_;
    std::unique_ptr<AppModel> model_;
    const Uuid connectionID_ = SequentialUuidSource::nth(2001);
};

TEST_F(RealTestSidecarTest, TwoLibraryTestsInARowShareTheKeptTestProfile) {
    const ProfilePaths paths(kTestProfile, base() / "XrayChecks");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        run(model_->testProxyConnection(connectionID_));
        EXPECT_EQ(model_->proxyConnectionTestResults().at(connectionID_), "Available");
        EXPECT_EQ(model_->proxyConnectionError(), std::nullopt);
        // The tree stays, and the record names no sidecar once the test is over.
        for (const fs::path& directory : {paths.home, paths.config, paths.cache, paths.userData, paths.logs}) {
            EXPECT_TRUE(fs::is_directory(directory)) << directory;
        }
        EXPECT_FALSE(supervisor_->hasDurableSidecar(kTestProfile, paths));
        EXPECT_FALSE(supervisor_->handle(kTestProfile).has_value());
    }
}

}  // namespace
}  // namespace morvanta
