/*
 * Decides whether the program offers an update and keeps that decision across runs. The
 * constructor reads the version, the build and the feed from bundle information, derives three
 * preference keys from one suffix, and restores any stored offer. check and monitor start detached
 * coroutines: runCheck hands the blocking fetch to the background executor, authenticates the
 * envelope, stores it with the check time, and then rebuilds the offer through restoreOffer, the
 * only place a release is set. monitor repeats checks with pauses taken from monitorPause. The
 * factory builds a controller from the program's own Info.plist and the running system's version.
 */
#include "app/AppUpdateController.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <iostream>
#include <limits>
#include <utility>

#include "app/AppUpdateHTTPClient.h"
#include "core/adapters/InfoPlist.h"
#include "core/adapters/SealCryptography.h"
#include "core/foundation/MainBundle.h"

namespace morvanta {
namespace {

constexpr char kVersionKey[] = "CFBundleShortVersionString";
constexpr char kBuildKey[] = "CFBundleVersion";
constexpr char kUnconfiguredSuffix[] = "unconfigured";
// The pause is never below one second, so an offer already past its end cannot spin the loop. It
// is never above six hours, which is also the pause when nothing is offered, because infinity
// clamps to it.
constexpr double kShortestPauseSeconds = 1;
constexpr double kLongestPauseSeconds = 21'600;  // six hours

// Gives a value only when the key is present and holds the text alternative of the variant. Any
// other alternative counts as missing, so the constructor falls back to its defaults.
std::optional<std::string> infoText(const AppBundleInfo& info, std::string_view key) {
    const auto found = info.find(key);
    if (found == info.end()) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&found->second)) {
        return *text;
    }
    return std::nullopt;
}

// Only AppUpdateFailure is turned into none, after its detail is written to stderr. Any other
// exception leaves the constructor.
std::optional<AppUpdateConfiguration> configurationOf(const AppBundleInfo& info) {
    try {
        return AppUpdateConfiguration::from(info);
    } catch (const AppUpdateFailure& failure) {
        // A feed configured wrongly is no feed; the build just offers no updates, and whoever
        // made the build learns why.
        std::cerr << "Morvanta: the update feed is ignored: " << failure.detail() << std::endl;
        return std::nullopt;
    }
}

}  // namespace

// fields_ captures environment_.main after environment_ has been moved in. This works because
// environment_ is declared first and so is initialised first.
AppUpdateController::AppUpdateController(const AppBundleInfo& info, std::shared_ptr<const AppUpdateFetching> client,
                                         std::shared_ptr<PreferencesStore> preferences,
                                         AppUpdateControllerEnvironment environment)
    : environment_(std::move(environment)),
      client_(std::move(client)),
      preferences_(std::move(preferences)),
      fields_([main = environment_.main] { return main->isMainThread(); }),
      currentVersion_(infoText(info, kVersionKey).value_or(kUnknownAppVersion)),
      currentBuild_(parseBuildNumber(infoText(info, kBuildKey).value_or(std::string()))),
      configuration_(configurationOf(info)) {
    assertMainThread();
    // The three keys share one suffix, so a controller over another feed or key reads none of
    // these records. Without a configuration the fixed unconfigured suffix is used.
    const std::string suffix = recordSuffix(configuration_);
    cacheKey_ = envelopeKey(configuration_);
    dismissalKey_ = "morvanta.update.dismissed." + suffix;
    lastCheckedKey_ = "morvanta.update.lastChecked." + suffix;
    if (preferences_) {
        // The last-check time is loaded whenever there are preferences, even for a build whose
        // status stays unset below.
        fields_.lastChecked.set(preferences_->typedValue<std::chrono::system_clock::time_point>(lastCheckedKey_));
    }
    // A build of 0 still shows a stored offer, though it never checks (canCheck).
    if (configuration_ && currentBuild_ && AppUpdateConfiguration::numericVersion(currentVersion_)) {
        // notChecked is set first, and restoreOffer raises it to available when a stored envelope
        // names a newer build. A missing configuration, a missing or unparsable build, or a
        // non-numeric version leaves the initial status and no offer.
        fields_.status.set(AppUpdateStatus::notChecked);
        restoreOffer();
    }
}

AppUpdateController::~AppUpdateController() = default;

Subscription AppUpdateController::subscribe(Observer willChange, Observer didChange) {
    assertMainThread();
    return fields_.observers.subscribe(std::move(willChange), std::move(didChange));
}

// Rejects build 0, which the constructor still accepts for restoring an offer. numericVersion
// decides which version texts count: in the tests 1.3.0 passes and 1.3.0-beta does not.
bool AppUpdateController::canCheck() const {
    return configuration_ && currentBuild_ && *currentBuild_ != 0 &&
           AppUpdateConfiguration::numericVersion(currentVersion_);
}

void AppUpdateController::check() {
    assertMainThread();
    // Each manual check gets a token that is never cancelled, so only monitor's loop can be cut
    // short. The task is bound to taskContext's lifetime observer.
    startDetached(taskContext(), runCheck(CancellationToken()));
}

void AppUpdateController::monitor(CancellationToken cancellation) {
    assertMainThread();
    startDetached(taskContext(), runMonitor(std::move(cancellation)));
}

void AppUpdateController::deferUpdate() {
    assertMainThread();
    const std::optional<AppUpdateRelease>& offered = fields_.release();
    if (!offered) {
        // With nothing offered, no dismissal record is written.
        return;
    }
    if (preferences_) {
        // The build is stored as decimal text, and restoreOffer compares it with the restored
        // build in the same form. Only this build stays quiet, and a newer one shows its banner.
        preferences_->set(dismissalKey_, std::to_string(offered->build));
    }
    fields_.bannerVisible.set(false);
}

void AppUpdateController::openDownload() {
    assertMainThread();
    // An offer that has expired since is withdrawn here instead of opened.
    restoreOffer();
    const std::optional<AppUpdateRelease>& offered = fields_.release();
    if (!offered) {
        return;
    }
    // As with any desktop open request, the outcome is not ours to report.
    (void)openWithDesktop(*environment_.spawner, offered->downloadURL);
}

std::chrono::duration<double> AppUpdateController::monitorPause() const {
    const std::optional<AppUpdateRelease>& offered = fields_.release();
    // Example: an offer ending 90 s from now gives 90; one ending in 10 hours gives 21,600. No
    // offer gives infinity, clamped to 21,600, and an offer already ended gives a negative number,
    // clamped to 1.
    const double until = offered ? offered->expiresAt : std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(std::clamp(until - nowSeconds(), kShortestPauseSeconds, kLongestPauseSeconds));
}

// from_chars takes no sign, so only a leading "+" is stripped and "-1" fails. Text is rejected
// when empty (including a lone "+"), when it overflows 64 bits, or when anything follows the
// digits, as in "7a".
std::optional<std::uint64_t> AppUpdateController::parseBuildNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string AppUpdateController::recordSuffix(const std::optional<AppUpdateConfiguration>& configuration) {
    if (!configuration) {
        return kUnconfiguredSuffix;
    }
    // The address is hashed exactly as written, so a change of letter case gives another suffix,
    // as does any change to the key.
    return seal_crypto::lowerHex(seal_crypto::sha256(configuration->feedURL + configuration->publicKey));
}

std::string AppUpdateController::envelopeKey(const std::optional<AppUpdateConfiguration>& configuration) {
    return "morvanta.update.envelope." + recordSuffix(configuration);
}

Task<void> AppUpdateController::runCheck(CancellationToken cancellation) {
    // Returns at once while another check is running, so a second check() during a fetch neither
    // fetches nor changes anything.
    if (!canCheck() || fields_.isChecking() || !configuration_) {
        co_return;
    }
    fields_.isChecking.set(true);
    // A stored offer that has expired since goes before the network is used.
    restoreOffer();
    std::string envelope;
    std::optional<AppUpdateRelease> fetched;
    bool cancelled = false;
    try {
        // The job captures copies of the client pointer, the address and the token, so it uses no
        // controller member while it runs in the background.
        auto fetch = [client = client_, url = configuration_->feedURL, cancellation] {
            return client->fetch(url, cancellation);
        };
        envelope = co_await offload(std::move(fetch));
        // A fetch that finished after cancellation still counts as cancelled, so its envelope is
        // neither authenticated nor stored.
        if (cancellation.isCancelled()) {
            throw CancellationError();
        }
        fetched = authenticate(envelope);
    } catch (const CancellationError&) {
        // A cancelled check leaves the status, the offer and the records untouched; only
        // isChecking is cleared below.
        cancelled = true;
    } catch (...) {
        // Every other failure alike: transfer, status, size, JSON, signature, rules.
    }
    if (fetched) {
        // The time and the envelope are stored only after authentication succeeds. restoreOffer
        // then reads the envelope back, so without preferences the offer is cleared even though
        // the status below still reports the comparison.
        const std::chrono::system_clock::time_point checkedAt = environment_.clock->now();
        fields_.lastChecked.set(checkedAt);
        if (preferences_) {
            preferences_->set(lastCheckedKey_, checkedAt);
            preferences_->set(cacheKey_, PreferenceData{envelope});
        }
        restoreOffer();
        // Example: running build 41 with fetched build 42 gives available, and fetched 41 gives
        // upToDate. The comparison is strict, as in restoreOffer.
        fields_.status.set(fetched->build > currentBuild_.value_or(0) ? AppUpdateStatus::available
                                                                      : AppUpdateStatus::upToDate);
    } else if (!cancelled) {
        // restoreOffer runs first so that a stored offer which has expired is withdrawn. failed is
        // set afterwards, so it replaces the available that restoreOffer may have set.
        restoreOffer();
        fields_.status.set(AppUpdateStatus::failed);
    }
    // Reached on every path past the guard, cancellation included, because the catches above take
    // every exception from the fetch and authentication.
    fields_.isChecking.set(false);
}

Task<void> AppUpdateController::runMonitor(CancellationToken cancellation) {
    // canCheck cannot change after creation: tested once.
    if (!canCheck() || cancellation.isCancelled()) {
        co_return;
    }
    while (true) {
        // Each pass uses the loop's token, so cancelling during a fetch ends that check as
        // cancelled.
        co_await runCheck(cancellation);
        // The offer's end is a wall-clock moment: the wait goes on counting while the
        // computer sleeps, so a suspend does not push the next check past it.
        const auto pause = std::chrono::ceil<std::chrono::steady_clock::duration>(monitorPause());
        // A false result ends the loop just as a cancellation does.
        const bool slept = co_await sleepOnBootClockFor(pause, cancellation);
        if (!slept || cancellation.isCancelled()) {
            co_return;
        }
    }
}

void AppUpdateController::restoreOffer() {
    // Every early exit clears the offer, so a stored envelope that no longer authenticates is
    // withdrawn. This is why check and openDownload call this method first.
    if (!configuration_ || !currentBuild_ || !preferences_) {
        clearOffer();
        return;
    }
    const std::optional<PreferenceData> stored = preferences_->typedValue<PreferenceData>(cacheKey_);
    if (!stored) {
        clearOffer();
        return;
    }
    AppUpdateRelease release;
    try {
        release = authenticate(stored->bytes);
    } catch (...) {
        // Expired, another key, a newer system needed: no offer; the record stays until
        // the next successful check replaces it.
        clearOffer();
        return;
    }
    // Only a strictly newer build is offered: a stored 41 for running build 41 is no offer. Build
    // 0 passes for any stored build above 0.
    if (!(*currentBuild_ < release.build)) {
        clearOffer();
        return;
    }
    // If there is no dismissal record, or it names another build, the banner shows.
    const bool putOff = preferences_->stringValue(dismissalKey_) == std::to_string(release.build);
    fields_.release.set(std::move(release));
    fields_.bannerVisible.set(!putOff);
    fields_.status.set(AppUpdateStatus::available);
}

void AppUpdateController::clearOffer() {
    fields_.release.set(std::nullopt);
    fields_.bannerVisible.set(false);
}

double AppUpdateController::nowSeconds() const {
    // Seconds since the clock's epoch, as a double, on the same scale as a release's expiresAt,
    // which monitorPause and authentication compare against it.
    return std::chrono::duration<double>(environment_.clock->now().time_since_epoch()).count();
}

AppUpdateRelease AppUpdateController::authenticate(std::string_view envelope) const {
    // Dereferences configuration_; both callers have checked that it is set.
    return AppUpdateRelease::authenticate(envelope, *configuration_, nowSeconds(), environment_.system.descriptive,
                                          environment_.system);
}

TaskContext AppUpdateController::taskContext() const {
    return TaskContext{environment_.main, environment_.background, lifetime_.observer()};
}

void AppUpdateController::assertMainThread() const { assert(environment_.main->isMainThread()); }

ProductionUpdateControllerFactory::ProductionUpdateControllerFactory(AppUpdateControllerEnvironment environment)
    : environment_(std::move(environment)) {}

std::shared_ptr<AppUpdateControlling> ProductionUpdateControllerFactory::makeController(
    std::shared_ptr<PreferencesStore> preferences) const {
    AppUpdateControllerEnvironment environment = environment_;
    environment.system = AppUpdateSystemVersion::current();
    return std::make_shared<AppUpdateController>(mainBundleInfo(), std::make_shared<AppUpdateHTTPClient>(),
                                                 std::move(preferences), std::move(environment));
}

AppBundleInfo ProductionUpdateControllerFactory::mainBundleInfo() {
    const std::optional<std::filesystem::path> file = mainBundleInfoPlist();
    // An empty result gives a controller with the "Unknown" version, no build and no feed, so it
    // never checks.
    return file ? bundleInfo(*file) : AppBundleInfo{};
}

AppBundleInfo ProductionUpdateControllerFactory::bundleInfo(const std::filesystem::path& file) {
    AppBundleInfo info;
    try {
        const InfoPlist plist = InfoPlist::read(file);
        // Only these four keys are copied, each only when the plist holds it as a string. Any
        // std::exception from reading the file leaves the map empty.
        for (const char* key : {kVersionKey, kBuildKey, kAppUpdateFeedURLKey, kAppUpdatePublicKeyKey}) {
            if (std::optional<std::string> text = plist.string(key)) {
                info.emplace(key, std::move(*text));
            }
        }
    } catch (const std::exception&) {
        // No readable bundle information: no version, no build, no feed.
    }
    return info;
}

}  // namespace morvanta
