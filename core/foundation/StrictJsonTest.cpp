/*
 * Checks that a repeated key is refused in an object at any nesting depth and that the error names
 * it, that equal keys in separate objects pass, and that a syntax error still throws parse_error.
 */
#include "core/foundation/StrictJson.h"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(StrictJsonTest, RepeatedKeysAreRefusedAtAnyDepth) {
    struct Case {
        std::string text;
        std::string duplicate;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {R"({"a":1,"b":2})", ""},
        {R"({"a":{"x":1},"b":{"x":2}})", ""},  // the same key in two objects is fine
        {R"([{"a":1},{"a":2}])", ""},
        {R"({"a":1,"a":1})", "a"},
        {R"({"o":{"k":1,"k":2}})", "k"},
        {R"([{"z":{"y":[{"q":1,"q":2}]}}])", "q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.duplicate.empty()) {
            EXPECT_NO_THROW(parseJsonRejectingDuplicateKeys(c.text));
        } else {
            // Only DuplicateJsonKeyError is caught here, so any other exception escapes and fails
            // the test.
            try {
                parseJsonRejectingDuplicateKeys(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const DuplicateJsonKeyError& e) {
                EXPECT_EQ(e.key(), c.duplicate);
            }
        }
    }
    // An unclosed brace never reaches the key check.
    EXPECT_THROW(parseJsonRejectingDuplicateKeys("{"), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace morvanta
