#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// A 128-bit identifier. Profiles, runs and connections are named by these; the
// canonical text is 8-4-4-4-12 hexadecimal digits, upper case in records and
// messages, lower case in file names.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A random (version 4, RFC 4122 variant) identifier from the kernel's generator.
    static Uuid random();
    // Accepts the canonical 36-character form in either letter case; nothing else.
    static std::optional<Uuid> parse(std::string_view text);

    [[nodiscard]] std::string upperString() const;
    [[nodiscard]] std::string lowerString() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace morvanta

template <>
struct std::hash<morvanta::Uuid> {
    std::size_t operator()(const morvanta::Uuid& id) const noexcept;
};
