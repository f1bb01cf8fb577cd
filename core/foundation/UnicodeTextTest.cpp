/*
 * Pins down the UnicodeText contracts with tables of cases and example inputs. These cover cluster
 * and UTF-16 counts, cluster slicing, canonical equality, lower-casing, folding, collation,
 * caseless equality, control and format detection, whitespace classes, trimming and strict UTF-8
 * with replacement. Table-driven tests report the failing input through the streamed message.
 */
#include "core/foundation/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

using namespace UnicodeText;

// Builds long inputs such as 60 emoji clusters without writing them out.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(UnicodeTextTest, CountsGraphemeClustersAndUtf16Units) {
    struct Case {
        std::string text;
        std::size_t characters;
        std::size_t utf16;
    };
    // The UTF-16 column counts two units per scalar above U+FFFF. The family is 3 emoji × 2 + 2
    // ZWJ = 8, and each thumbs-up cluster is 2 + 2 units, so 60 clusters give 240.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"e\u0301", 1, 2},                                  // e + combining acute
        {"\u00e9", 1, 1},                                   // precomposed é
        {"\U0001F600", 1, 2},                               // one emoji, a surrogate pair
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, 8},  // family: a ZWJ sequence
        {"\U0001F1FA\U0001F1F8", 1, 4},                     // a flag: two regional indicators
        {"\r\n", 1, 2},                                     // CR LF is one character
        {repeat("\U0001F44D\U0001F3FD", 60), 60, 240},      // thumbs up with skin tone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterCount(c.text), c.characters) << c.text;
        EXPECT_EQ(utf16Length(c.text), c.utf16) << c.text;
    }
}

TEST(UnicodeTextTest, FirstAndLastCharacterAreWholeClusters) {
    // A combining mark after a quote joins its cluster, so the first character is 3 bytes rather
    // than the quote alone.
    EXPECT_EQ(firstCharacter("\"\u0301abc\""), "\"\u0301");
    EXPECT_EQ(lastCharacter("\"abc\""), "\"");
    EXPECT_EQ(lastCharacter("ab\U0001F44D\U0001F3FD"), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(firstCharacter(""), "");
}

TEST(UnicodeTextTest, LeadingCharactersAreWholeClusters) {
    // Three clusters: "e" + acute, thumbs up + skin tone, and "x". A count of 3 or more returns
    // the whole text.
    const std::string text = "e\u0301\U0001F44D\U0001F3FDx";
    EXPECT_EQ(leadingCharacters(text, 0), "");
    EXPECT_EQ(leadingCharacters(text, 1), "e\u0301");
    EXPECT_EQ(leadingCharacters(text, 2), "e\u0301\U0001F44D\U0001F3FD");
    EXPECT_EQ(leadingCharacters(text, 3), text);
    EXPECT_EQ(leadingCharacters(text, 9), text);
    EXPECT_EQ(leadingCharacters("", 2), "");
}

TEST(UnicodeTextTest, CanonicalEquivalence) {
    EXPECT_TRUE(canonicallyEqual("\u00e9", "e\u0301"));
    // U+212B ANGSTROM SIGN decomposes canonically to "A" + U+030A.
    EXPECT_TRUE(canonicallyEqual("Caf\u00e9 \u212B", "Cafe\u0301 A\u030A"));  // Angstrom sign
    EXPECT_TRUE(canonicallyEqual("\u212A", "K"));                              // Kelvin sign
    EXPECT_FALSE(canonicallyEqual("e", "\u00e9"));
    EXPECT_FALSE(canonicallyEqual("abc", "abd"));
    // Compatibility forms are not canonical: the "fi" ligature stays distinct.
    EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));
    // Two different bad bytes never become equal through replacement characters.
    EXPECT_FALSE(canonicallyEqual("\xff", "\xfe"));
    // NFC composes "e" + U+0301 into the precomposed U+00E9.
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
}

TEST(UnicodeTextTest, LowerCasingIsFullAndLocaleIndependent) {
    EXPECT_EQ(lowercased("USER-Data-DIR"), "user-data-dir");
    EXPECT_EQ(lowercased("\u212A"), "k");           // Kelvin sign
    EXPECT_EQ(lowercased("I"), "i");                // never the Turkish dotless ı
    EXPECT_EQ(lowercased("\u0130"), "i\u0307");     // İ: full mapping, two scalars
    EXPECT_EQ(lowercased("\u00C9T\u00C9"), "\u00e9t\u00e9");
}

TEST(UnicodeTextTest, CaseFoldingAndCaseInsensitiveOrder) {
    // Full folding maps "ß" to "ss", so the two spellings fold alike. The Cyrillic pair checks
    // letters outside Latin.
    EXPECT_EQ(caseFolded("Stra\u00DFe"), caseFolded("STRASSE"));
    EXPECT_EQ(caseFolded("\u041C\u043E\u0441\u043A\u0432\u0430"), caseFolded("\u041C\u041E\u0421\u041A\u0412\u0410"));
    // Folding removes only case, so accents still count.
    EXPECT_NE(caseFolded("caf\u00e9"), caseFolded("cafe"));
    // Case is ignored in the ordering, so "apple" still comes before "Banana" even though "B"
    // precedes "a" in code-point order.
    EXPECT_LT(localizedCaseInsensitiveCompare("apple", "Banana"), 0);
    EXPECT_GT(localizedCaseInsensitiveCompare("banana", "Apple"), 0);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Home", "hOME"), 0);
}

TEST(UnicodeTextTest, EqualityIgnoringCase) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Work", "WORK", true},
        {"Work", "work", true},
        {"Stra\u00DFe", "STRASSE", true},                  // full folding
        {"\u00C9cole", "e\u0301COLE", true},               // canonically equivalent
        {"\u041C\u043E\u0441\u043A\u0432\u0430", "\u041C\u041E\u0421\u041A\u0412\u0410", true},
        {"Work ", "Work", false},                          // nothing is trimmed
        {" Work", "work", false},
        {"caf\u00e9", "cafe", false},
        {"Work", "Wörk", false},
        {"", "", true},
        {"a\xff", "A\xff", false},                         // not UTF-8: bytes only
        {"a\xff", "a\xff", true},
    };
    // Each pair is checked in both orders, so the comparison must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(equalIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(UnicodeTextTest, ControlAndFormatCharacters) {
    EXPECT_FALSE(containsControlOrFormat("plain text \u00e9\U0001F600"));
    // The list holds a C0 control, DEL, the C1 control U+0085, the format characters U+200B,
    // U+202E and U+FEFF, and a lone invalid byte.
    for (const std::string text : {"a\x01", "\x7f", "a\u0085", "\u200B", "\u202E", "\uFEFF", "\xff"}) {
        EXPECT_TRUE(containsControlOrFormat(text)) << text;
    }
    // Every ASCII character: C0 controls and DEL only.
    for (char32_t c = 0; c < 0x80; ++c) {
        EXPECT_EQ(isControlOrFormat(c), c < 0x20 || c == 0x7F) << static_cast<unsigned>(c);
    }
}

TEST(UnicodeTextTest, WhitespaceClassesAndTrimming) {
    // Space separators and tab are white space; line breaks are their own class.
    for (const char32_t c : {U' ', U'\t', U'\u00A0', U'\u1680', U'\u2003', U'\u202F', U'\u3000'}) {
        EXPECT_TRUE(isWhitespace(c)) << static_cast<unsigned>(c);
        EXPECT_TRUE(isWhitespaceOrLineBreak(c)) << static_cast<unsigned>(c);
    }
    for (const char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'}) {
        EXPECT_TRUE(isLineBreak(c)) << static_cast<unsigned>(c);
        EXPECT_FALSE(isWhitespace(c)) << static_cast<unsigned>(c);
        EXPECT_TRUE(isWhitespaceOrLineBreak(c)) << static_cast<unsigned>(c);
    }
    // Neither: zero-width space, byte-order mark, a letter.
    for (const char32_t c : {U'\u200B', U'\uFEFF', U'a'}) {
        EXPECT_FALSE(isWhitespaceOrLineBreak(c)) << static_cast<unsigned>(c);
    }

    // Ideographic space, CR LF, U+2028 and tab are removed at both ends, while the inner space
    // survives.
    EXPECT_EQ(trimmingWhitespaceAndLineBreaks("\u3000 \r\n a b \u2028\t"), "a b");
    // Trimming whitespace alone stops at "\n", which is a line break and not whitespace.
    EXPECT_EQ(trimmingWhitespace(" \t a \n"), "a \n");
    EXPECT_EQ(trimmingWhitespace("\u00A0\u00A0"), "");
    // The bad byte is kept, while the trailing space is trimmed.
    EXPECT_EQ(trimmingWhitespaceAndLineBreaks("\xff "), "\xff");
}

TEST(UnicodeTextTest, StrictUtf8) {
    struct Case {
        std::string text;
        bool valid;
        std::string replaced;  // each bad byte as U+FFFD, everything else kept
    };
    // Every byte of a rejected sequence becomes its own U+FFFD. An overlong "/" gives two, and the
    // surrogate gives three.
    const std::vector<Case> cases = {
        {"plain", true, "plain"},
        {"\u00e9\U0001F600", true, "\u00e9\U0001F600"},
        {"\xc0\xaf", false, "\uFFFD\uFFFD"},                  // overlong "/"
        {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},         // a surrogate
        {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"a\xe2\x82", false, "a\uFFFD\uFFFD"},                // truncated
        {"\x80", false, "\uFFFD"},                            // stray continuation byte
        {"caf\xe9 \u00e9", false, "caf\uFFFD \u00e9"},          // Latin-1 beside UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
        EXPECT_EQ(replacingInvalidUtf8(c.text), c.replaced) << c.text;
        // Replacement must always yield text that passes the strict check.
        EXPECT_TRUE(isValidUtf8(replacingInvalidUtf8(c.text))) << c.text;
    }
    std::string out;
    appendUtf8(out, U'\U0001F600');
    // U+D800 is a surrogate, so U+FFFD is appended instead.
    appendUtf8(out, 0xD800);
    EXPECT_EQ(out, "\U0001F600\uFFFD");
}

}  // namespace
}  // namespace morvanta
