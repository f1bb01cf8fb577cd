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

}  // namespace
}  // namespace morvanta
