#include "core/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace morvanta {
namespace {

TEST(PercentEncodingTest, DecodesStrictly) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/Applications/My%20App.app", "/Applications/My App.app"},
        {"%e2%82%AC", "\u20ac"},  // either letter case
        {"a+b", "a+b"},           // "+" is not a space
        {"100%", std::nullopt},   // "%" at the end
        {"%4", std::nullopt},     // one digit
        {"%zz", std::nullopt},    // not hexadecimal
        {"%ff", std::nullopt},    // decodes to a byte that is not UTF-8
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(percentDecoded(text), expected) << text;
    }
}

TEST(PercentEncodingTest, EncodesTheBytesNotKeptAndDecodesBack) {
    const auto keptASCII = [](unsigned char byte) { return byte > ' ' && byte < 0x80 && byte != '%'; };
    EXPECT_EQ(percentEncoded("caf\u00e9 100%", keptASCII), "caf%C3%A9%20100%25");
    EXPECT_EQ(percentEncoded("", keptASCII), "");
    const std::string text = "\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F1E9\U0001F1EA";
    EXPECT_EQ(percentDecoded(percentEncoded(text, keptASCII)), text);
}

// Text a person wrote, perhaps with some escapes of its own: those stay, every other "%"
// is encoded like any byte not kept, so the result always decodes.
TEST(PercentEncodingTest, KeepsEscapesAlreadyThere) {
    const auto keptASCII = [](unsigned char byte) { return byte > ' ' && byte < 0x80 && byte != '%'; };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tokyo%20%E6%9D%B1", "Tokyo%20%E6%9D%B1"},
        {"100%", "100%25"},
        {"%4", "%254"},
        {"%zz", "%25zz"},
        {"50% off", "50%25%20off"},
        {"%%41", "%25%41"},
        {"caf\u00e9%2", "caf%C3%A9%252"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(percentEncodedKeepingEscapes(text, keptASCII), expected) << text;
        EXPECT_TRUE(percentDecoded(percentEncodedKeepingEscapes(text, keptASCII))) << text;
    }
}

}  // namespace
}  // namespace morvanta
