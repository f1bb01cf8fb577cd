#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/profiles/AppProfile.h"
#include "core/proxy/VLESSConnection.h"
#include "testing/app/SequentialUuidSource.h"

namespace morvanta::testing {

// The identifier of test profile `n`: the (1000 + n)th sequential identifier, apart from
// the ones a test's own identifier source hands out.
inline Uuid profileID(std::uint64_t n) { return SequentialUuidSource::nth(1000 + n); }

// Test profile `n` with this name and every other field at its default; each test file
// sets what its workflow needs on top.
inline AppProfile namedProfile(std::string name, std::uint64_t n) {
    AppProfile profile;
    profile.id = profileID(n);
    profile.name = std::move(name);
    return profile;
}

// A library of `count` saved connections named "Conn 0", "Conn 1", ...
inline std::vector<VLESSConnection> savedConnections(
    std::size_t count, VLESSConnectionTransport transport = VLESSConnectionTransport::realityTCP) {
    std::vector<VLESSConnection> list;
    for (std::size_t index = 0; index < count; ++index) {
        list.emplace_back(Uuid::random(), "Conn " + std::to_string(index), std::chrono::system_clock::time_point{},
                          std::chrono::system_clock::time_point{}, transport);
    }
    return list;
}

}  // namespace morvanta::testing
