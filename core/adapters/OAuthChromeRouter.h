#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/foundation/EnumTable.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/AppProfile.h"

namespace morvanta {

// A link's Claude desktop profile and the Chrome profile it opens in.
struct OAuthChromeRoute {
    AppProfile claudeProfile;
    AppProfile chromeProfile;

    bool operator==(const OAuthChromeRoute&) const = default;
};

// Why a link cannot be routed. The router raises the first four; the caller raises
// chromeProfileNotRunning when the partner is not running.
class OAuthChromeRoutingError : public std::exception {
public:
    enum class Case : std::uint8_t {
        unsupportedURL,
        noClaudeProfile,
        noPairedChromeProfile,
        ambiguousChromeProfiles,
        chromeProfileNotRunning,
    };

    // The English messages, not localised.
    static constexpr auto kMessages = makeEnumTable<Case>(
        "OAuthChromeRoutingError", {
            {Case::unsupportedURL, "This URL is not an OAuth authorization URL."},
            {Case::noClaudeProfile, "No Claude profile is available for OAuth routing."},
            {Case::noPairedChromeProfile,
             "No Chrome profile with the same name and VLESS route was found."},
            {Case::ambiguousChromeProfiles,
             "More than one Chrome profile matches this Claude profile. Rename the profiles or "
             "remove the duplicate."},
            {Case::chromeProfileNotRunning,
             "The paired Chrome profile is stopped. Start it in Morvanta, then retry the "
             "authorization link."},
        });
    static constexpr auto kAllCases = kMessages.allCases();

    explicit OAuthChromeRoutingError(Case kind) noexcept : case_(kind) {}

    [[nodiscard]] Case kind() const noexcept { return case_; }
    [[nodiscard]] std::string_view errorDescription() const noexcept { return kMessages.toRaw(case_); }
    // The message (a literal, so it is terminated).
    [[nodiscard]] const char* what() const noexcept override { return errorDescription().data(); }

    friend bool operator==(const OAuthChromeRoutingError& a, const OAuthChromeRoutingError& b) noexcept {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

// Finds the Chrome profile a Claude desktop profile's links open in and builds the Chrome
// command line for one link. A Chrome profile is the partner of a Claude profile when its
// name is the same ignoring letter case (nothing trimmed) and both use the same saved VLESS
// connection; a Claude profile without one has no partner. Looks only at the given list.
class OAuthChromeRouter {
public:
    // Hosts of sign-in pages, in lower case; every host ending in kOAuthHostSuffix is one too.
    static const std::unordered_set<std::string>& oauthHosts();
    static constexpr std::string_view kOAuthHostSuffix = ".auth.anthropic.com";

    // Whether the link's scheme, in any case, is http or https.
    [[nodiscard]] bool isHTTPURL(std::string_view url) const;
    // isHTTPURL, and a host that is a sign-in host.
    [[nodiscard]] bool isOAuthURL(std::string_view url) const;

    // A sign-in link: the first Claude profile in the list with exactly one partner.
    // Throws OAuthChromeRoutingError.
    [[nodiscard]] OAuthChromeRoute route(std::string_view url,
                                         const std::vector<AppProfile>& profiles) const;
    // Any http or https link whose Claude profile is not known, chosen as route() does.
    [[nodiscard]] OAuthChromeRoute routeAnyHTTPURL(std::string_view url,
                                                   const std::vector<AppProfile>& profiles) const;
    // Any http or https link opened by the Claude profile `claudeProfileID`.
    [[nodiscard]] OAuthChromeRoute routeHTTPURL(std::string_view url, const Uuid& claudeProfileID,
                                                const std::vector<AppProfile>& profiles) const;

    // The Chrome executable of the route's Chrome profile, its profile arguments under
    // `baseDirectory`, and the link exactly as given.
    [[nodiscard]] std::vector<std::string> command(std::string_view url, const OAuthChromeRoute& route,
                                                   const std::filesystem::path& baseDirectory) const;

private:
    [[nodiscard]] OAuthChromeRoute firstPairedRoute(const std::vector<AppProfile>& profiles) const;
};

}  // namespace morvanta

template <>
struct std::hash<morvanta::OAuthChromeRoutingError> {
    std::size_t operator()(const morvanta::OAuthChromeRoutingError& error) const noexcept {
        return static_cast<std::size_t>(error.kind());
    }
};
