/*
 * Tests the update controller against a scripted fetcher, a fake clock, manual executors for the
 * main thread and the background, a recording spawner, and a preferences file in a temporary
 * directory. A test often makes one controller to write records and a second to read them, as a
 * restarted program would, then drains the executors so checks and their fetches finish. Envelopes
 * are signed with a key generated per fixture. Release times are offsets from kStart, so expiry is
 * decided by advancing the clock.
 */
#include "app/AppUpdateController.h"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/foundation/Base64.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/FixtureBundle.h"
#include "testing/app/DesktopDoubles.h"
#include "testing/app/FakeClock.h"
#include "testing/app/ManualExecutor.h"
#include "testing/app/UpdateControllerDoubles.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::ManualExecutor;
using testing::sampleUpdateRelease;
using testing::TestSigningKey;

constexpr char kFeed[] = "https://updates.example.test/morvanta/feed.json";
// Passed to every controller as the running system; releases are authenticated against it.
const AppUpdateSystemVersion kBookworm{"Debian GNU/Linux 12 (bookworm)", "12.0.0"};

// Answers each fetch with the next scripted envelope or failure (a transport failure when
// none is left), and counts the fetches. A cancelled fetch ends as the real client's does.
class ScriptedFetcher final : public AppUpdateFetching {
public:
    using Answer = std::variant<std::string, std::exception_ptr>;

    // The address is recorded before anything else, so urls() counts cancelled and failing fetches
    // too.
    std::string fetch(const std::string& url, const CancellationToken& cancellation) const override {
        const std::lock_guard lock(mutex_);
        urls_.push_back(url);
        // Checked before an answer is taken, so a cancelled fetch leaves the scripted answer
        // queued.
        if (cancellation.isCancelled()) {
            throw CancellationError();
        }
        if (answers_.empty()) {
            throw AppUpdateFailure(AppUpdateError::transport);
        }
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        // A stored exception is rethrown as it is, so a test can feed types other than
        // AppUpdateFailure.
        if (const auto* failure = std::get_if<std::exception_ptr>(&answer)) {
            std::rethrow_exception(*failure);
        }
        return std::get<std::string>(std::move(answer));
    }
    void answer(Answer next) {
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(next));
    }
    [[nodiscard]] std::vector<std::string> urls() const {
        const std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    // Mutable because fetch is const in the interface. The mutex guards the queue and the address
    // list between the background job and the test thread.
    mutable std::mutex mutex_;
    mutable std::deque<Answer> answers_;
    mutable std::vector<std::string> urls_;
};

class AppUpdateControllerTest : public ::testing::Test {
protected:
    // The wall clock is set to kStart before any controller exists, so releaseOf's times line up
    // with now. The default bundle runs version 1.3.0, build 41, over kFeed with the fixture's
    // public key.
    AppUpdateControllerTest() {
        clock_->setWallClock(std::chrono::system_clock::time_point(std::chrono::seconds(kStart)));
        info_ = {{"CFBundleShortVersionString", std::string("1.3.0")},
                 {"CFBundleVersion", std::string("41")},
                 {kAppUpdateFeedURLKey, std::string(kFeed)},
                 {kAppUpdatePublicKeyKey, Base64::encode(key_.publicKey)}};
    }

    // Each call builds a new controller over the same preferences, fetcher and executors, which
    // acts like a restart of the program.
    std::unique_ptr<AppUpdateController> make() {
        return std::make_unique<AppUpdateController>(
            info_, fetcher_, preferences_,
            AppUpdateControllerEnvironment{main_, background_, clock_, spawner_, kBookworm});
    }

    // Runs the main thread and the background jobs until neither has anything due.
    void drain() {
        // Loops because a main-thread step can queue background work, and finishing that work can
        // queue main-thread work again. It stops after a pass in which neither executor ran
        // anything.
        while (main_->drain() + background_->drain() > 0) {
        }
    }

    // Signs the manifest JSON with the fixture key, the same key the bundle names, so the
    // controller can authenticate it.
    [[nodiscard]] std::string envelopeOf(const AppUpdateRelease& release) const {
        const std::string payload = testing::updateManifestJson(release);
        return testing::updateEnvelope(payload, key_.sign(payload));
    }
    // Published an hour before kStart and, by default, expiring a week after it. Only the build
    // and the two times differ from the sample.
    [[nodiscard]] static AppUpdateRelease releaseOf(std::uint64_t build, double expiresIn = 7 * 86'400.0) {
        AppUpdateRelease release = sampleUpdateRelease();
        release.build = build;
        release.publishedAt = kStart - 3'600;
        release.expiresAt = kStart + expiresIn;
        return release;
    }
    // What an earlier run kept from a successful check.
    void storeOffer(const AppUpdateController& controller, const AppUpdateRelease& release) {
        // Writes straight under the controller's cache key. Only a controller made afterwards
        // restores it; the one passed in has already run its constructor.
        preferences_->set(controller.cacheKey(), PreferenceData{envelopeOf(release)});
    }
    [[nodiscard]] std::optional<std::string> storedEnvelope(const AppUpdateController& controller) const {
        const auto data = preferences_->typedValue<PreferenceData>(controller.cacheKey());
        return data ? std::optional<std::string>(data->bytes) : std::nullopt;
    }

    // The fixed start time in seconds since the clock's epoch; every release time is an offset
    // from it.
    static constexpr std::int64_t kStart = 1'767'225'600 + 3'600;

    TestSigningKey key_ = TestSigningKey::generate();
    testing::TempDirectory directory_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    // Both executors run on the fake clock, so the monitor's pauses advance only when clock_ does.
    std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>(*clock_);
    std::shared_ptr<ManualExecutor> background_ =
        std::make_shared<ManualExecutor>(*clock_, ManualExecutor::Role::background);
    std::shared_ptr<ScriptedFetcher> fetcher_ = std::make_shared<ScriptedFetcher>();
    std::shared_ptr<PreferencesStore> preferences_ =
        std::make_shared<PreferencesStore>(directory_.path() / "preferences.json");
    std::shared_ptr<testing::RecordingSpawner> spawner_ = std::make_shared<testing::RecordingSpawner>();
    AppBundleInfo info_;
};

// With no feed the constructor never sets notChecked, so the status stays unavailable. Neither
// check nor the loop fetches, even a day later.
TEST_F(AppUpdateControllerTest, WithoutAFeedNothingIsCheckedAndTheRecordsAreUnconfigured) {
    info_.erase(kAppUpdateFeedURLKey);
    info_.erase(kAppUpdatePublicKeyKey);
    const auto controller = make();
    EXPECT_EQ(controller->status(), AppUpdateStatus::unavailable);
    EXPECT_FALSE(controller->canCheck());
    EXPECT_FALSE(controller->configuration());
    for (const std::string& key : {controller->cacheKey(), controller->dismissalKey(), controller->lastCheckedKey()}) {
        EXPECT_TRUE(key.ends_with(".unconfigured")) << key;
    }
    CancellationSource loop;
    controller->check();
    controller->monitor(loop.token());
    drain();
    clock_->advance(24h);
    drain();
    EXPECT_TRUE(fetcher_->urls().empty());
    EXPECT_FALSE(controller->isChecking());
    EXPECT_EQ(controller->status(), AppUpdateStatus::unavailable);
}

// A feed the build names but the rules refuse is no feed, and the one log line says why.
TEST_F(AppUpdateControllerTest, ARefusedFeedIsLoggedOnceWithItsReason) {
    // A user-information part before the host is refused by the configuration rules, so the
    // controller logs the reason once and has no configuration.
    info_[kAppUpdateFeedURLKey] = std::string("https://build@updates.example.test/feed.json");
    ::testing::internal::CaptureStderr();
    const auto controller = make();
    controller->check();
    drain();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged,
              "Morvanta: the update feed is ignored: the feed address is refused: it names user information "
              "before the host\n");
    EXPECT_FALSE(controller->configuration());
    EXPECT_TRUE(fetcher_->urls().empty());

    // An "@" in the path is the feed's own business.
    info_[kAppUpdateFeedURLKey] = std::string("https://updates.example.test/@morvanta/feed.json");
    ::testing::internal::CaptureStderr();
    const auto accepted = make();
    // An accepted feed writes nothing to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(accepted->configuration());
    EXPECT_EQ(accepted->configuration()->feedURL, "https://updates.example.test/@morvanta/feed.json");
}

// The records' suffix is fixed by the feed's text and the key's bytes; this value was
// computed once, apart from the code, and must never change.
TEST_F(AppUpdateControllerTest, TheRecordSuffixNamesTheFeedAndItsKey) {
    // A fixed key makes the suffix repeatable, and the expected text is compared exactly as given.
    info_[kAppUpdatePublicKeyKey] = Base64::encode(std::string(32, '\x01'));
    const auto controller = make();
    const std::string suffix = "2c13c28d5dbf71fd049fd95d64912cd89f907f67245790a21aaf4ce0fce4b595";
    EXPECT_EQ(controller->cacheKey(), "morvanta.update.envelope." + suffix);
    EXPECT_EQ(controller->dismissalKey(), "morvanta.update.dismissed." + suffix);
    EXPECT_EQ(controller->lastCheckedKey(), "morvanta.update.lastChecked." + suffix);

    // Changing only the last byte of the key must change the suffix.
    std::string otherKey(32, '\x01');
    otherKey[31] = '\x02';
    EXPECT_NE(AppUpdateController::recordSuffix(AppUpdateConfiguration::make(kFeed, otherKey)), suffix);
    // Changing the case of one letter in the address changes it too.
    EXPECT_NE(AppUpdateController::recordSuffix(
                  AppUpdateConfiguration::make("https://updates.example.test/morvanta/feed.jsoN", std::string(32, '\x01'))),
              suffix);
}

// Records kept under another feed's suffix are not this feed's.
TEST_F(AppUpdateControllerTest, RecordsOfAnotherFeedAreIgnored) {
    // A second controller over the same feed restores the offer the first one stored.
    const auto first = make();
    storeOffer(*first, releaseOf(42));
    preferences_->set(first->lastCheckedKey(), clock_->now());
    EXPECT_TRUE(make()->release());

    // One extra character in the address gives another suffix. None of the records are read, so
    // the status is notChecked with no offer and no last check.
    info_[kAppUpdateFeedURLKey] = std::string(kFeed) + "2";
    const auto moved = make();
    EXPECT_FALSE(moved->release());
    EXPECT_FALSE(moved->lastChecked());
    EXPECT_EQ(moved->status(), AppUpdateStatus::notChecked);
}

// The running build and version decide whether checks run; a build of 0 still shows a
// stored offer but never checks.
TEST_F(AppUpdateControllerTest, TheRunningBuildAndVersionDecideWhatRuns) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
        std::optional<std::string> build;
        std::optional<std::uint64_t> currentBuild;
        bool canCheck;
        const char* status;  // with a stored offer of build 5
    };
    // "+7" is above the stored 5, so the status stays notChecked with no offer. Build 0 cannot
    // check, yet restores the offer because 0 < 5. The largest build is one past the 64-bit limit.
    // An unusable build or version keeps the constructor from restoreOffer, which leaves the
    // status unavailable.
    const std::vector<Case> cases{
        {"a plain build", "1.3.0", "4", 4, true, AppUpdateStatus::available},
        {"a build with a plus sign, above the offer", "1.3.0", "+7", 7, true, AppUpdateStatus::notChecked},
        {"build 0", "1.3.0", "0", 0, false, AppUpdateStatus::available},
        {"a build with a letter", "1.3.0", "7a", std::nullopt, false, AppUpdateStatus::unavailable},
        {"a negative build", "1.3.0", "-1", std::nullopt, false, AppUpdateStatus::unavailable},
        {"a build too large", "1.3.0", "18446744073709551616", std::nullopt, false, AppUpdateStatus::unavailable},
        {"an empty build", "1.3.0", "", std::nullopt, false, AppUpdateStatus::unavailable},
        {"no build", "1.3.0", std::nullopt, std::nullopt, false, AppUpdateStatus::unavailable},
        {"no version", std::nullopt, "4", 4, false, AppUpdateStatus::unavailable},
        {"a version with a suffix", "1.3.0-beta", "4", 4, false, AppUpdateStatus::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info_.erase("CFBundleShortVersionString");
        info_.erase("CFBundleVersion");
        if (c.version) {
            info_["CFBundleShortVersionString"] = *c.version;
        }
        if (c.build) {
            info_["CFBundleVersion"] = *c.build;
        }
        // The throwaway controller only supplies the cache key. That key depends on the feed
        // alone, so it matches the controller made next.
        storeOffer(*make(), releaseOf(5));
        const auto controller = make();
        EXPECT_EQ(controller->currentVersion(), c.version.value_or("Unknown"));
        EXPECT_EQ(controller->currentBuild(), c.currentBuild);
        EXPECT_EQ(controller->canCheck(), c.canCheck);
        EXPECT_EQ(controller->status(), c.status);
        const bool offered = c.status == std::string(AppUpdateStatus::available);
        EXPECT_EQ(controller->release().has_value(), offered);
        EXPECT_EQ(controller->bannerVisible(), offered);
        // A controller that cannot check returns before any fetch.
        if (!c.canCheck) {
            controller->check();
            drain();
            EXPECT_TRUE(fetcher_->urls().empty());
        }
    }
}

// Running build 41 against a stored 41: not strictly newer, so no offer and the status stays
// notChecked.
TEST_F(AppUpdateControllerTest, AStoredReleaseOfTheRunningBuildIsNoOffer) {
    storeOffer(*make(), releaseOf(41));
    const auto controller = make();
    EXPECT_FALSE(controller->release());
    EXPECT_FALSE(controller->bannerVisible());
    EXPECT_EQ(controller->status(), AppUpdateStatus::notChecked);
}

// "Later" quiets that build only: the next build shows the banner again.
TEST_F(AppUpdateControllerTest, PuttingOffABuildHidesItsBannerOnly) {
    const auto first = make();
    storeOffer(*first, releaseOf(42));
    const auto offered = make();
    ASSERT_TRUE(offered->bannerVisible());
    // Records "42" as put off, which hides the banner but keeps the offer.
    offered->deferUpdate();
    EXPECT_FALSE(offered->bannerVisible());
    EXPECT_TRUE(offered->release());

    // After a restart the dismissal is read back: the offer and the available status remain, and
    // the banner stays hidden.
    const auto restarted = make();
    EXPECT_EQ(restarted->release(), releaseOf(42));
    EXPECT_FALSE(restarted->bannerVisible());
    EXPECT_EQ(restarted->status(), AppUpdateStatus::available);

    // Build 43 does not match the dismissed "42", so its banner shows.
    fetcher_->answer(envelopeOf(releaseOf(43)));
    restarted->check();
    drain();
    EXPECT_EQ(restarted->release(), releaseOf(43));
    EXPECT_TRUE(restarted->bannerVisible());
}

// A successful check stores the envelope and the time, then offers from what it stored.
TEST_F(AppUpdateControllerTest, ASuccessfulCheckStoresTheEnvelopeAndOffersANewerBuild) {
    const auto controller = make();
    std::vector<AppUpdateField> noticed;
    // Only didChange is observed. runCheck sets isChecking first and clears it last, so that field
    // opens and closes the notices.
    const Subscription subscription = controller->subscribe({}, [&](AppUpdateField field) {
        noticed.push_back(field);
    });
    const std::string envelope = envelopeOf(releaseOf(42));
    fetcher_->answer(envelope);
    controller->check();
    drain();
    EXPECT_EQ(fetcher_->urls(), std::vector<std::string>{kFeed});
    EXPECT_EQ(controller->release(), releaseOf(42));
    EXPECT_TRUE(controller->bannerVisible());
    EXPECT_EQ(controller->status(), AppUpdateStatus::available);
    EXPECT_FALSE(controller->isChecking());
    EXPECT_EQ(controller->lastChecked(), clock_->now());
    EXPECT_EQ(storedEnvelope(*controller), envelope);
    EXPECT_EQ(preferences_->typedValue<std::chrono::system_clock::time_point>(controller->lastCheckedKey()),
              clock_->now());
    EXPECT_EQ(noticed.front(), AppUpdateField::isChecking);
    EXPECT_EQ(noticed.back(), AppUpdateField::isChecking);

    // A later run starts from the stored check.
    clock_->advance(1h);
    const auto restarted = make();
    EXPECT_EQ(restarted->lastChecked(), clock_->now() - 1h);
    EXPECT_EQ(restarted->release(), releaseOf(42));
}

// The fetched release is the running build, so the offer is withdrawn and the status becomes
// upToDate. The envelope is still stored because it authenticated.
TEST_F(AppUpdateControllerTest, ACheckThatFindsNothingNewerWithdrawsTheOffer) {
    storeOffer(*make(), releaseOf(42));
    const auto controller = make();
    ASSERT_TRUE(controller->release());
    const std::string current = envelopeOf(releaseOf(41));
    fetcher_->answer(current);
    controller->check();
    drain();
    EXPECT_FALSE(controller->release());
    EXPECT_FALSE(controller->bannerVisible());
    EXPECT_EQ(controller->status(), AppUpdateStatus::upToDate);
    EXPECT_EQ(storedEnvelope(*controller), current);
}

// A failure of any kind leaves the stored offer, the stored envelope and the last check
// as they were.
TEST_F(AppUpdateControllerTest, AFailedCheckKeepsAValidStoredOffer) {
    // Each failure (transport, a foreign exception, text that is no envelope, a signed envelope
    // for another bundle identifier) lands in runCheck's catch-all. The status becomes failed
    // while restoreOffer re-reads the untouched record. No last check was ever stored here, so
    // lastChecked stays empty.
    const AppUpdateRelease stored = releaseOf(42);
    storeOffer(*make(), stored);
    const auto controller = make();
    const std::string envelopeBefore = *storedEnvelope(*controller);
    AppUpdateRelease otherBundle = releaseOf(50);
    otherBundle.bundleIdentifier = "io.example.other";
    const std::vector<ScriptedFetcher::Answer> failures{
        std::make_exception_ptr(AppUpdateFailure(AppUpdateError::transport)),
        std::make_exception_ptr(std::runtime_error("connection refused")),
        std::string("<html>captive portal</html>"),
        envelopeOf(otherBundle),
    };
    for (const auto& failure : failures) {
        fetcher_->answer(failure);
        controller->check();
        drain();
        EXPECT_EQ(controller->release(), stored);
        EXPECT_TRUE(controller->bannerVisible());
        EXPECT_EQ(controller->status(), AppUpdateStatus::failed);
        EXPECT_FALSE(controller->isChecking());
        EXPECT_FALSE(controller->lastChecked());
        EXPECT_EQ(storedEnvelope(*controller), envelopeBefore);
    }
    EXPECT_EQ(fetcher_->urls().size(), failures.size());
}

TEST_F(AppUpdateControllerTest, ACheckDuringACheckReturnsWithoutFetching) {
    const auto controller = make();
    fetcher_->answer(envelopeOf(releaseOf(42)));
    controller->check();
    // Draining only the main thread leaves the fetch queued on the background executor, so the
    // second check meets the isChecking guard.
    main_->drain();  // the check now waits for its fetch
    EXPECT_TRUE(controller->isChecking());
    controller->check();
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 1U);
    EXPECT_FALSE(controller->isChecking());
}

// An offer that expired since is withdrawn before the network is used, and opening its
// download then opens nothing.
TEST_F(AppUpdateControllerTest, AnExpiredOfferIsWithdrawnBeforeTheFetch) {
    // The offer ends 90 s after kStart. Before that, openDownload restores it and opens its
    // address through the desktop program.
    storeOffer(*make(), releaseOf(42, 90));
    const auto controller = make();
    controller->openDownload();
    const std::vector<testing::RecordingSpawner::Call> opened{{kDesktopOpenProgram, {releaseOf(42).downloadURL}, {}}};
    EXPECT_EQ(spawner_->calls(), opened);

    clock_->advance(90s);
    EXPECT_TRUE(controller->release());  // nothing withdraws it at the moment it ends
    controller->check();
    main_->drain();
    // restoreOffer runs before the fetch is handed off, so the withdrawal is visible while the
    // fetch is still queued.
    EXPECT_EQ(background_->due(), 1U);  // the fetch has not run yet
    EXPECT_FALSE(controller->release());
    EXPECT_FALSE(controller->bannerVisible());
    // No answer is queued, so the fetch fails with a transport error.
    drain();

    // The withdrawn offer leaves nothing to open, and the spawner keeps its one earlier call.
    controller->openDownload();
    EXPECT_EQ(spawner_->calls().size(), 1U);
}

TEST_F(AppUpdateControllerTest, OpeningTheDownloadWithoutAnOfferOpensNothing) {
    const auto controller = make();
    controller->openDownload();
    controller->deferUpdate();
    EXPECT_TRUE(spawner_->calls().empty());
    // deferUpdate without an offer writes no dismissal record.
    EXPECT_FALSE(preferences_->value(controller->dismissalKey()));
}

// Cancelling the loop during its check leaves the status and the records as they were.
TEST_F(AppUpdateControllerTest, ACancelledCheckChangesNothing) {
    const auto controller = make();
    CancellationSource loop;
    fetcher_->answer(envelopeOf(releaseOf(42)));
    // The loop's first check starts and then waits for its fetch.
    controller->monitor(loop.token());
    main_->drain();
    ASSERT_TRUE(controller->isChecking());
    // Cancelled before the background runs: the fetcher records the address and throws
    // CancellationError, so nothing is stored. The loop ends, and a day later there is still no
    // second fetch.
    loop.cancel();
    drain();
    EXPECT_FALSE(controller->isChecking());
    EXPECT_EQ(controller->status(), AppUpdateStatus::notChecked);
    EXPECT_FALSE(controller->release());
    EXPECT_FALSE(controller->lastChecked());
    EXPECT_FALSE(storedEnvelope(*controller));
    clock_->advance(24h);
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 1U);
}

TEST_F(AppUpdateControllerTest, TheLoopPausesUntilTheOfferEndsWithinOneSecondAndSixHours) {
    struct Case {
        const char* name;
        std::optional<double> expiresIn;
        double pause;
    };
    // Half a second is clamped up to 1, and ten hours is clamped down to 21,600.
    const std::vector<Case> cases{
        {"an offer ending in 90 s", 90, 90},
        {"an offer ending in 10 h", 36'000, 21'600},
        {"no offer", std::nullopt, 21'600},
        {"an offer ending in half a second", 0.5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto earlier = make();
        // Removes the record the previous case stored, so "no offer" really has none.
        preferences_->remove(earlier->cacheKey());
        if (c.expiresIn) {
            storeOffer(*earlier, releaseOf(42, *c.expiresIn));
        }
        EXPECT_DOUBLE_EQ(make()->monitorPause().count(), c.pause);
    }
}

// The loop checks, sleeps until the offer ends, and checks again, until cancelled.
TEST_F(AppUpdateControllerTest, TheLoopChecksAgainWhenThePauseEnds) {
    const auto controller = make();
    const std::string ending = envelopeOf(releaseOf(42, 90));
    // Two copies of an envelope that expires in 90 s are queued, one for each of the loop's
    // checks.
    fetcher_->answer(ending);
    fetcher_->answer(ending);
    CancellationSource loop;
    controller->monitor(loop.token());
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 1U);
    // The first pause is the offer's remaining 90 s, so one second short of that nothing is
    // fetched.
    clock_->advance(89s);
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 1U);
    clock_->advance(1s);
    drain();
    // The offer has ended: withdrawn, and the fresh copy of the same envelope no longer
    // authenticates, so the check failed and the next pause is six hours.
    EXPECT_EQ(fetcher_->urls().size(), 2U);
    EXPECT_FALSE(controller->release());
    EXPECT_EQ(controller->status(), AppUpdateStatus::failed);
    // The failed check leaves no offer, so the pause is six hours; one second before it ends there
    // is still no third fetch.
    clock_->advance(6h - 1s);
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 2U);
    // After cancellation the loop ends, and a day later there are still two fetches.
    loop.cancel();
    drain();
    clock_->advance(24h);
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 2U);
}

TEST_F(AppUpdateControllerTest, AControllerGoneDuringItsCheckIsNotResumed) {
    auto controller = make();
    fetcher_->answer(envelopeOf(releaseOf(42)));
    controller->check();
    main_->drain();
    // The fetch has been queued; destroying the controller before it completes keeps the check
    // from resuming. The background job still runs, which is why one address is recorded.
    controller.reset();
    drain();
    EXPECT_EQ(fetcher_->urls().size(), 1U);
}

}  // namespace
}  // namespace morvanta
