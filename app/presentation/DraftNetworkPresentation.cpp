/*
 * Turns a profile draft's network route into the English texts shown for it.
 * draftNetworkPresentation resolves a VLESS route against the connection library and passes every
 * other route to draftRouteWithoutLibrary. Both end in draftRoutePresentation or a fixed text, and
 * withRoute wraps each with the same unchecked check lines. renderedRouteText later translates
 * only the fixed route texts.
 */
#include "app/presentation/DraftNetworkPresentation.h"

#include <algorithm>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {

namespace {

// These texts also serve as the localization keys in renderedRouteText, so changing one of them
// changes its key.
constexpr char kSystemRoute[] = "System route";
// Only used as a key. draftRoutePresentation builds the proxy line by concatenation, not from this
// template.
constexpr char kProxyRouteTemplate[] = "{0} proxy · {1}";
constexpr char kIncompleteProxy[] = "Proxy configuration incomplete";

// Every route gets the same "Not checked" and "Not verified" lines; only the route text varies
// between callers.
DraftRoutePresentation withRoute(std::string routeText) {
    return {std::move(routeText), "Not checked", "Not verified"};
}

// Uppercases ASCII letters byte by byte and passes every other byte unchanged, so UTF-8 sequences
// survive, e.g. "socks5" gives "SOCKS5".
std::string upperCased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); });
    return upper;
}

}  // namespace

DraftRoutePresentation draftRoutePresentation(const std::optional<ProfileProxyConfiguration>& proxy,
                                                      const std::optional<std::string>& vlessName,
                                                      std::optional<VLESSConnectionTransport> vlessTransport) {
    // A VLESS name takes precedence over any proxy passed with it.
    if (vlessName) {
        const std::string transport = vlessTransport ? std::string(displayName(*vlessTransport)) : "VLESS";
        return withRoute(transport + " · " + *vlessName);
    }
    if (proxy) {
        return withRoute(upperCased(toRaw(proxy->scheme())) + " proxy · " + proxy->endpoint());
    }
    return withRoute(kSystemRoute);
}

DraftRoutePresentation draftRouteWithoutLibrary(const ProfileDraft& draft) {
    if (draft.networkRoute != ProfileDraft::NetworkRoute::proxy) {
        return withRoute(kSystemRoute);
    }
    try {
        // A draft whose proxy fields are still being filled in may either return empty or throw
        // MorvantaCoreError. Both cases fall through to the incomplete text.
        if (auto proxy = draft.validatedProxy()) {
            return draftRoutePresentation(proxy, std::nullopt, std::nullopt);
        }
    } catch (const MorvantaCoreError&) {
        // Still being typed: the route reads as incomplete rather than failing.
    }
    return withRoute(kIncompleteProxy);
}

DraftRoutePresentation draftNetworkPresentation(const ProfileDraft& draft,
                                                    const std::vector<VLESSConnection>& connections) {
    if (draft.networkRoute != ProfileDraft::NetworkRoute::vless) {
        return draftRouteWithoutLibrary(draft);
    }
    // Without a proxyConnectionID the predicate is false for every connection. So an unchosen
    // draft reaches the "Choose a connection" branch, the same as an ID no longer in the library.
    const auto chosen = std::find_if(connections.begin(), connections.end(), [&](const VLESSConnection& connection) {
        return draft.proxyConnectionID && connection.id == *draft.proxyConnectionID;
    });
    if (chosen == connections.end()) {
        return draftRoutePresentation(std::nullopt, std::string(kUnchosenConnectionName), std::nullopt);
    }
    return draftRoutePresentation(std::nullopt, chosen->name, chosen->transport);
}

std::string renderedRouteText(std::string_view routeText, AppLanguage language) {
    // Built once on first call. Only these keys are offered, so host and connection names inside a
    // line are left as they are.
    static const AppLocalization::KeySet keys{kSystemRoute, kProxyRouteTemplate, kIncompleteProxy};
    return AppLocalization::render(routeText, language, keys);
}

}  // namespace morvanta
