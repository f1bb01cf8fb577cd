#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace morvanta {

// One Codex build, as listed among the verified builds: both texts compared exactly.
struct CodexVersionPair {
    std::string marketingVersion;
    std::string buildVersion;

    bool operator==(const CodexVersionPair&) const = default;
};

}  // namespace morvanta

template <>
struct std::hash<morvanta::CodexVersionPair> {
    std::size_t operator()(const morvanta::CodexVersionPair& pair) const noexcept;
};
