/*
 * Checks that a build pair matches only when both texts match exactly, both in a hash-set lookup
 * and in direct comparison.
 */
#include "core/adapters/CodexVersionPair.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace morvanta {
namespace {

TEST(CodexVersionPairTest, BothTextsTakePartInEqualityAndHashing) {
    const std::unordered_set<CodexVersionPair> builds{{"26.903.61454", "8378"}};
    EXPECT_TRUE(builds.contains(CodexVersionPair{"26.903.61454", "8378"}));
    EXPECT_FALSE(builds.contains(CodexVersionPair{"26.903.61454", "8379"}));
    // The same characters, split at a different point, must not match.
    EXPECT_FALSE(builds.contains(CodexVersionPair{"26.903.6145", "48378"}));
    // Swapping the two texts gives a different pair.
    EXPECT_NE((CodexVersionPair{"1.0", "10"}), (CodexVersionPair{"10", "1.0"}));
}

}  // namespace
}  // namespace morvanta
