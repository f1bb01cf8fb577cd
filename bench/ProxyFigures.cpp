// Figures of the proxy library: reading a vless:// link and making its Xray configuration.

#include <array>
#include <cstdint>
#include <string>

#include "bench/Figures.h"
#include "core/proxy/VLESSRealityConfiguration.h"

namespace morvanta::bench {
namespace {

// The public key shared by the two reality links below.
const std::string kKey = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
// Every link shares this scheme and user part; only host, port and parameters differ.
const std::string kPrefix = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@";

// One link of each accepted form.
const std::array<std::string, 3> kLinks = {
    kPrefix + "edge.example.com:443?type=tcp&security=reality&encryption=none"
              "&sni=www.example.org&flow=xtls-rprx-vision&pbk=" +
        kKey + "&fp=chrome&sid=6ba85179e30d4fc2#Home",
    kPrefix + "[2001:db8::7]:8443?type=grpc&security=tls&sni=grpc.example.com&serviceName=tunnel",
    kPrefix + "203.0.113.9:443?type=grpc&security=reality&sni=www.example.org&pbk=" + kKey +
        "&fp=firefox&serviceName=svc",
};

void linkToConfiguration(benchmark::State& state) {
    std::size_t next = 0;
    for (auto _ : state) {
        // Rotates through the three links by iteration: next 4 reads the second, since 4 % 3 = 1.
        const VLESSRealityConfiguration configuration(kLinks[next % kLinks.size()]);
        // Ports cycle through 20000 to 20999, so next 1234 asks for port 20234.
        const auto json = configuration.xrayJSON(static_cast<std::uint16_t>(20000 + next % 1000));
        benchmark::DoNotOptimize(json.data());
        ++next;
    }
    // Counting one item per iteration lets the report show links converted per second.
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerProxyFigures(const RunPlan& plan) {
    addFigure(plan, "vless_link/ours", linkToConfiguration);
}

}  // namespace morvanta::bench
