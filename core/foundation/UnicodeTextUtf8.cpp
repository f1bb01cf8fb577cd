/*
 * Decodes, validates and re-encodes UTF-8 byte by byte without ICU. decodeScalar is the one
 * decoder. isValidUtf8, replacingInvalidUtf8 and utf16Length each walk the text by the length it
 * returns, so a bad byte always advances the walk by exactly one byte. appendUtf8 is its encoding
 * counterpart. Bad input is reported or replaced by U+FFFD rather than thrown.
 */
#include "core/foundation/UnicodeText.h"

// The byte-level UTF-8 functions, apart from the ICU-backed ones: programs that only
// validate or re-encode text (the guardian) link without ICU, which is costly to load.

namespace morvanta::UnicodeText {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the form 10xxxxxx, so masking the top two bits and comparing with 0x80
// accepts only 0x80 to 0xBF.
bool isContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

// Precondition: offset must be below text.size(), because at(0) reads text[offset] without a
// check. Every failure returns U+FFFD with length 1, so callers resume at the very next byte.
DecodedScalar decodeScalar(std::string_view text, std::size_t offset) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const std::size_t available = text.size() - offset;
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    // Leads 0xC0 and 0xC1 are left out because they could only start an overlong two-byte form,
    // and 0xF5 and above would exceed U+10FFFF. Each branch keeps the lead's payload bits and the
    // smallest scalar that its length may encode.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        minimum = 0x10000;
    } else {
        return {kReplacement, 1, false};
    }
    // A sequence cut off by the end of the text counts as one bad byte instead of reading past the
    // end.
    if (available < length) {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(at(i))) {
            return {kReplacement, 1, false};
        }
        // Each continuation byte adds six bits. For E2 82 AC, 0x2 becomes 0x82 and then 0x20AC.
        scalar = (scalar << 6) | (at(i) & 0x3F);
    }
    // This rejects overlong forms (E0 80 80 yields 0, which is below 0x800), values above U+10FFFF
    // that an F4 lead can still reach, and UTF-16 surrogates.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return {kReplacement, 1, false};
    }
    return {scalar, length, true};
}

bool isValidUtf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeScalar(text, i);
        if (!decoded.valid) {
            return false;
        }
        i += decoded.length;
    }
    return true;
}

// Valid sequences are copied byte for byte, and each bad byte becomes one U+FFFD. A truncated E2
// 82 at the end becomes two replacement characters, since each byte fails on its own. The reserve
// is only a lower bound, because each bad byte grows to three.
std::string replacingInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeScalar(text, i);
        if (decoded.valid) {
            out.append(text.substr(i, decoded.length));
        } else {
            appendUtf8(out, kReplacement);
        }
        i += decoded.length;
    }
    return out;
}

bool isAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Each scalar above U+FFFF needs a surrogate pair, so F0 9F 98 80 (U+1F600) counts 2. Each invalid
// byte counts 1, the width of its U+FFFD.
std::size_t utf16Length(std::string_view text) noexcept {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeScalar(text, i);
        units += decoded.scalar > 0xFFFF ? 2 : 1;
        i += decoded.length;
    }
    return units;
}

// Out-of-range values and surrogates are written as U+FFFD, so the output is always valid UTF-8.
// For 0xE9 the two-byte branch writes 0xC0|3 = C3 and 0x80|0x29 = A9.
void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = kReplacement;
    }
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

}  // namespace morvanta::UnicodeText
