#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanta::UnicodeText {

// Texts are UTF-8. Where a function meets bytes that are not valid UTF-8 it reads each
// bad byte as one U+FFFD scalar, so no input can throw or read out of bounds.

// One scalar read from `text` at byte `offset` (which must be < text.size()).
struct DecodedScalar {
    char32_t scalar = 0;
    std::size_t length = 0;  // bytes consumed, at least 1
    bool valid = false;      // false: a bad byte, read as U+FFFD
};
[[nodiscard]] DecodedScalar decodeScalar(std::string_view text, std::size_t offset) noexcept;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;
[[nodiscard]] bool isAscii(std::string_view text) noexcept;
// The text with each bad byte replaced by U+FFFD; a valid text comes back as it is.
[[nodiscard]] std::string replacingInvalidUtf8(std::string_view text);

// What the system calls "characters": extended grapheme clusters.
[[nodiscard]] std::size_t characterCount(std::string_view text);
// The first and the last grapheme cluster (empty for an empty text).
[[nodiscard]] std::string_view firstCharacter(std::string_view text);
[[nodiscard]] std::string_view lastCharacter(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has fewer).
[[nodiscard]] std::string_view leadingCharacters(std::string_view text, std::size_t count);

// Length in UTF-16 code units (a scalar above U+FFFF counts two).
[[nodiscard]] std::size_t utf16Length(std::string_view text) noexcept;

// Unicode canonical equivalence: "é" (U+00E9) equals "e" + U+0301. Texts that are not
// valid UTF-8 are equal only byte for byte.
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);
// Normalisation form C; an invalid text is returned unchanged. Two valid texts are
// canonically equal exactly when their NFC forms are equal byte for byte.
[[nodiscard]] std::string nfc(std::string_view text);

// Full Unicode lower-case mapping of the root locale, independent of the user's locale
// ("K" U+212A KELVIN SIGN becomes "k", "İ" becomes "i" + U+0307).
[[nodiscard]] std::string lowercased(std::string_view text);

// Character classes, by scalar:
//   whitespace          the space separators (general category Zs) and tab U+0009;
//   line break          U+000A to U+000D, U+0085, U+2028, U+2029;
//   whitespace or line break   the union of both (equal to the Unicode White_Space set).
[[nodiscard]] bool isWhitespace(char32_t scalar) noexcept;
[[nodiscard]] bool isLineBreak(char32_t scalar) noexcept;
[[nodiscard]] bool isWhitespaceOrLineBreak(char32_t scalar) noexcept;

// Leading and trailing scalars of the named class removed.
[[nodiscard]] std::string_view trimmingWhitespace(std::string_view text) noexcept;
[[nodiscard]] std::string_view trimmingWhitespaceAndLineBreaks(std::string_view text) noexcept;

// General categories Cc (controls) and Cf (format characters such as U+200B or U+202E).
[[nodiscard]] bool isControlOrFormat(char32_t scalar) noexcept;
// Whether any scalar is a control or format character; a bad byte counts as one.
[[nodiscard]] bool containsControlOrFormat(std::string_view text) noexcept;

// Full Unicode case folding, the same in every locale: two texts that differ only in
// letter case fold to the same text ("Straße" and "STRASSE" both give "strasse").
[[nodiscard]] std::string caseFolded(std::string_view text);
// Whether two texts are equal ignoring letter case, the way the platform compares names:
// full case folding together with canonical equivalence, so "Work" equals "WORK" and "É"
// (U+00C9) equals "e" + U+0301; nothing is trimmed. Texts that are not valid UTF-8 are
// equal only byte for byte.
[[nodiscard]] bool equalIgnoringCase(std::string_view a, std::string_view b);
// Orders two texts for display under the collation of the process's locale, ignoring
// letter case: negative, zero or positive.
[[nodiscard]] int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// Appends the UTF-8 form of one scalar (a surrogate or out-of-range value appends U+FFFD).
void appendUtf8(std::string& out, char32_t scalar);

}  // namespace morvanta::UnicodeText
