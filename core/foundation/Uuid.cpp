/*
 * Makes, parses, formats and hashes Uuid values. random fills all 16 bytes from the platform
 * generator and then stamps the version and variant bits. parse and format convert between those
 * bytes and the 8-4-4-4-12 hexadecimal text, with a hyphen placed before bytes 4, 6, 8 and 10.
 */
#include "core/foundation/Uuid.h"

#include <cstring>

#include "platform/SecureRandom.h"

namespace morvanta {
namespace {

constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format(const Uuid& id, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        // The high nibble is written first, so 0xA5 becomes "A5" or "a5" depending on the digit
        // table passed in.
        out.push_back(digits[id.bytes[i] >> 4]);
        out.push_back(digits[id.bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

Uuid Uuid::random() {
    Uuid id;
    platform::fillSecureRandom(id.bytes);
    // The upper nibble of byte 6 becomes 4 (the version), and the top two bits of byte 8 become 10
    // (the variant). The other 122 bits stay random.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    // Hyphen positions are checked before any digit is read, so a misplaced hyphen is refused
    // whatever the digits are.
    for (std::size_t h : kHyphens) {
        if (text[h] != '-') return std::nullopt;
    }
    Uuid id;
    std::size_t byte = 0;
    // With the length and hyphens already fixed, the digit runs have even lengths 8, 4, 4, 4 and
    // 12. Each pair therefore starts on a digit, and exactly 16 bytes get written.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            if (i != kHyphens[0] && i != kHyphens[1] && i != kHyphens[2] && i != kHyphens[3]) {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

std::string Uuid::upperString() const { return format(*this, "0123456789ABCDEF"); }
std::string Uuid::lowerString() const { return format(*this, "0123456789abcdef"); }

}  // namespace morvanta

// The two 64-bit halves are read in host byte order, so hash values differ between little- and
// big-endian machines. b is multiplied by a fixed odd constant before the XOR, so equal halves do
// not cancel to zero.
std::size_t std::hash<morvanta::Uuid>::operator()(const morvanta::Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
