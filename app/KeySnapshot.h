#pragma once

#include <vector>

namespace morvanta {

// The keys of a map as they stand now. A member that walks a map while it (or something it
// calls) erases entries walks this copy instead, and looks each key up again.
template <typename Map>
[[nodiscard]] std::vector<typename Map::key_type> keysOf(const Map& map) {
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    return keys;
}

}  // namespace morvanta
