#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"
#include "core/profiles/ProfileEnvironment.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta {

// One editable environment-variable row. A row loaded from a saved profile keeps the
// stored value in `preservedValue` and shows an empty `value`, so no view ever displays a
// stored environment value; while set, the preserved value is what the row contributes.
struct ProfileEnvironmentVariableDraft {
    Uuid id;
    std::string name;
    std::string value;
    std::optional<std::string> preservedValue;

    bool operator==(const ProfileEnvironmentVariableDraft&) const = default;
};

// One editable launch-argument row.
struct ProfileLaunchArgumentDraft {
    Uuid id;
    std::string value;

    bool operator==(const ProfileLaunchArgumentDraft&) const = default;
};

// The one form through which a profile is created (the wizard's draft) and edited (the
// settings sheet's draft). Its validation members are stateless rules that never change
// the draft; they turn its text into what the catalog stores, or throw the
// MorvantaCoreError whose description the views show beside the field.
struct ProfileDraft {
    enum class Application : std::uint8_t { codex, claude, zcode, chrome };
    enum class NetworkRoute : std::uint8_t { system, proxy, vless };

    Application application = Application::codex;
    Uuid id;
    std::string name;
    ProfileColorToken color = ProfileColorToken::violet;
    NetworkRoute networkRoute = NetworkRoute::system;
    // The proxy fields and the connection keep their values whatever the route; only the
    // selected route's fields are validated and submitted.
    ProfileProxyScheme proxyScheme = ProfileProxyScheme::http;
    std::string proxyHost;
    std::string proxyPort = "8080";  // as typed; parsed only by validatedProxy()
    std::optional<Uuid> proxyConnectionID;
    bool allowSystemRouteFallback = false;
    std::vector<ProfileEnvironmentVariableDraft> environmentVariables;
    std::vector<ProfileLaunchArgumentDraft> launchArguments;
    std::int64_t step = 1;  // the wizard's step, from 1

    // A fresh form.
    ProfileDraft(const Uuid& id, std::string name, ProfileColorToken color);
    // The form the new-profile wizard opens with: "Work", violet, step 1.
    [[nodiscard]] static ProfileDraft forNewProfile(const Uuid& id);
    // The form of a saved profile; each row gets an identifier from `freshID`.
    explicit ProfileDraft(const AppProfile& profile,
                          const std::function<Uuid()>& freshID = &Uuid::random);

    // Any other adapter identifier, the Codex one included, gives codex.
    [[nodiscard]] static Application applicationFor(std::string_view adapterIdentifier) noexcept;

    // None unless the route is `proxy`. The port must be the canonical decimal text of a
    // number ("Proxy port must be a whole number between 1 and 65535."), then the proxy
    // rules check the range and the host, in that order.
    [[nodiscard]] std::optional<ProfileProxyConfiguration> validatedProxy() const;
    [[nodiscard]] bool isNetworkRouteValid() const;
    // One variable per row (its preserved value when set), then the environment rules.
    [[nodiscard]] std::vector<ProfileEnvironmentVariable> validatedEnvironmentVariables() const;
    // The rows' values untrimmed, then the argument rules.
    [[nodiscard]] std::vector<std::string> validatedLaunchArguments() const;
    // The catalog's name rule on the trimmed name.
    [[nodiscard]] bool hasAcceptableName() const;
    [[nodiscard]] bool isEnvironmentValid() const;
    [[nodiscard]] bool areLaunchArgumentsValid() const;
    // The name rule, the route, the environment and the arguments, in that order.
    [[nodiscard]] bool isProfileSettingsValid() const;

    // All thirteen fields, rows compared row by row.
    bool operator==(const ProfileDraft&) const = default;
};

inline constexpr auto kProfileDraftApplicationTable = makeEnumTable<ProfileDraft::Application>(
    "Application", {
        {ProfileDraft::Application::codex, "codex"},
        {ProfileDraft::Application::claude, "claude"},
        {ProfileDraft::Application::zcode, "zcode"},
        {ProfileDraft::Application::chrome, "chrome"},
    });
inline constexpr auto kProfileDraftApplicationAllCases = kProfileDraftApplicationTable.allCases();

// The application's product name, the same in every language.
[[nodiscard]] constexpr const char* productName(ProfileDraft::Application application) noexcept {
    switch (application) {
    case ProfileDraft::Application::codex: return "Codex";
    case ProfileDraft::Application::claude: return "Claude";
    case ProfileDraft::Application::zcode: return "ZCode";
    case ProfileDraft::Application::chrome: return "Google Chrome";
    }
    return "Codex";
}

inline constexpr auto kProfileDraftNetworkRouteTable = makeEnumTable<ProfileDraft::NetworkRoute>(
    "NetworkRoute", {
        {ProfileDraft::NetworkRoute::system, "system"},
        {ProfileDraft::NetworkRoute::proxy, "proxy"},
        {ProfileDraft::NetworkRoute::vless, "vless"},
    });
inline constexpr auto kProfileDraftNetworkRouteAllCases = kProfileDraftNetworkRouteTable.allCases();

// The record behind the deletion sheet; identified by the profile.
struct ProfileDeletionRequest {
    Uuid profileID;
    std::string profileName;
    std::string dataPath;  // the profile's directory as shown to the user
    std::string confirmation;
    bool deleteData = false;

    [[nodiscard]] const Uuid& id() const noexcept { return profileID; }
    bool operator==(const ProfileDeletionRequest&) const = default;
};

}  // namespace morvanta
