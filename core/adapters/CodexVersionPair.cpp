/*
 * Gives a build pair a hash from the hashes of both texts, so unordered sets and maps can hold
 * pairs.
 */
#include "core/adapters/CodexVersionPair.h"

std::size_t std::hash<morvanta::CodexVersionPair>::operator()(
    const morvanta::CodexVersionPair& pair) const noexcept {
    const std::size_t first = std::hash<std::string>{}(pair.marketingVersion);
    const std::size_t second = std::hash<std::string>{}(pair.buildVersion);
    // Unlike a plain XOR, this mix depends on which text is which.
    return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}
