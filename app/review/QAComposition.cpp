/*
 * Builds the review AppModel for one fixed MorvantaQAState, with fakes in place of the bundle
 * inspector, catalog store, lifecycle service, usage client, token store and updater opener.
 * AppModel::qa uses the state to choose the catalog contents and the inspector result, wires the
 * services, builds the model, and then applies the proxy draft, the commit-uncertain mark, or a
 * pinned lifecycle state with a diagnostics report. qaInstallation, qaProfile and qaRun supply the
 * fixed data that these fakes return. Apart from the model, QAUpdateControllerFactory gives the
 * update controller no feed, or, in the update-offer state, a feed backed by a fresh key and a
 * signed release built from the bundle's own version and build.
 */
#include "app/review/QAComposition.h"

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <utility>

#include "app/ReducedProfileStore.h"
#include "app/UnavailableCompatibilityChecker.h"
#include "core/adapters/CodexBundleInspector.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SealCryptography.h"
#include "core/foundation/Base64.h"
#include "core/foundation/MainBundle.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileNetworkRouteProbe.h"
#include "core/usage/UsageResetNotifier.h"

// The review composition: the model laid out as the production composition lays it out,
// with fixed fakes where it would reach applications, processes or the catalog. Nothing of
// the user's is used: the base directory and preferences store are the caller's (the
// screenshot tool's temporary ones), the YouTrack token lives in memory and the Codex
// updater is only recorded.

namespace morvanta {

namespace review {

namespace {

// Every inspection gives one installation or one failure, whatever the bundle.
class QAInspector final : public CodexInspecting {
public:
    // Callers give exactly one of the two. inspect throws the failure when it is set and otherwise
    // dereferences the installation, so the installation must be set whenever the failure is not.
    explicit QAInspector(std::optional<CodexInstallation> installation, std::optional<MorvantaCoreError> failure = {})
        : installation_(std::move(installation)), failure_(std::move(failure)) {}

    // The bundle path is ignored, so every bundle gets the same answer. throw copies the stored
    // error, so the same failure is thrown again on the next call.
    CodexInstallation inspect(const std::filesystem::path&) const override {
        if (failure_) {
            throw *failure_;
        }
        return *installation_;
    }

private:
    std::optional<CodexInstallation> installation_;
    std::optional<MorvantaCoreError> failure_;
};

// A catalog that loads one fixed result and accepts no change.
class QAStore final : public ReducedProfileStore {
public:
    // The snapshot must be present whenever no failure is given. AppModel::qa passes nullopt only
    // together with a load failure.
    QAStore(std::filesystem::path baseDirectory, std::optional<ProfileCatalogSnapshot> snapshot,
            std::optional<MorvantaCoreError> failure = {})
        : baseDirectory_(std::move(baseDirectory)), snapshot_(std::move(snapshot)), failure_(std::move(failure)) {}

    const std::filesystem::path& baseDirectory() const override { return baseDirectory_; }
    // Every load returns the same snapshot or throws the same error, so reloading after a rejected
    // write shows the catalog unchanged.
    ProfileCatalogSnapshot load() const override {
        if (failure_) {
            throw *failure_;
        }
        return *snapshot_;
    }
    // Every write path throws: update here, deleteProfile and createReduced below. The catalog a
    // state starts with is therefore the catalog it keeps.
    AppProfile update(const Uuid& profileID, std::string_view, ProfileColorToken,
                      const std::optional<ProfileProxyConfiguration>&, const std::optional<Uuid>&, bool,
                      const std::vector<ProfileEnvironmentVariable>&, const std::vector<std::string>&) const override {
        throw MorvantaCoreError::profileUpdateBlocked(profileID);
    }
    void deleteProfile(const Uuid&, bool) const override {
        throw MorvantaCoreError::profileDeletionFailed("profile store does not support deletion");
    }

protected:
    AppProfile createReduced(const Uuid&, std::string_view, ProfileColorToken, const CodexInstallation&,
                             const std::optional<ProfileProxyConfiguration>&) const override {
        throw MorvantaCoreError::profileCatalogWriteFailed("QA state is read-only");
    }

private:
    std::filesystem::path baseDirectory_;
    std::optional<ProfileCatalogSnapshot> snapshot_;
    std::optional<MorvantaCoreError> failure_;
};

// Reveal and copy requests do nothing, so no file manager or clipboard is reached.
class QAUIActions final : public ProfileUIActions {
public:
    void reveal(const ProfilePaths&) override {}
    void revealConfiguration(const AppProfile&, const ProfilePaths&) override {}
    void copyPath(const std::string&) override {}
};

// Each call gives the same run for a given profile and base directory. The log file sits in that
// profile's logs directory under the caller's base directory.
ProfileRunMetadata qaRun(const Uuid& profileID, const std::filesystem::path& baseDirectory) {
    ProfileRunMetadata run;
    run.profileID = profileID;
    run.runID = kQARunID;
    run.rootPID = 42017;
    run.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'725'985'200));
    run.logURL = ProfilePaths(profileID, baseDirectory).logs / "launch-22222222.jsonl";
    return run;
}

// Wraps the message, retry kind and optional run into a failed view state. Launch failures pass no
// run; stop and confirm failures pass the fixed run.
ProfileLifecycleViewState failed(std::string message, ProfileLifecycleRetry retry,
                                 std::optional<ProfileRunMetadata> run) {
    return ProfileLifecycleViewState::failed(ProfileLifecycleFailure{std::move(message), retry, std::move(run)});
}

}  // namespace

// Only the compatibility status varies the result. Verified takes the inspector's verified
// marketing and build versions; any other status takes the fixed pair, so unverifiedVersion gives
// "99.0-preview" and "9999". Paths, team identifier and file identities are the same either way.
CodexInstallation qaInstallation(CodexCompatibilityStatus compatibility) {
    const std::filesystem::path& bundle = CodexBundleInspector::defaultBundleURL();
    CodexInstallation installation;
    installation.bundleURL = bundle;
    installation.displayName = "ChatGPT";
    installation.bundleIdentifier = std::string(CodexBundleInspector::expectedBundleIdentifier);
    const bool verified = compatibility == CodexCompatibilityStatus::verified;
    installation.marketingVersion = verified ? std::string(CodexBundleInspector::verifiedMarketingVersion) : "99.0-preview";
    installation.buildVersion = verified ? std::string(CodexBundleInspector::verifiedBuildVersion) : "9999";
    installation.executableURL = bundle / "Contents/MacOS/ChatGPT";
    installation.backendURL = bundle / "Contents/Resources/codex";
    installation.architectures = {"arm64"};
    installation.signingTeamIdentifier = std::string(CodexBundleInspector::expectedTeamIdentifier);
    installation.codeDirectoryHash = "qa-only";
    installation.compatibilityStatus = compatibility;
    installation.executableIdentity = FileIdentity{1, 1, 1, 1};
    installation.backendIdentity = FileIdentity{1, 1, 1, 1};
    return installation;
}

// The profile's application always comes from a verified installation, even in the
// unverified-version state, where only the inspector reports the unverified one.
AppProfile qaProfile() {
    AppProfile profile;
    profile.id = kQAProfileID;
    profile.name = "Work";
    profile.color = ProfileColorToken::violet;
    profile.application = ProfileApplicationReference::fromInstallation(qaInstallation(CodexCompatibilityStatus::verified));
    profile.adapterIdentifier = std::string(ManagedApplicationSupport::codexAdapterIdentifier);
    profile.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(1));
    // Stored values that the settings sheet shows only as hidden rows.
    profile.environmentVariables = {{"RUST_LOG", "info"}, {"OPENAI_ORGANIZATION", "org-review"}};
    profile.launchArguments = {"--lang=en"};
    return profile;
}

std::optional<ProfileLifecycleViewState> qaLifecycleState(MorvantaQAState state, const Uuid& profileID,
                                                          const std::filesystem::path& baseDirectory) {
    using State = ProfileLifecycleViewState;
    // The run is built up front and shared by the states that carry it; the states that return
    // nullopt or a run-less state ignore it.
    const ProfileRunMetadata run = qaRun(profileID, baseDirectory);
    switch (state) {
    case MorvantaQAState::empty:
    case MorvantaQAState::proxyWizard:
    case MorvantaQAState::missingApp:
    case MorvantaQAState::unverifiedVersion:
    case MorvantaQAState::loadError:
    // No lifecycle is pinned here. AppModel::qa configures proxy-wizard and commit-uncertain
    // itself, and the other four start with an empty catalog or a failing load, so there is no
    // profile to pin.
    case MorvantaQAState::commitUncertain: return std::nullopt;
    case MorvantaQAState::checking: return State::checking();
    case MorvantaQAState::stopped:
    // update-offer shows the profile as stopped; what sets it apart is the controller built by
    // QAUpdateControllerFactory.
    case MorvantaQAState::updateOffer: return State::stopped();
    case MorvantaQAState::launching: return State::launching();
    case MorvantaQAState::running: return State::running(run);
    case MorvantaQAState::stopping: return State::stopping(run);
    case MorvantaQAState::descendantsRunning: return State::descendantsRunning(run);
    case MorvantaQAState::awaitingConfirmation: return State::awaitingConfirmation(run);
    case MorvantaQAState::recoveryRequired: return State::recoveryRequired("QA recovery boundary");
    // Only the launch failure has no run attached; the stop and confirm failures keep the run they
    // refer to.
    case MorvantaQAState::launchError: return failed("QA launch failed", ProfileLifecycleRetry::launch, std::nullopt);
    case MorvantaQAState::stopError: return failed("QA stop failed", ProfileLifecycleRetry::stop, run);
    case MorvantaQAState::confirming: return State::confirming(run);
    case MorvantaQAState::confirmError:
        return failed("QA confirmation failed", ProfileLifecycleRetry::confirm, run);
    case MorvantaQAState::statusUnavailable: return State::statusUnavailable("QA status unavailable");
    }
    // Reached only for a value outside the enumerators, because every listed case returns.
    return std::nullopt;
}

ProfileLifecycleViewState QALifecycleService::observe(const AppProfile&, const ProfilePaths&) {
    return ProfileLifecycleViewState::stopped();
}

// No process snapshot is ever reported for any profile.
std::optional<ProcessSnapshot> QALifecycleService::status(const Uuid&, const ProfilePaths&) {
    return std::nullopt;
}

ProcessSnapshot QALifecycleService::launchWithManagedEnvironment(
    const Uuid&, const CodexInstallation&, const ProfilePaths&, const std::optional<ProfileProxyConfiguration>&,
    const std::vector<ProfileEnvironmentVariable>&, const std::vector<std::string>&, const ManagedEnvironment&) {
    // Every launch throws before it uses its arguments, so no process is started.
    throw MorvantaCoreError::processLaunchFailed("QA state");
}

ProcessSnapshot QALifecycleService::launchVLESSWithManagedEnvironment(
    const Uuid&, const CodexInstallation&, const ProfilePaths&, const Uuid&, const VLESSRealityConfiguration&,
    const std::vector<ProfileEnvironmentVariable>&, const std::vector<std::string>&, const ManagedEnvironment&) {
    // The tunnelled launch fails with its own unavailable error rather than the generic launch
    // failure.
    throw MorvantaCoreError::xrayUnavailable();
}

// Stop and confirmation reuse the generic launch-failure error with the same message.
ProcessSnapshot QALifecycleService::stop(const Uuid&, const ProfilePaths&, double) {
    throw MorvantaCoreError::processLaunchFailed("QA state");
}

ProcessSnapshot QALifecycleService::confirmCompletion(const Uuid&, const Uuid&, const ProfilePaths&) {
    throw MorvantaCoreError::processLaunchFailed("QA state");
}

void QALifecycleService::recoverStaleLease(const Uuid& profileID, const ProfilePaths&) {
    // Recovery always fails with the recovery-required error for the profile it was asked about,
    // so a stale lease is never cleared here.
    throw MorvantaCoreError::profileRecoveryRequired(profileID);
}

// The source is ignored. Each reset time is now plus an offset, floored to whole seconds. With now
// at 12:00:00.7, the primary window resets at 13:00:00 and the secondary at 12:00:00 one day
// later.
std::unique_ptr<CodexUsageEventStream> QAUsageClient::events(CodexUsageSource) const {
    using std::chrono::seconds;
    const auto now = clock_->now();
    const auto resetAt = [now](seconds after) {
        return std::chrono::floor<seconds>(now + after);
    };
    CodexRateLimitBucket bucket;
    bucket.id = "codex";
    bucket.name = "Codex";
    bucket.primary = CodexUsageWindow::make(28, 300, resetAt(seconds(3600)));
    bucket.secondary = CodexUsageWindow::make(46, 10080, resetAt(seconds(86400)));
    // The stop callback captures the shared channel, so the channel lives as long as that
    // callback. The single snapshot is yielded before the stream is returned, and nothing else is
    // ever yielded.
    auto channel = std::make_shared<CodexUsageEventChannel>();
    channel->yield(CodexUsageMonitorEvent::snapshotEvent(
        CodexUsageSnapshot("qa-shared-account", {bucket}, CodexThreadContextUsage::make(24000, 128000), now)));
    // Unbounded: the stream ends only when its reader stops it.
    return std::make_unique<CodexUsageEventStream>(channel, [channel] { channel->finish(); });
}

// Every method locks the mutex around token_, so concurrent status checks, reads, stores and
// deletes each see either a whole token or none.
YouTrackCredentialStatus QACredentialStore::status() {
    const std::lock_guard lock(mutex_);
    return token_ ? YouTrackCredentialStatus::configured : YouTrackCredentialStatus::notConfigured;
}

// With no token stored, a read throws instead of returning an empty string.
std::string QACredentialStore::readToken() {
    const std::lock_guard lock(mutex_);
    if (!token_) {
        throw MorvantaCoreError::youTrackCredentialNotConfigured();
    }
    return *token_;
}

void QACredentialStore::storeToken(std::string_view token) {
    // Validation runs before the lock is taken, so the mutex is held only for the assignment. If
    // validation throws, the previous token stays as it was.
    std::string validated = YouTrackTokenValidator::validatedData(token);
    const std::lock_guard lock(mutex_);
    token_ = std::move(validated);
}

void QACredentialStore::deleteToken() {
    const std::lock_guard lock(mutex_);
    token_.reset();
}

// Nothing is opened. Repeats are kept, so two requests for the same bundle record two entries.
void QACodexUpdateOpener::openOfficialUpdaterEntry(const std::filesystem::path& bundle) {
    const std::lock_guard lock(mutex_);
    opened_.push_back(bundle);
}

// Returns a copy taken under the lock, so a caller can inspect it while other threads keep
// recording.
std::vector<std::filesystem::path> QACodexUpdateOpener::opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
}

namespace {

// The same string goes into the update-offer bundle info and into the configuration whose envelope
// key is seeded, so both name one feed.
constexpr char kQAFeedURL[] = "https://updates.example.test/morvanta/feed.json";
// What the review claims to run on, so the offer's minimum system is met the same way on
// every machine.
const AppUpdateSystemVersion kQASystem{"Debian GNU/Linux 12 (bookworm)", "12.0.0"};

// Answers every check with the one envelope.
class QAFeedClient final : public AppUpdateFetching {
public:
    explicit QAFeedClient(std::string envelope) : envelope_(std::move(envelope)) {}
    // The URL and the cancellation token are ignored. In non-offer states the envelope is the
    // empty string.
    std::string fetch(const std::string&, const CancellationToken&) const override { return envelope_; }

private:
    std::string envelope_;
};

// Gives the fallback both when the key is missing and when its value holds a non-string
// alternative.
std::string infoText(const AppBundleInfo& info, const char* key, std::string fallback) {
    const auto found = info.find(key);
    const auto* text = found == info.end() ? nullptr : std::get_if<std::string>(&found->second);
    return text != nullptr ? *text : std::move(fallback);
}

// "0.1.0" gives "0.1.1"; a version that is not numeric gives "1.0.0".
std::string nextVersion(const std::string& version) {
    if (!AppUpdateConfiguration::numericVersion(version)) {
        return "1.0.0";
    }
    // The digits after the last dot are incremented. "2.9" gives last = 2 and "2." + "10" =
    // "2.10"; "7" has no dot, so last = 0 and the result is "8".
    const std::size_t last = version.rfind('.') + 1;  // 0 without a dot
    return version.substr(0, last) + std::to_string(std::stoull(version.substr(last)) + 1);
}

// The envelope the feed would publish: the manifest's JSON and its signature, both Base64.
std::string signedEnvelope(const AppUpdateRelease& release, const seal_crypto::Ed25519KeyPair& key) {
    // ordered_json keeps the fields in the written order, so the same release always dumps to the
    // same payload string and the same signed bytes.
    nlohmann::ordered_json manifest{
        {"schemaVersion", release.schemaVersion}, {"bundleIdentifier", release.bundleIdentifier},
        {"channel", release.channel},             {"version", release.version},
        {"build", release.build},                 {"minimumSystemVersion", release.minimumSystemVersion},
        {"publishedAt", release.publishedAt},     {"expiresAt", release.expiresAt},
        {"notes", release.notes},                 {"downloadURL", release.downloadURL},
        {"size", release.size},                   {"sha256", release.sha256},
    };
    const std::string payload = manifest.dump();
    // The signature is made over the exact payload string that is Base64-encoded beside it, so
    // decoding the payload gives back the bytes that were signed.
    return nlohmann::ordered_json{{"payload", Base64::encode(payload)},
                                  {"signature", Base64::encode(seal_crypto::ed25519Sign(key.privateKey, payload))}}
        .dump();
}

}  // namespace

AppBundleInfo qaBundleInfo() {
    // Starts from the build's bundle info and drops the feed URL and public key. The controller
    // then has no feed unless makeController inserts its own.
    AppBundleInfo info = ProductionUpdateControllerFactory::bundleInfo(MORVANTA_REVIEW_BUNDLE_INFO);
    info.erase(kAppUpdateFeedURLKey);
    info.erase(kAppUpdatePublicKeyKey);
    return info;
}

AppUpdateRelease qaRelease(const AppBundleInfo& info, std::chrono::system_clock::time_point now) {
    // now is taken as fractional seconds since the epoch, the unit used below for publishedAt and
    // expiresAt.
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // When no build number parses, value_or makes the offered build 1; a build of 41 offers 42.
    const std::optional<std::uint64_t> build =
        AppUpdateController::parseBuildNumber(infoText(info, "CFBundleVersion", ""));
    AppUpdateRelease release;
    release.schemaVersion = 1;
    release.bundleIdentifier = std::string(kMainBundleIdentifier);
    release.channel = "stable";
    // A missing short version gives "", which is not numeric, so the offered version becomes
    // "1.0.0".
    release.version = nextVersion(infoText(info, "CFBundleShortVersionString", ""));
    release.build = build.value_or(0) + 1;
    // This does not exceed the "12.0.0" system version that QAUpdateControllerFactory forces, so
    // the minimum-system check passes.
    release.minimumSystemVersion = "12.0";
    release.publishedAt = seconds - 3'600;
    release.expiresAt = seconds + 7 * 86'400;
    release.notes = "Faster launches.\nClearer messages when a file manager cannot show a folder.";
    // The file name repeats the computed version; version "0.1.1" names morvanta_0.1.1_amd64.deb.
    release.downloadURL = "https://updates.example.test/morvanta/morvanta_" + release.version + "_amd64.deb";
    release.size = 48'000'000;
    release.sha256 = std::string(64, 'a');
    return release;
}

QAUpdateControllerFactory::QAUpdateControllerFactory(MorvantaQAState state, AppUpdateControllerEnvironment environment,
                                                     AppBundleInfo info)
    : state_(state), environment_(std::move(environment)), info_(std::move(info)) {
    // Overwritten after the environment is moved in, so the controller always sees the fixed
    // system, whatever the caller passed.
    environment_.system = kQASystem;
}

std::shared_ptr<AppUpdateControlling> QAUpdateControllerFactory::makeController(
    std::shared_ptr<PreferencesStore> preferences) const {
    // Any state other than update-offer gets the bundle info as given, which by default has no
    // feed, and a client whose answer is the empty string.
    if (state_ != MorvantaQAState::updateOffer) {
        // No feed: the client is never reached.
        return std::make_shared<AppUpdateController>(info_, std::make_shared<QAFeedClient>(std::string()),
                                                     std::move(preferences), environment_);
    }
    // Each call makes a new key pair, so a controller accepts only the envelope signed for it. The
    // private key is dropped when this function returns.
    const auto key = seal_crypto::ed25519Generate();
    // Only this copy gets the feed URL and key; info_ stays without a feed. The release is still
    // built from info_, because it reads only the version and build, which both copies share.
    AppBundleInfo info = info_;
    info.insert_or_assign(kAppUpdateFeedURLKey, std::string(kQAFeedURL));
    info.insert_or_assign(kAppUpdatePublicKeyKey, Base64::encode(key.publicKey));
    // The clock is read once here, so publishedAt is an hour before this controller was made, not
    // before any later check.
    const std::string envelope = signedEnvelope(qaRelease(info_, environment_.clock->now()), key);
    // With no preferences store nothing is seeded, and the offer can arrive only through the
    // client's answer to a check.
    if (preferences) {
        preferences->set(AppUpdateController::envelopeKey(AppUpdateConfiguration::make(kQAFeedURL, key.publicKey)),
                         PreferenceData{envelope});
    }
    return std::make_shared<AppUpdateController>(info, std::make_shared<QAFeedClient>(envelope),
                                                 std::move(preferences), environment_);
}

}  // namespace review

// Builds in a fixed order. The catalog store and inspector are chosen from the state, every
// service is wired, the model is constructed, and only then are the draft, commit mark or pinned
// lifecycle applied, because those calls act on the model.
std::unique_ptr<AppModel> AppModel::qa(MorvantaQAState state, const std::filesystem::path& baseDirectory,
                                       AppModelEnvironment environment) {
    using review::qaInstallation;
    const AppProfile profile = review::qaProfile();
    // Only unverified-version gets an unverified installation; missing-app gets no installation at
    // all from its inspector below.
    const CodexCompatibilityStatus status = state == MorvantaQAState::unverifiedVersion
                                                ? CodexCompatibilityStatus::unverifiedVersion
                                                : CodexCompatibilityStatus::verified;

    std::shared_ptr<ProfileStoring> store;
    // load-error makes every load throw. The four states before any profile exists get an empty,
    // confirmed catalog. Every other state holds the one QA profile, marked unconfirmed only for
    // commit-uncertain.
    switch (state) {
    case MorvantaQAState::loadError:
        store = std::make_shared<review::QAStore>(baseDirectory, std::nullopt,
                                                  MorvantaCoreError::invalidProfileCatalog("QA catalog failure"));
        break;
    case MorvantaQAState::empty:
    case MorvantaQAState::proxyWizard:
    case MorvantaQAState::missingApp:
    case MorvantaQAState::unverifiedVersion:
        store = std::make_shared<review::QAStore>(
            baseDirectory, ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed});
        break;
    default:
        store = std::make_shared<review::QAStore>(
            baseDirectory, ProfileCatalogSnapshot{{profile},
                                                  state == MorvantaQAState::commitUncertain
                                                      ? ProfileCatalogDurability::unconfirmed
                                                      : ProfileCatalogDurability::confirmed});
        break;
    }

    AppModelServices services;
    // missing-app gives an inspector that throws bundle-not-found on every inspection; every other
    // state returns the installation with the status chosen above.
    services.inspector = state == MorvantaQAState::missingApp
                             ? std::make_shared<review::QAInspector>(
                                   std::nullopt, MorvantaCoreError::bundleNotFound("/Applications/ChatGPT.app"))
                             : std::make_shared<review::QAInspector>(qaInstallation(status));
    // These inspectors and the services below that lack the review prefix are not review fakes;
    // only those marked review:: come from this file.
    services.claudeInspector = std::make_shared<ClaudeBundleInspector>();
    services.zcodeInspector = std::make_shared<ZCodeBundleInspector>();
    services.chromeInspector = std::make_shared<ChromeBundleInspector>();
    services.repository = std::move(store);
    services.actions = std::make_shared<review::QAUIActions>();
    services.lifecycle = std::make_shared<review::QALifecycleService>();
    services.compatibilityChecker = std::make_shared<UnavailableCompatibilityChecker>();
    services.usageClient = std::make_shared<review::QAUsageClient>(environment.clock);
    services.trafficObserver = std::make_shared<ProfileTrafficObserver>();
    services.usageResetNotifier = std::make_shared<NoopUsageResetNotifier>();
    services.usageResetDefaults = nullptr;
    services.proxyTester = std::make_shared<SidecarConnectionTester>();
    services.networkRouteTester = std::make_shared<ProfileNetworkRouteProbe>();
    services.proxyIncidentNotifier = std::make_shared<NoopProxyIncidentNotifier>();
    services.activityJournal = std::make_shared<ProfileActivityJournal>();
    services.codexUpdateOpener = std::make_shared<review::QACodexUpdateOpener>();
    services.youTrackCredentials = std::make_shared<review::QACredentialStore>();
    services.youTrackCredentialCoordinator = std::make_shared<YouTrackCredentialMutationCoordinator>();

    auto model = std::make_unique<AppModel>(std::move(environment), baseDirectory, false, std::move(services));
    switch (state) {
    case MorvantaQAState::proxyWizard:
        // The draft is opened under the fixed draft ID before it is edited, so updateDraft changes
        // that draft, leaving it at step 3 with a SOCKS5 proxy on port 1080.
        model->beginProfileCreation(review::kQADraftID);
        model->updateDraft([](ProfileDraft& draft) {
            draft.step = 3;
            draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
            draft.proxyScheme = ProfileProxyScheme::socks5;
            draft.proxyHost = "proxy.example.com";
            draft.proxyPort = "1080";
        });
        break;
    case MorvantaQAState::commitUncertain:
        // Only the profile ID is passed; the catalog above already marks its durability
        // unconfirmed.
        model->configureQACommitUncertain(profile.id);
        break;
    default:
        // Only states with a pinned lifecycle also get a diagnostics report. empty, missing-app,
        // unverified-version and load-error reach this point and get neither.
        if (const auto pinned = review::qaLifecycleState(state, profile.id, baseDirectory)) {
            model->configureQALifecycleState(profile.id, *pinned);
            // One passing check that names the profile's root directory under the caller's base
            // directory.
            const ProfileDiagnosticsReport report{
                profile.id, {{"profileDirectories", DiagnosticStatus::pass,
                              ProfilePaths(profile.id, baseDirectory).root.string(), "QA private directories prepared"}}};
            model->configureQADiagnostics(profile.id, report);
        }
        break;
    }
    return model;
}

}  // namespace morvanta
