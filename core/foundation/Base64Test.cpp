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

TEST(Base64, RefusesEverythingButTheStrictForm) {
    for (const char* text : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm 9", "Zm9-",
                             "Zm9_", "Z=9v", "=Zm9", "Zh==", "Zm9="}) {
        EXPECT_EQ(Base64::decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace morvanta
