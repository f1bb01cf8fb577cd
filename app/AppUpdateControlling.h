#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppUpdateFeed.h"
#include "app/Cancellation.h"
#include "app/Published.h"
#include "core/foundation/Subscription.h"

namespace morvanta {

class PreferencesStore;

// The five status texts, in English; each is a key of the translation catalog.
namespace AppUpdateStatus {
inline constexpr char unavailable[] = "Update checking is not available yet.";
inline constexpr char notChecked[] = "Not checked yet.";
inline constexpr char available[] = "A new version of Morvanta is available.";
inline constexpr char upToDate[] = "You are up to date.";
inline constexpr char failed[] = "Could not check for updates. Try again later.";
}  // namespace AppUpdateStatus

// The running version when the bundle names none; a catalog key too.
inline constexpr char kUnknownAppVersion[] = "Unknown";

// The update controller's published fields.
enum class AppUpdateField : std::uint8_t {
    release,
    lastChecked,
    isChecking,
    status,
    bannerVisible,
};

// The update controller as the model holds it (AppModel::updates): the banner and the
// settings group read its fields and call its actions, the "Check for Updates..." command
// asks canCheck() and calls check(), and the start-up starts monitor() once. The model
// itself calls none of its members. Main thread only, like the model.
class AppUpdateControlling {
public:
    using Observer = std::function<void(AppUpdateField)>;

    AppUpdateControlling() = default;
    AppUpdateControlling(const AppUpdateControlling&) = delete;
    AppUpdateControlling& operator=(const AppUpdateControlling&) = delete;
    virtual ~AppUpdateControlling() = default;

    // Each store into a published field tells `willChange`, stores, then tells `didChange`
    // (as the model's fields do); a binding re-reads on the second notice.
    [[nodiscard]] virtual Subscription subscribe(Observer willChange, Observer didChange = {}) = 0;

    // Published. The release on offer: authenticated and newer than the running build.
    [[nodiscard]] virtual const std::optional<AppUpdateRelease>& release() const = 0;
    // Published. The time of the last successful check, kept across runs.
    [[nodiscard]] virtual std::optional<std::chrono::system_clock::time_point> lastChecked() const = 0;
    // Published. True while a check runs.
    [[nodiscard]] virtual bool isChecking() const = 0;
    // Published. One of the AppUpdateStatus texts (English; views render it).
    [[nodiscard]] virtual const std::string& status() const = 0;
    // Published. Whether the window shows the update banner.
    [[nodiscard]] virtual bool bannerVisible() const = 0;

    // Fixed at creation. The running version ("Unknown" when the bundle names none).
    [[nodiscard]] virtual const std::string& currentVersion() const = 0;
    // Fixed at creation. The running build number, when the bundle names a decimal one.
    [[nodiscard]] virtual std::optional<std::uint64_t> currentBuild() const = 0;
    // Fixed at creation. The feed, when the bundle configures one validly.
    [[nodiscard]] virtual const std::optional<AppUpdateConfiguration>& configuration() const = 0;
    // Fixed at creation. Whether checks can run at all (a feed, a build above 0, a
    // numeric version); the check command and button are enabled by it.
    [[nodiscard]] virtual bool canCheck() const = 0;

    // Starts one check as a task of the controller's own and returns at once; it does
    // nothing while a check runs or when checks cannot run. Its outcome shows in the
    // published fields.
    virtual void check() = 0;
    // Starts the periodic check loop, which runs until `cancellation` fires (the start-up
    // cancels it when it goes); returns at once. Ends at once when checks cannot run.
    virtual void monitor(CancellationToken cancellation) = 0;
    // The banner's "Later": the offered build stays quiet from now on.
    virtual void deferUpdate() = 0;
    // The settings group's download action: opens the offered release's download address
    // in the desktop's default handler, unless the offer has expired meanwhile.
    virtual void openDownload() = 0;
};

// The published fields of an update controller in one place, with their initial values,
// for the implementations (the controller and test doubles).
struct AppUpdatePublishedFields {
    explicit AppUpdatePublishedFields(std::function<bool()> onRightThread = {})
        : observers(std::move(onRightThread)) {}

    ChangeObservers<AppUpdateField> observers;
    Published<std::optional<AppUpdateRelease>, AppUpdateField> release{observers, AppUpdateField::release,
                                                                       std::nullopt};
    Published<std::optional<std::chrono::system_clock::time_point>, AppUpdateField> lastChecked{
        observers, AppUpdateField::lastChecked, std::nullopt};
    Published<bool, AppUpdateField> isChecking{observers, AppUpdateField::isChecking, false};
    Published<std::string, AppUpdateField> status{observers, AppUpdateField::status, AppUpdateStatus::unavailable};
    Published<bool, AppUpdateField> bannerVisible{observers, AppUpdateField::bannerVisible, false};
};

// Builds the model's one update controller over the program's preferences store. The
// controller itself lives above the model; the model only asks for one while it is built.
class AppUpdateControllerFactory {
public:
    AppUpdateControllerFactory() = default;
    AppUpdateControllerFactory(const AppUpdateControllerFactory&) = delete;
    AppUpdateControllerFactory& operator=(const AppUpdateControllerFactory&) = delete;
    virtual ~AppUpdateControllerFactory() = default;

    // Reads the bundle's information and the stored update records; starts no check and
    // cannot fail. `preferences` may be null (no store: nothing is remembered).
    [[nodiscard]] virtual std::shared_ptr<AppUpdateControlling> makeController(
        std::shared_ptr<PreferencesStore> preferences) const = 0;
};

}  // namespace morvanta
