/*
 * Tests the VLESSRuntimeHealth accessors, its equality and its JSON form. Writing is checked
 * against exact ordered_json text and by round trips through parse. Reading is driven by a table
 * in which each case either expects a value or expects a DecodingError of a given kind and
 * description.
 */
#include "core/foundation/VLESSRuntimeHealth.h"

#include "core/foundation/DecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using Health = VLESSRuntimeHealth;
using Time = Health::TimePoint;

// kAt is 1700000000.25 s after 1970, which a double holds exactly, so the written text is
// predictable. kLater is one microsecond later, the smallest step the JSON form keeps.
const Time kAt = Time(1'700'000'000s + 250ms);
const Time kLater = kAt + 1us;

TEST(VLESSRuntimeHealth, AccessorsFollowTheCase) {
    struct Case {
        const char* name;
        Health health;
        bool available;
        bool recoveryRequired;
    };
    const std::vector<Case> cases = {
        {"available", Health::available("203.0.113.7", kAt), true, false},
        {"unavailable", Health::unavailable(kAt), false, false},
        {"recoveryRequired", Health::recoveryRequired(kAt), false, true},
    };
    // Every case is built at kAt, so checkedAt must agree whichever alternative holds it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.health.checkedAt(), kAt);
        EXPECT_EQ(c.health.isAvailable(), c.available);
        EXPECT_EQ(c.health.isRecoveryRequired(), c.recoveryRequired);
    }
}

TEST(VLESSRuntimeHealth, EqualOnlyForTheSameCaseAndPayload) {
    // Times compare exactly, so a one-microsecond difference makes two otherwise equal values
    // unequal. An empty externalIP still does not make available equal to unavailable.
    EXPECT_EQ(Health::available("203.0.113.7", kAt), Health::available("203.0.113.7", kAt));
    EXPECT_NE(Health::available("203.0.113.7", kAt), Health::available("203.0.113.8", kAt));
    EXPECT_NE(Health::available("203.0.113.7", kAt), Health::available("203.0.113.7", kLater));
    EXPECT_NE(Health::unavailable(kAt), Health::recoveryRequired(kAt));
    EXPECT_NE(Health::unavailable(kAt), Health::unavailable(kLater));
    EXPECT_NE(Health::available("", kAt), Health::unavailable(kAt));
}

TEST(VLESSRuntimeHealthJson, WritesOneMemberNamedAfterTheCase) {
    // ordered_json keeps member order, which is why the whole text can be compared; the 250 ms
    // shows up as .25.
    const nlohmann::ordered_json available = Health::available("203.0.113.7", kAt);
    EXPECT_EQ(available.dump(),
              R"({"available":{"externalIP":"203.0.113.7","checkedAt":1700000000.25}})");
    EXPECT_EQ(nlohmann::ordered_json(Health::unavailable(kAt)).dump(),
              R"({"unavailable":{"checkedAt":1700000000.25}})");
    EXPECT_EQ(nlohmann::ordered_json(Health::recoveryRequired(kAt)).dump(),
              R"({"recoveryRequired":{"checkedAt":1700000000.25}})");

    // These round trips use unordered json and compare values rather than text. Time(-5s) checks a
    // time before 1970, and kLater checks that microsecond precision survives.
    for (const auto& health : {Health::available("2001:db8::1", kLater), Health::unavailable(kLater),
                               Health::recoveryRequired(Time(-5s))}) {
        const auto text = nlohmann::json(health).dump();
        EXPECT_EQ(nlohmann::json::parse(text).get<Health>(), health) << text;
    }
}

TEST(VLESSRuntimeHealthJson, DecodingTakesExactlyOneCase) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Health> expected;
        DecodingError::Kind kind = DecodingError::Kind::typeMismatch;
        const char* description = "";
    };
    const char* const kCount = "Invalid number of keys found, expected one.";
    // Payload members may come in any order, extra members are ignored, and a whole number such as
    // 5 or 0 is accepted as seconds.
    const std::vector<Case> cases = {
        {"unavailable with an unrelated member", R"({"unavailable":{"checkedAt":5},"other":1})",
         Health::unavailable(Time(5s))},
        {"recoveryRequired with an extra nested member",
         R"({"recoveryRequired":{"checkedAt":1.5,"why":"gone"}})",
         Health::recoveryRequired(Time(1500ms))},
        {"available", R"({"available":{"checkedAt":0,"externalIP":"198.51.100.1"}})",
         Health::available("198.51.100.1", Time())},
        {"two cases", R"({"available":{"externalIP":"a","checkedAt":1},"unavailable":{"checkedAt":1}})",
         std::nullopt, DecodingError::Kind::typeMismatch, kCount},
        {"empty object", "{}", std::nullopt, DecodingError::Kind::typeMismatch, kCount},
        {"only unrelated members", R"({"Available":{"checkedAt":1}})", std::nullopt,
         DecodingError::Kind::typeMismatch, kCount},
        {"available without externalIP", R"({"available":{"checkedAt":1}})", std::nullopt,
         DecodingError::Kind::keyNotFound, "No value for key \"externalIP\"."},
        {"unavailable without checkedAt", R"({"unavailable":{}})", std::nullopt,
         DecodingError::Kind::keyNotFound, "No value for key \"checkedAt\"."},
        {"externalIP a number", R"({"available":{"externalIP":7,"checkedAt":1}})", std::nullopt,
         DecodingError::Kind::typeMismatch, "Expected a string."},
        {"checkedAt a string", R"({"unavailable":{"checkedAt":"2023-11-14T22:13:20Z"}})",
         std::nullopt, DecodingError::Kind::typeMismatch, "Expected a number."},
        {"checkedAt beyond the clock", R"({"unavailable":{"checkedAt":1e300}})", std::nullopt,
         DecodingError::Kind::dataCorrupted, "Date value out of range."},
        {"payload not an object", R"({"unavailable":5})", std::nullopt,
         DecodingError::Kind::typeMismatch, "Expected an object."},
        {"not an object", "[]", std::nullopt, DecodingError::Kind::typeMismatch,
         "Expected an object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto json = nlohmann::json::parse(c.text);
        if (c.expected) {
            EXPECT_EQ(json.get<Health>(), *c.expected);
            continue;
        }
        // A successful decode where an error is expected counts as a failure, and only
        // DecodingError is caught here.
        try {
            (void)json.get<Health>();
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            // Both the kind and the exact debugDescription text are compared, so changing an error
            // message breaks these cases.
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.debugDescription(), c.description);
        }
    }
}

}  // namespace
}  // namespace morvanta
