/*
 * Tests EnumTable on a small Shade enumeration whose table leaves one case out and spells another
 * with a capital letter. It covers compile-time conversions, JSON in both nlohmann flavours, and
 * every way decoding refuses a value.
 */
#include "core/foundation/EnumTable.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvanta {
namespace {

enum class Shade : std::uint8_t { light, dark, none };

// `none` is left out on purpose: a value the table does not list.
constexpr auto kShadeTable =
    makeEnumTable<Shade>("Shade", {{Shade::light, "light"}, {Shade::dark, "Dark"}});

TEST(EnumTable, ConvertsBothWaysInTableOrder) {
    // static_assert proves these lookups run at compile time on the constexpr table.
    static_assert(kShadeTable.allCases() == std::array{Shade::light, Shade::dark});
    static_assert(kShadeTable.toRaw(Shade::dark) == "Dark");
    static_assert(kShadeTable.fromRaw("light") == Shade::light);

    // A value missing from the table gives an empty text rather than failing.
    EXPECT_EQ(kShadeTable.toRaw(Shade::none), "");
    // Lookup is exact, so a different letter case, a trailing space and the empty string all miss.
    for (const std::string_view raw : {"dark", "Dark ", "", "LIGHT"}) {
        EXPECT_EQ(kShadeTable.fromRaw(raw), std::nullopt) << raw;
    }
}

TEST(EnumTable, JsonFormIsTheTextInEitherJsonFlavour) {
    nlohmann::json json;
    kShadeTable.toJson(json, Shade::dark);
    EXPECT_EQ(json, "Dark");
    EXPECT_EQ(kShadeTable.fromJson(json), Shade::dark);

    // ordered_json checks that the templated toJson and fromJson work with a second JSON type.
    nlohmann::ordered_json ordered;
    kShadeTable.toJson(ordered, Shade::light);
    EXPECT_EQ(ordered.dump(), "\"light\"");
    EXPECT_EQ(kShadeTable.fromJson(ordered), Shade::light);
}

TEST(EnumTable, DecodingRefusesWhatTheTableDoesNotList) {
    const struct {
        nlohmann::json json;
        DecodingError::Kind kind;
        std::string message;
    } cases[] = {
        {"dark", DecodingError::Kind::dataCorrupted,
         "Cannot initialize Shade from invalid String value dark."},
        {"", DecodingError::Kind::dataCorrupted,
         "Cannot initialize Shade from invalid String value ."},
        {1, DecodingError::Kind::typeMismatch, "Expected a string."},
        {nullptr, DecodingError::Kind::typeMismatch, "Expected a string."},
    };
    for (const auto& c : cases) {
        try {
            (void)kShadeTable.fromJson(c.json);
            ADD_FAILURE() << "decoded " << c.json.dump();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json.dump();
            // The path stays empty so that whoever decodes the containing document can prefix it.
            EXPECT_EQ(error.codingPath(), "") << c.json.dump();
            EXPECT_EQ(error.debugDescription(), c.message) << c.json.dump();
        }
    }
}

}  // namespace
}  // namespace morvanta
