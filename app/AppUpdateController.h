#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/AppUpdateControlling.h"
#include "app/AppUpdateFeed.h"
#include "app/Clock.h"
#include "app/DesktopServices.h"
#include "app/Executors.h"
#include "app/Task.h"
#include "core/foundation/PreferencesStore.h"

namespace morvanta {

// Where the controller runs and what of the desktop and the system it reaches.
struct AppUpdateControllerEnvironment {
    std::shared_ptr<MainExecutor> main;
    std::shared_ptr<BackgroundExecutor> background;
    // Wall-clock readings (offers, the last check) and nothing else.
    std::shared_ptr<const Clock> clock;
    // Opens the download address with the desktop's default handler (xdg-open).
    std::shared_ptr<DetachedSpawner> spawner;
    // The running system's version, as releases are checked against it.
    AppUpdateSystemVersion system;
};

// Decides whether Morvanta offers an update: reads the running version and build and the
// feed from the bundle's information, fetches and authenticates the signed envelope,
// keeps the last good one in the preferences so an offer survives a restart, remembers
// per build that the user put it off, and runs the periodic check. An offer is made for
// a release whose build number exceeds the running one; versions are never compared.
//
// Records, all under one suffix that names the feed and its key (a SHA-256 of the feed
// address's text followed by the key's 32 bytes, in lower-case hexadecimal; "unconfigured"
// without a feed), so another feed starts afresh:
//   morvanta.update.envelope.<suffix>     the last envelope that authenticated (data)
//   morvanta.update.dismissed.<suffix>    the build number put off (decimal text)
//   morvanta.update.lastChecked.<suffix>  the time of the last successful check (date)
// Nothing removes them. Main thread only; blocking fetches run on the background executor.
class AppUpdateController final : public AppUpdateControlling {
public:
    // Starts no check. `preferences` may be null (nothing is remembered).
    AppUpdateController(const AppBundleInfo& info, std::shared_ptr<const AppUpdateFetching> client,
                        std::shared_ptr<PreferencesStore> preferences, AppUpdateControllerEnvironment environment);
    ~AppUpdateController() override;

    [[nodiscard]] Subscription subscribe(Observer willChange, Observer didChange = {}) override;
    [[nodiscard]] const std::optional<AppUpdateRelease>& release() const override { return fields_.release(); }
    [[nodiscard]] std::optional<std::chrono::system_clock::time_point> lastChecked() const override {
        return fields_.lastChecked();
    }
    [[nodiscard]] bool isChecking() const override { return fields_.isChecking(); }
    [[nodiscard]] const std::string& status() const override { return fields_.status(); }
    [[nodiscard]] bool bannerVisible() const override { return fields_.bannerVisible(); }
    [[nodiscard]] const std::string& currentVersion() const override { return currentVersion_; }
    [[nodiscard]] std::optional<std::uint64_t> currentBuild() const override { return currentBuild_; }
    [[nodiscard]] const std::optional<AppUpdateConfiguration>& configuration() const override {
        return configuration_;
    }
    [[nodiscard]] bool canCheck() const override;

    void check() override;
    void monitor(CancellationToken cancellation) override;
    void deferUpdate() override;
    void openDownload() override;

    [[nodiscard]] const std::string& cacheKey() const noexcept { return cacheKey_; }
    [[nodiscard]] const std::string& dismissalKey() const noexcept { return dismissalKey_; }
    [[nodiscard]] const std::string& lastCheckedKey() const noexcept { return lastCheckedKey_; }
    // The loop's pause after a check: until the offer ends (six hours without one), at
    // least a second and at most six hours.
    [[nodiscard]] std::chrono::duration<double> monitorPause() const;

    // A build number as the bundle writes it: decimal, an optional leading "+", fitting
    // 64 bits; none otherwise.
    [[nodiscard]] static std::optional<std::uint64_t> parseBuildNumber(std::string_view text);
    // The records' suffix for a feed (see above).
    [[nodiscard]] static std::string recordSuffix(const std::optional<AppUpdateConfiguration>& configuration);
    // The record of a feed's last good envelope.
    [[nodiscard]] static std::string envelopeKey(const std::optional<AppUpdateConfiguration>& configuration);

private:
    Task<void> runCheck(CancellationToken cancellation);
    Task<void> runMonitor(CancellationToken cancellation);
    void restoreOffer();
    void clearOffer();
    [[nodiscard]] double nowSeconds() const;
    [[nodiscard]] AppUpdateRelease authenticate(std::string_view envelope) const;
    [[nodiscard]] TaskContext taskContext() const;
    void assertMainThread() const;

    AppUpdateControllerEnvironment environment_;
    std::shared_ptr<const AppUpdateFetching> client_;
    std::shared_ptr<PreferencesStore> preferences_;
    AppUpdatePublishedFields fields_;
    std::string currentVersion_;
    std::optional<std::uint64_t> currentBuild_;
    std::optional<AppUpdateConfiguration> configuration_;
    std::string cacheKey_;
    std::string dismissalKey_;
    std::string lastCheckedKey_;
    // Last: tasks of this controller end with it.
    Lifetime lifetime_;
};

// The production factory: a controller over the program's own bundle information, the
// running system's version, the HTTPS client and the model's executors, clock and spawner.
// Both files are read when the controller is made (`environment.system` is ignored).
class ProductionUpdateControllerFactory final : public AppUpdateControllerFactory {
public:
    explicit ProductionUpdateControllerFactory(AppUpdateControllerEnvironment environment);

    [[nodiscard]] std::shared_ptr<AppUpdateControlling> makeController(
        std::shared_ptr<PreferencesStore> preferences) const override;

    // The running program's Contents/Info.plist as far as updates read it; empty when
    // there is none or it cannot be read.
    [[nodiscard]] static AppBundleInfo mainBundleInfo();
    // The same of the Info.plist at `file`.
    [[nodiscard]] static AppBundleInfo bundleInfo(const std::filesystem::path& file);

private:
    AppUpdateControllerEnvironment environment_;
};

}  // namespace morvanta
