#pragma once

#include <cstdint>
#include <span>

namespace morvanta::platform {

// Fills `bytes` from the kernel's random source (getrandom), waiting for it to be seeded
// at boot. Throws std::system_error when it fails.
void fillSecureRandom(std::span<std::uint8_t> bytes);

}  // namespace morvanta::platform
