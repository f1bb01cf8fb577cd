/*
 * Builds a profile's route line as a localizable template with values filled in, so rendering
 * translates only the template. draftNetworkPresentation is the entry point for wizard drafts.
 * Drafts not on the VLESS route go to networkPresentation, which tries the draft's validated
 * proxy. VLESS drafts look up the chosen connection in the library and pass its name and transport
 * to profileNetworkPresentation, which saved profiles also use. renderedRoute turns any result
 * into text in a language. None of these functions set the two check lines, so they keep their
 * defaults.
 */
#include "app/presentation/NetworkPresentation.h"

#include <algorithm>

#include "core/foundation/AppLocalization.h"

namespace morvanta {

namespace {

// The scheme's display name and the endpoint go in as values, so only the template is translated.
// The tests show an IPv6 host rendered as "[::1]:1080".
AppLocalizedString proxyRoute(const ProfileProxyConfiguration& proxy) {
    return {"{0} proxy · {1}", {std::string(displayName(proxy.scheme())), proxy.endpoint()}};
}

}  // namespace

AppLocalizedString VLESSConnectionLabel::text(std::string_view pattern) const {
    switch (kind) {
    // The pattern becomes the key and the name a value, so a name is never looked up in the
    // catalog.
    case Kind::named: return {std::string(pattern), {name}};
    // The state's English words are formatted into the pattern. With "VLESS · {0}" the whole text
    // "VLESS · Choose a connection" becomes the key, and the tests show it translated as one
    // piece.
    case Kind::unchosen: return AppLocalization::format(pattern, {"Choose a connection"}, AppLanguage::english);
    case Kind::missing: break;
    }
    // Kind::missing breaks out of the switch to here. Keeping this return after the switch also
    // gives every path a result.
    return AppLocalization::format(pattern, {"Missing connection"}, AppLanguage::english);
}

ProfileNetworkPresentation profileNetworkPresentation(const std::optional<ProfileProxyConfiguration>& proxy,
                                                      const std::optional<VLESSConnectionLabel>& vless,
                                                      std::optional<VLESSConnectionTransport> vlessTransport) {
    ProfileNetworkPresentation presentation;
    // A VLESS label is checked before the proxy, so a connection wins over a proxy given beside
    // it. A state label gets the plain "VLESS" prefix with no transport.
    if (vless && vless->kind != VLESSConnectionLabel::Kind::named) {
        // No connection, so no transport to name.
        presentation.route = vless->text("VLESS · {0}");
    } else if (vless) {
        // With a gRPC transport the tests expect the prefix "VLESS (gRPC)".
        const std::string transport = vlessTransport ? std::string(displayName(*vlessTransport)) : "VLESS";
        // The finished text is the only value of "{0}", so a name such as "System route" renders
        // untranslated in every language.
        presentation.route = {"{0}", {transport + " · " + vless->name}};
    } else if (proxy) {
        presentation.route = proxyRoute(*proxy);
    } else {
        presentation.route = "System route";
    }
    return presentation;
}

ProfileNetworkPresentation networkPresentation(const ProfileDraft& draft) {
    ProfileNetworkPresentation presentation;
    presentation.route = "System route";
    // Every route other than proxy, the VLESS route included, reads "System route" here.
    if (draft.networkRoute == ProfileDraft::NetworkRoute::proxy) {
        presentation.route = "Proxy configuration incomplete";
        // validatedProxy may return nothing or throw. Either way the "incomplete" text set just
        // above remains, for example for the ports "", "eighty", "65536" or "8080x".
        try {
            if (const auto proxy = draft.validatedProxy()) {
                presentation.route = proxyRoute(*proxy);
            }
        } catch (const std::exception&) {
            // Still being typed: the route says so rather than failing.
        }
    }
    return presentation;
}

ProfileNetworkPresentation draftNetworkPresentation(const ProfileDraft& draft,
                                                    const std::vector<VLESSConnection>& connections) {
    if (draft.networkRoute != ProfileDraft::NetworkRoute::vless) {
        return networkPresentation(draft);
    }
    // A draft with no proxyConnectionID matches nothing, so find_if returns end.
    const auto chosen = std::find_if(connections.begin(), connections.end(), [&](const VLESSConnection& connection) {
        return draft.proxyConnectionID && connection.id == *draft.proxyConnectionID;
    });
    // Both "none chosen" and "chosen but no longer in the library" read as unchosen here, not as
    // missing.
    if (chosen == connections.end()) {
        return profileNetworkPresentation(std::nullopt, VLESSConnectionLabel::unchosen(), std::nullopt);
    }
    // The name converts implicitly into a named VLESSConnectionLabel.
    return profileNetworkPresentation(std::nullopt, chosen->name, chosen->transport);
}

std::string renderedRoute(const ProfileNetworkPresentation& presentation, AppLanguage language) {
    return AppLocalization::text(presentation.route, language);
}

}  // namespace morvanta
