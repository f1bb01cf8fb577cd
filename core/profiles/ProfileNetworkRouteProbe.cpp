/*
 * Checks a manual proxy by having curl fetch the IP-echo endpoint through it. The answer is
 * returned only if it is at most 64 bytes of UTF-8 that, once trimmed, parses as an IPv4 or IPv6
 * address. The run member is the only dependency: the default constructor builds a fresh
 * CurlProcessRunner for each call, and tests pass their own runner.
 */
#include "core/profiles/ProfileNetworkRouteProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"
#include "core/profiles/CurlProcessRunner.h"

namespace morvanta {
namespace {

// Checked before trimming, so white space around the address counts toward the limit.
constexpr std::size_t kMaximumAnswerBytes = 64;

bool isIPAddress(const std::string& text) {
    // inet_pton reads up to a NUL: "1.2.3.4\0junk" must not pass as 1.2.3.4.
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace

ProfileNetworkRouteProbe::ProfileNetworkRouteProbe()
    : run([](const std::vector<std::string>& arguments) {
          return CurlProcessRunner{}.run(arguments);
      }) {}

ProfileNetworkRouteProbe::ProfileNetworkRouteProbe(Runner runner) : run(std::move(runner)) {}

const std::string& ProfileNetworkRouteProbe::endpoint() {
    // Answers a GET of its root with the caller's public address as plain text.
    static const std::string url = "https://api.ipify.org";
    return url;
}

std::string ProfileNetworkRouteProbe::probe(const ProfileProxyConfiguration& proxy) const {
    if (proxy.port() == 0) {
        throw MorvantaCoreError::invalidProxyConfiguration(
            "Proxy port must be between 1 and 65535.");
    }
    const std::string host = ProfileProxyConfiguration::normalizeHost(proxy.host());
    const std::string proxyURI =
        ProfileProxyConfiguration(proxy.scheme(), host, proxy.port()).uri();

    // --fail makes curl exit non-zero on an HTTP error status, so an error page is never taken as
    // an answer. The two time limits are in seconds.
    const std::vector<std::string> arguments{
        "--fail", "--silent", "--show-error", "--connect-timeout", "5", "--max-time",
        "10",     "--proxy",  proxyURI,       endpoint(),
    };
    const std::string bytes = run(arguments);

    // The size test comes first, so an oversized answer is never scanned for UTF-8.
    if (bytes.size() > kMaximumAnswerBytes || !UnicodeText::isValidUtf8(bytes)) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
    const std::string answer(UnicodeText::trimmingWhitespaceAndLineBreaks(bytes));
    if (!isIPAddress(answer)) {
        throw MorvantaCoreError::proxyPreflightFailed();
    }
    return answer;
}

}  // namespace morvanta
