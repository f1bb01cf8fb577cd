#pragma once

#include <atomic>
#include <cstdint>

#include "app/UuidSource.h"

namespace morvanta::testing {

// 00000000-0000-4000-8000-000000000001, ...002, ... in order, so tests can name them.
class SequentialUuidSource final : public UuidSource {
public:
    [[nodiscard]] Uuid next() override { return nth(++count_); }

    [[nodiscard]] static Uuid nth(std::uint64_t n) {
        Uuid id;
        id.bytes[6] = 0x40;
        id.bytes[8] = 0x80;
        // The last six bytes hold the number, so the version and variant bytes stay.
        for (int i = 0; i < 6; ++i) {
            id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
        }
        return id;
    }

private:
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace morvanta::testing
