/*
 * Percent-encodes and strictly decodes URL components. Both encoders share one loop and differ
 * only in whether an existing valid escape is copied through unchanged. The decoder rejects a
 * malformed escape and, after the whole pass, any result that is not UTF-8.
 */
#include "core/foundation/PercentEncoding.h"

#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

// Returns the digit value 0 to 15 for either letter case, or -1 for any other character.
int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isEscapeAt(std::string_view text, std::size_t at) noexcept {
    // The length check comes before indexing `at + 1` and `at + 2`, and short-circuiting keeps
    // those reads from going past the end.
    return text[at] == '%' && text.size() - at >= 3 && hexValue(text[at + 1]) >= 0 &&
           hexValue(text[at + 2]) >= 0;
}

std::string encoded(std::string_view text, bool (*kept)(unsigned char byte), bool keepEscapes) {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kept(byte) || (keepEscapes && isEscapeAt(text, i))) {
            out.push_back(text[i]);
        } else {
            out.push_back('%');
            // High nibble, then low nibble, e.g. byte 0xC3 gives "%C3".
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0xF]);
        }
    }
    return out;
}

}  // namespace

std::string percentEncoded(std::string_view text, bool (*kept)(unsigned char byte)) {
    return encoded(text, kept, /*keepEscapes=*/false);
}

std::string percentEncodedKeepingEscapes(std::string_view text, bool (*kept)(unsigned char byte)) {
    return encoded(text, kept, /*keepEscapes=*/true);
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Fewer than two characters after '%', as in "100%" or "%4", fails the whole decode.
        if (text.size() - i < 3) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits just consumed.
        i += 2;
    }
    // Validated once at the end, because a multi-byte character spans several escapes; "%ff"
    // decodes to a lone 0xFF byte and is rejected.
    if (!UnicodeText::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace morvanta
