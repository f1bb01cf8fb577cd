#pragma once

#include <cstdint>
#include <string>

#include "core/profiles/AppProfile.h"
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

}  // namespace morvanta::testing
