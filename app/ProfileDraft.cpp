/*
 * Turns the profile form's text into the values the profile catalog stores, and says whether each
 * part of the form is acceptable. A draft starts either fresh or from a saved AppProfile. When
 * loaded, stored environment values go into preserved slots, so the form never shows them. Each
 * validated member builds the stored form and passes it to a core rule that throws
 * MorvantaCoreError. Each matching is-valid member runs that same path and turns the error into
 * false, so a boolean check and the submitted values cannot disagree. Port text goes through a
 * local strict decimal parser before the proxy rules see it.
 */
#include "app/ProfileDraft.h"

#include <charconv>

#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileLaunchArguments.h"
#include "core/profiles/ProfileNameRule.h"

namespace morvanta {
namespace {

constexpr char kPortMessage[] = "Proxy port must be a whole number between 1 and 65535.";

// A signed 64-bit decimal: an optional sign, then digits only; none on anything else or
// on overflow.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // At most one sign is stripped. "+" or "-" alone leaves no digits and is refused below, and
    // "--1" fails the digit loop.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    // Only ASCII digits pass. Spaces, letters and full-width digits are refused here, before
    // std::from_chars sees the text.
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parsed with its sign, so the most negative number fits.
    std::int64_t number = 0;
    // std::from_chars takes a leading '-' but not '+', so a plus is dropped and a minus is kept.
    // For example, "-9223372036854775808" parses whole to the int64 minimum.
    const std::string_view signedText = negative ? text : digits;
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), number);
    // A value outside int64 gives result_out_of_range and is refused. An example is
    // "12345678901234567890".
    if (error != std::errc() || end != signedText.data() + signedText.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

ProfileDraft::ProfileDraft(const Uuid& draftID, std::string draftName, ProfileColorToken draftColor)
    : id(draftID), name(std::move(draftName)), color(draftColor) {}

ProfileDraft ProfileDraft::forNewProfile(const Uuid& id) {
    return ProfileDraft(id, "Work", ProfileColorToken::violet);
}

// Each row gets its identifier from freshID. All environment rows are numbered first, then all
// argument rows.
ProfileDraft::ProfileDraft(const AppProfile& profile, const std::function<Uuid()>& freshID)
    : application(applicationFor(profile.adapterIdentifier)),
      id(profile.id),
      name(profile.name),
      color(profile.color),
      proxyConnectionID(profile.proxyConnectionID),
      allowSystemRouteFallback(profile.allowSystemRouteFallback) {
    // A stored proxy decides the route even when a connection identifier is also stored. The
    // identifier is still copied into the draft.
    if (profile.proxy) {
        networkRoute = NetworkRoute::proxy;
        proxyScheme = profile.proxy->scheme();
        proxyHost = profile.proxy->host();
        proxyPort = std::to_string(profile.proxy->port());
    } else if (profile.proxyConnectionID) {
        networkRoute = NetworkRoute::vless;
    }
    for (const ProfileEnvironmentVariable& variable : profile.environmentVariables) {
        // The stored value goes only into preservedValue, and the visible value is left empty.
        environmentVariables.push_back({freshID(), variable.name, "", variable.value});
    }
    for (const std::string& argument : profile.launchArguments) {
        launchArguments.push_back({freshID(), argument});
    }
}

ProfileDraft::Application ProfileDraft::applicationFor(std::string_view adapterIdentifier) noexcept {
    // These are exact, case-sensitive comparisons. Any identifier that differs even in case falls
    // through to codex.
    if (adapterIdentifier == ManagedApplicationSupport::claudeAdapterIdentifier) {
        return Application::claude;
    }
    if (adapterIdentifier == ManagedApplicationSupport::zcodeAdapterIdentifier) {
        return Application::zcode;
    }
    if (adapterIdentifier == ManagedApplicationSupport::chromeAdapterIdentifier) {
        return Application::chrome;
    }
    return Application::codex;
}

std::optional<ProfileProxyConfiguration> ProfileDraft::validatedProxy() const {
    if (networkRoute != NetworkRoute::proxy) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> port = parseSignedDecimal(proxyPort);
    // Only the canonical spelling passes: no "+", no leading zeros, no "-0".
    if (!port || std::to_string(*port) != proxyPort) {
        throw MorvantaCoreError::invalidProxyConfiguration(kPortMessage);
    }
    // The ProfileProxyConfiguration constructor judges the range and then the host. Its
    // MorvantaCoreError propagates to the caller.
    return ProfileProxyConfiguration(proxyScheme, proxyHost, *port);
}

bool ProfileDraft::isNetworkRouteValid() const {
    switch (networkRoute) {
        case NetworkRoute::system:
            return true;
        case NetworkRoute::proxy:
            try {
                (void)validatedProxy();
                return true;
            } catch (const MorvantaCoreError&) {
                return false;
            }
        case NetworkRoute::vless:
            return proxyConnectionID.has_value();
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

std::vector<ProfileEnvironmentVariable> ProfileDraft::validatedEnvironmentVariables() const {
    std::vector<ProfileEnvironmentVariable> variables;
    variables.reserve(environmentVariables.size());
    for (const ProfileEnvironmentVariableDraft& row : environmentVariables) {
        // A row loaded from a profile contributes its preserved value, whatever has been typed
        // into it.
        variables.push_back({row.name, row.preservedValue.value_or(row.value)});
    }
    ProfileEnvironment::validate(variables);
    return variables;
}

std::vector<std::string> ProfileDraft::validatedLaunchArguments() const {
    std::vector<std::string> arguments;
    arguments.reserve(launchArguments.size());
    for (const ProfileLaunchArgumentDraft& row : launchArguments) {
        arguments.push_back(row.value);
    }
    ProfileLaunchArguments::validate(arguments);
    return arguments;
}

bool ProfileDraft::isEnvironmentValid() const {
    try {
        (void)validatedEnvironmentVariables();
        return true;
    } catch (const MorvantaCoreError&) {
        return false;
    }
}

bool ProfileDraft::areLaunchArgumentsValid() const {
    try {
        (void)validatedLaunchArguments();
        return true;
    } catch (const MorvantaCoreError&) {
        return false;
    }
}

bool ProfileDraft::hasAcceptableName() const {
    return ProfileNameRule::hasAcceptableLength(ProfileNameRule::trimmed(name));
}

bool ProfileDraft::isProfileSettingsValid() const {
    // The checks short-circuit in this order, so a bad name stops before any proxy, environment or
    // argument check runs.
    return hasAcceptableName() && isNetworkRouteValid() && isEnvironmentValid() && areLaunchArgumentsValid();
}

}  // namespace morvanta
