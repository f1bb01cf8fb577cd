// Fuzz target for the vless:// parser and the Xray configuration built from what it
// accepts. Links arrive from chats, web pages and subscription files, so any input must
// end in a value that keeps the parser's invariants or in invalidVLESSConfiguration;
// anything else (another exception, a crash, a sanitizer report) is a fault.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/MorvantaCoreError.h"
#include "core/proxy/VLESSRealityConfiguration.h"

namespace {

using morvanta::MorvantaCoreError;
using morvanta::VLESSConnectionTransport;
using morvanta::VLESSRealityConfiguration;
using morvanta::VLESSTransportSecurity;

// Prints the reason and every input byte in hex, so the failing case can be rebuilt exactly, then
// aborts so the fuzzer records it as a crash.
[[noreturn]] void fault(std::string_view what, std::string_view input) {
    std::fprintf(stderr, "fault: %.*s\ninput (%zu bytes, hex):", static_cast<int>(what.size()),
                 what.data(), input.size());
    for (const unsigned char c : input) {
        std::fprintf(stderr, " %02x", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

void checkInvariants(const VLESSRealityConfiguration& c, std::string_view input) {
    const bool tcp = c.transport() == VLESSConnectionTransport::realityTCP;
    const bool reality = c.security() == VLESSTransportSecurity::reality;
    // A TCP link must use REALITY and carry none of the gRPC-only fields: service name, authority
    // and alpn.
    if (tcp && (!reality || c.serviceName() || c.authority() || c.alpn())) {
        fault("TCP link with gRPC fields or without REALITY", input);
    }
    if (!tcp && !c.serviceName()) {
        fault("gRPC link without a service name", input);
    }
    // REALITY-only fields (public key, short ID, spiderX, mldsa65Verify) may appear only when the
    // security is REALITY.
    if (!reality && (c.publicKey() || c.shortID() || c.spiderX() || c.mldsa65Verify())) {
        fault("TLS link with REALITY fields", input);
    }
    if (reality && !c.publicKey()) {
        fault("REALITY link without a public key", input);
    }
    if (c.port() == 0 || c.host().empty() || c.serverName().empty()) {
        fault("empty endpoint", input);
    }
    // Parsing is deterministic: the same bytes parsed again must compare equal to the first
    // result.
    if (VLESSRealityConfiguration(input) != c) {
        fault("parsing the same link twice gave different values", input);
    }
    const std::string configuration = c.xrayJSON(1080);
    // Each '/' must follow a backslash, so "a/b" has to appear as "a\/b"; the at == 0 test keeps
    // the check from reading before the string.
    for (std::size_t at = configuration.find('/'); at != std::string::npos;
         at = configuration.find('/', at + 1)) {
        if (at == 0 || configuration[at - 1] != '\\') {
            fault("an unescaped slash in the configuration", input);
        }
    }
    // Parsing without exceptions turns malformed output into a discarded value instead of a throw.
    const auto parsed = nlohmann::json::parse(configuration, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        fault("the configuration is not JSON", input);
    }
    // The first outbound's first vnext address must be the parsed host, so no input can send
    // traffic elsewhere.
    if (parsed["outbounds"][0]["settings"]["vnext"][0]["address"] != c.host()) {
        fault("the configuration names another server", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const VLESSRealityConfiguration configuration(input);
        checkInvariants(configuration, input);
    } catch (const MorvantaCoreError& error) {
        if (error.kind() != MorvantaCoreError::Case::invalidVLESSConfiguration) {
            fault("an error other than invalidVLESSConfiguration", input);
        }
    } catch (const std::exception& error) {
        fault(error.what(), input);
    }
    return 0;
}
