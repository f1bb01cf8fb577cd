/*
 * Decides which paired Chrome-adapter profile opens a link from a Claude-adapter profile, and
 * builds that browser's argument list. A link is classified by parsing it with UrlReference. It
 * may be any http or https URL, or only a sign-in link: one whose lower-cased host is on a fixed
 * list or ends with the sign-in suffix. Routing scans the caller's profile list and throws
 * OAuthChromeRoutingError at the first failure. The router keeps no state between calls.
 */
#include "core/adapters/OAuthChromeRouter.h"

#include "core/adapters/BrowserLaunchAdapters.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/UnicodeText.h"
#include "core/foundation/UrlReference.h"

namespace morvanta {
namespace {

using Case = OAuthChromeRoutingError::Case;

// Marked noreturn so routing methods need no return after a failure; firstPairedRoute ends on a
// call to it.
[[noreturn]] void fail(Case kind) { throw OAuthChromeRoutingError(kind); }

bool isClaude(const AppProfile& profile) {
    return profile.adapterIdentifier == ClaudeLaunchAdapter::adapterIdentifier;
}

bool isChrome(const AppProfile& profile) {
    return profile.adapterIdentifier == ChromeLaunchAdapter::adapterIdentifier;
}

// The Claude profile must have a connection: without that check two profiles with no connection
// would compare equal and pair. Names are compared ignoring case and without trimming. The caller
// makes sure `claude` is a Claude profile.
bool isPartner(const AppProfile& chrome, const AppProfile& claude) {
    return isChrome(chrome) && claude.proxyConnectionID &&
           chrome.proxyConnectionID == claude.proxyConnectionID &&
           UnicodeText::equalIgnoringCase(chrome.name, claude.name);
}

// Only A to Z change; every other byte, including those of multi-byte UTF-8 characters, passes
// through unchanged.
std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// Built once on first call; its entries are lower case to match the lower-cased host.
const std::unordered_set<std::string>& OAuthChromeRouter::oauthHosts() {
    static const std::unordered_set<std::string> hosts = {
        // The Claude service on the web.
        "claude.ai",
        "www.claude.ai",
        "claude.com",
        "www.claude.com",
        // Its maker: web site, developer console, account, login and authentication.
        "www.anthropic.com",
        "console.anthropic.com",
        "account.anthropic.com",
        "login.anthropic.com",
        "auth.anthropic.com",
        // Google sign-in.
        "accounts.google.com",
        "oauth2.googleusercontent.com",
    };
    return hosts;
}

bool OAuthChromeRouter::isHTTPURL(std::string_view url) const {
    const auto reference = UrlReference::parse(url);
    return reference && reference->hasHTTPScheme();
}

bool OAuthChromeRouter::isOAuthURL(std::string_view url) const {
    const auto reference = UrlReference::parse(url);
    if (!reference || !reference->hasHTTPScheme() || !reference->host || reference->host->empty()) {
        return false;
    }
    // Because the suffix starts with a dot, only hosts with an extra label before it match. The
    // bare host without that dot has to be listed in the set.
    const std::string host = asciiLowercased(*reference->host);
    return oauthHosts().contains(host) || host.ends_with(kOAuthHostSuffix);
}

OAuthChromeRoute OAuthChromeRouter::route(std::string_view url,
                                          const std::vector<AppProfile>& profiles) const {
    // The link is checked before the profiles, so a rejected link gives unsupportedURL even with
    // an empty list.
    if (!isOAuthURL(url)) {
        fail(Case::unsupportedURL);
    }
    return firstPairedRoute(profiles);
}

OAuthChromeRoute OAuthChromeRouter::routeAnyHTTPURL(std::string_view url,
                                                    const std::vector<AppProfile>& profiles) const {
    if (!isHTTPURL(url)) {
        fail(Case::unsupportedURL);
    }
    return firstPairedRoute(profiles);
}

OAuthChromeRoute OAuthChromeRouter::routeHTTPURL(std::string_view url, const Uuid& claudeProfileID,
                                                 const std::vector<AppProfile>& profiles) const {
    if (!isHTTPURL(url)) {
        fail(Case::unsupportedURL);
    }
    // The profile must match both the id and the Claude adapter; a Chrome profile with that id
    // gives noClaudeProfile.
    const AppProfile* claude = nullptr;
    for (const auto& profile : profiles) {
        if (profile.id == claudeProfileID && isClaude(profile)) {
            claude = &profile;
            break;
        }
    }
    if (!claude) {
        fail(Case::noClaudeProfile);
    }
    const AppProfile* partner = nullptr;
    // The whole list is scanned so that a second partner is reported as ambiguous instead of the
    // first being used.
    for (const auto& profile : profiles) {
        if (isPartner(profile, *claude)) {
            if (partner) {
                fail(Case::ambiguousChromeProfiles);
            }
            partner = &profile;
        }
    }
    if (!partner) {
        fail(Case::noPairedChromeProfile);
    }
    return {*claude, *partner};
}

// Tries Claude profiles in list order: one with no partner is skipped, and the first with exactly
// one wins. For [Claude Home, Chrome Work, Claude Work, Chrome Other] the first has none, so the
// second pairs with index 1.
OAuthChromeRoute OAuthChromeRouter::firstPairedRoute(const std::vector<AppProfile>& profiles) const {
    bool anyClaude = false;
    for (const auto& claude : profiles) {
        if (!isClaude(claude)) {
            continue;
        }
        anyClaude = true;
        const AppProfile* partner = nullptr;
        for (const auto& chrome : profiles) {
            if (isPartner(chrome, claude)) {
                // Ambiguity ends the search: a later Claude profile is not tried instead.
                if (partner) {
                    fail(Case::ambiguousChromeProfiles);
                }
                partner = &chrome;
            }
        }
        if (partner) {
            return {claude, *partner};
        }
    }
    // anyClaude separates a list with no Claude profile, empty included, from one whose Claude
    // profiles all lack a partner.
    fail(anyClaude ? Case::noPairedChromeProfile : Case::noClaudeProfile);
}

std::vector<std::string> OAuthChromeRouter::command(std::string_view url, const OAuthChromeRoute& route,
                                                    const std::filesystem::path& baseDirectory) const {
    // Each argument is its own element, so a bundle path with spaces needs no quoting.
    std::vector<std::string> command = {
        (std::filesystem::path(route.chromeProfile.application.bundlePath) /
         ChromeLaunchAdapter::executableRelativePath)
            .string()};
    for (auto& argument :
         ChromeLaunchAdapter::profileArguments(ProfilePaths(route.chromeProfile.id, baseDirectory))) {
        command.push_back(std::move(argument));
    }
    // The link goes last and unchanged, with its letter case, query and fragment.
    command.emplace_back(url);
    return command;
}

}  // namespace morvanta
