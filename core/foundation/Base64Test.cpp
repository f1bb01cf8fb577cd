/*
 * Tests Base64 with known texts for each padding length, a round trip of every prefix of a
 * 259-byte string, and a list of texts the strict decoder must refuse.
 */
#include "core/foundation/Base64.h"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64::encode(c.bytes), c.text);
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
    std::string bytes;
    for (int i = 0; i < 256 + 3; ++i) {
        // Each iteration encodes the whole prefix so far, so every padding length recurs and every
        // byte value appears.
        bytes.push_back(static_cast<char>(255 - (i % 256)));
        const std::string text = Base64::encode(bytes);
        ASSERT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
        ASSERT_EQ(Base64::decode(text), bytes) << text;
    }
    // The high bits of every character position, against a known text.
    EXPECT_EQ(Base64::encode(std::string("\xff\xfe\xfd\xfc\x00\x01\x02", 7)), "//79/AABAg==");
}

TEST(Base64, RefusesEverythingButTheStrictForm) {
    // Refused: bad length, misplaced or excess padding, white space, URL-safe letters, non-zero
    // trailing bits and a byte outside the alphabet.
    for (const char* text : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm 9", "Zm9-",
                             "Zm9_", "Z=9v", "=Zm9", "Zh==", "Zm9=", "\xffm9v", "Zm9v====",
                             "Zg==Zm9v"}) {
        EXPECT_EQ(Base64::decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace morvanta
