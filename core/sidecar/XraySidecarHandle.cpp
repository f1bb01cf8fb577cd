#include "core/sidecar/XraySidecarHandle.h"

namespace morvanta {

ProfileProxyConfiguration XraySidecarHandle::localProxy() const {
    return ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", loopbackPort);
}

ProfileProxyConfiguration XraySidecarHandle::localHTTPProxy() const {
    return ProfileProxyConfiguration(ProfileProxyScheme::http, "127.0.0.1", loopbackPort);
}

}  // namespace morvanta
