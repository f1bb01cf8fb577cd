/*
 * Checks that the JSON form keeps every field at the edges of its range. Also checks that decoding
 * throws a nlohmann::json exception for absent, mistyped, negative, oversized or non-object input.
 */
#include "core/foundation/FileIdentity.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvanta {
namespace {

TEST(FileIdentity, JsonRoundTripsEveryField) {
    // UINT64_MAX and INT64_MAX are the widest values each field type holds, and -5 checks that a
    // negative time survives.
    const FileIdentity identity{UINT64_MAX, 42, INT64_MAX, -5};
    const nlohmann::json json = identity;
    EXPECT_EQ(
        json,
        nlohmann::json::parse(
            R"({"device":18446744073709551615,"inode":42,"size":9223372036854775807,"modifiedAtSeconds":-5})"));
    EXPECT_EQ(json.get<FileIdentity>(), identity);
}

TEST(FileIdentity, DecodingRefusesMissingOrMistypedFields) {
    const char* cases[] = {
        R"({"inode":1,"size":2,"modifiedAtSeconds":3})",                // no device
        R"({"device":1,"inode":1,"size":2})",                           // no time
        R"({"device":"1","inode":1,"size":2,"modifiedAtSeconds":3})",   // text
        R"({"device":1.5,"inode":1,"size":2,"modifiedAtSeconds":3})",   // fraction
        R"({"device":-1,"inode":1,"size":2,"modifiedAtSeconds":3})",    // negative unsigned
        R"({"device":1,"inode":true,"size":2,"modifiedAtSeconds":3})",  // boolean
        R"({"device":1,"inode":1,"size":9223372036854775808,"modifiedAtSeconds":3})",  // > int64
        R"({"device":1,"inode":1,"size":null,"modifiedAtSeconds":3})",
        R"([1,1,2,3])",
    };
    // Each case goes through parse and then get, so both text parsing and from_json are covered,
    // and the streamed text names the failing case.
    for (const char* text : cases) {
        EXPECT_THROW(nlohmann::json::parse(text).get<FileIdentity>(), nlohmann::json::exception)
            << text;
    }
}

}  // namespace
}  // namespace morvanta
