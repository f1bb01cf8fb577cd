#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "app/DesktopServices.h"
#include "app/Executors.h"
#include "app/Task.h"
#include "core/foundation/AppLanguage.h"
#include "core/foundation/AppLocalizedString.h"
#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"
#include "core/usage/DesktopNotifications.h"

namespace morvanta {

// One failure of the VLESS route of a profile, as the window's proxy alert and a desktop
// notification show it. Never changed once made: a new state of the failure is a new value.
struct ProxyIncident {
    // What failed.
    enum class Context : std::uint8_t {
        // A running profile's route was found disconnected and the profile stopped.
        stopped,
        // A launch failed for a proxy reason.
        launchFailed,
        // The running profile's sidecar reports no route; the application keeps running.
        runtimeUnavailable,
        // The running profile's sidecar needs recovery; the application keeps running.
        runtimeRecoveryRequired,
    };

    Context context = Context::stopped;
    // Fresh for every incident; its upper-case text also names the notification.
    Uuid id;
    Uuid profileID;
    Uuid connectionID;
    // The names when the incident was raised; a connection the library no longer held is
    // named kMissingConnectionName, and connectionMissing says so.
    std::string profileName;
    std::string proxyName;
    bool connectionMissing = false;
    std::chrono::system_clock::time_point occurredAt;

    // The name a connection gone from the library is recorded under.
    static constexpr char kMissingConnectionName[] = "Missing connection";

    // The title to show: the connection's name as a value, a missing connection in the
    // catalog's words.
    [[nodiscard]] AppLocalizedString titleText() const;
    // Finished English texts; the message is shown through AppLocalization::render.
    [[nodiscard]] std::string title() const;
    [[nodiscard]] std::string message() const;

    bool operator==(const ProxyIncident&) const = default;
};

inline constexpr auto kProxyIncidentContextTable = makeEnumTable<ProxyIncident::Context>(
    "ProxyIncident.Context", {
        {ProxyIncident::Context::stopped, "stopped"},
        {ProxyIncident::Context::launchFailed, "launchFailed"},
        {ProxyIncident::Context::runtimeUnavailable, "runtimeUnavailable"},
        {ProxyIncident::Context::runtimeRecoveryRequired, "runtimeRecoveryRequired"},
    });
inline constexpr auto kProxyIncidentContextAllCases = kProxyIncidentContextTable.allCases();

// The proxy state of one profile, as its card and the inspector show it.
class ProfileProxyHealth {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // The route works; the address the egress check saw, when known.
    struct Available {
        std::optional<std::string> externalIP;
        TimePoint checkedAt;
        bool operator==(const Available&) const = default;
    };
    // The route does not work; `reason` is a finished English text.
    struct Unavailable {
        std::string reason;
        TimePoint checkedAt;
        bool operator==(const Unavailable&) const = default;
    };
    // A proxied profile whose route has not been checked.
    struct Unverified {
        bool operator==(const Unverified&) const = default;
    };
    // A check is in progress.
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    using Value = std::variant<Available, Unavailable, Unverified, Checking>;

    explicit ProfileProxyHealth(Value value) : value_(std::move(value)) {}
    static ProfileProxyHealth available(std::optional<std::string> externalIP, TimePoint checkedAt) {
        return ProfileProxyHealth(Available{std::move(externalIP), checkedAt});
    }
    static ProfileProxyHealth unavailable(std::string reason, TimePoint checkedAt) {
        return ProfileProxyHealth(Unavailable{std::move(reason), checkedAt});
    }
    static ProfileProxyHealth unverified() { return ProfileProxyHealth(Unverified{}); }
    static ProfileProxyHealth checking() { return ProfileProxyHealth(Checking{}); }

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    template <typename Case>
    [[nodiscard]] const Case* as() const noexcept {
        return std::get_if<Case>(&value_);
    }

    // Same case and equal payloads; times compare exactly.
    bool operator==(const ProfileProxyHealth&) const = default;

private:
    Value value_;
};

// Announces proxy incidents outside the window. Main thread only.
class ProxyIncidentNotifying {
public:
    ProxyIncidentNotifying() = default;
    ProxyIncidentNotifying(const ProxyIncidentNotifying&) = delete;
    ProxyIncidentNotifying& operator=(const ProxyIncidentNotifying&) = delete;
    virtual ~ProxyIncidentNotifying() = default;

    // Announces a newly raised incident; returns at once.
    virtual void notify(const ProxyIncident& incident) = 0;
    // Withdraws everything announced and stops announcements still on their way.
    virtual void cancel() = 0;
};

// For a composition that must post nothing.
class NoopProxyIncidentNotifier final : public ProxyIncidentNotifying {
public:
    void notify(const ProxyIncident&) override {}
    void cancel() override {}
};

// Posts each incident as a desktop notification while Morvanta is not the active
// application. The bus calls run as background jobs; every check of the generation and of
// the application's activity runs on the main thread, so cancel() never races them.
class SystemProxyIncidentNotifier final : public ProxyIncidentNotifying {
public:
    SystemProxyIncidentNotifier(std::shared_ptr<MainExecutor> main,
                                std::shared_ptr<BackgroundExecutor> background,
                                std::shared_ptr<DesktopNotifications> notifications,
                                std::shared_ptr<const ApplicationActivity> activity,
                                std::shared_ptr<const LanguagePreferenceReading> language);

    void notify(const ProxyIncident& incident) override;
    void cancel() override;

    // A fresh value at construction and at every cancel().
    [[nodiscard]] const Uuid& generation() const noexcept { return generation_; }
    // Upper-case incident ids of the notifications submitted since the last cancel().
    [[nodiscard]] const std::unordered_set<std::string>& submittedIDs() const noexcept {
        return submittedIDs_;
    }

private:
    Task<> announce(ProxyIncident incident, Uuid generation);
    // Withdraws the notification of one incident id, if the server gave it a number.
    void withdraw(const std::string& id);

    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<BackgroundExecutor> background_;
    std::shared_ptr<DesktopNotifications> notifications_;
    std::shared_ptr<const ApplicationActivity> activity_;
    std::shared_ptr<const LanguagePreferenceReading> language_;
    Uuid generation_ = Uuid::random();
    std::unordered_set<std::string> submittedIDs_;
    // The server's number for each shown notification, by incident id; the desktop has no
    // pending state, so withdrawing is one close of that number.
    std::unordered_map<std::string, std::uint32_t> serverIDs_;
    // Last member: announcements in flight never resume after the notifier is gone.
    Lifetime lifetime_;
};

}  // namespace morvanta
