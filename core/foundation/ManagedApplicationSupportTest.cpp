/*
 * Checks the two kinds-table lookups. Correct bundle and team pairs map to their adapter, while a
 * wrong team, an empty team, other letter case or a trailing space give none.
 */
#include "core/foundation/ManagedApplicationSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace morvanta {
namespace {

namespace support = ManagedApplicationSupport;

TEST(ManagedApplicationSupportTest, AdapterForAnInstallationNeedsBundleAndTeam) {
    // Each case is an installation's bundle and team with the adapter expected, absent when no
    // kind should match.
    struct Case {
        std::string bundle;
        std::string team;
        std::optional<std::string> adapter;
    };
    const std::vector<Case> cases = {
        {"com.openai.codex", "2DC432GLL2", "com.morvanta.adapter.codex"},
        {"com.openai.codex", "Q6L2SF6YDW", std::nullopt},  // known bundle, another team
        {"com.openai.codex", "", std::nullopt},
        {"com.anthropic.claudefordesktop", "Q6L2SF6YDW", "com.morvanta.adapter.claude"},
        {"dev.zcode.app", "8A5X4JJ39T", "com.morvanta.adapter.zcode"},
        {"com.google.Chrome", "EQHXZ8M8AV", "com.morvanta.adapter.chrome"},
        {"com.google.chrome", "EQHXZ8M8AV", std::nullopt},  // letter case matters
        {"com.openai.codex ", "2DC432GLL2", std::nullopt},
    };
    for (const auto& c : cases) {
        CodexInstallation installation;
        installation.bundleIdentifier = c.bundle;
        installation.signingTeamIdentifier = c.team;
        // The streamed bundle and team name the failing case in the report, since every case goes
        // through this one assertion.
        EXPECT_EQ(support::adapterIdentifier(installation), c.adapter) << c.bundle << " " << c.team;
    }
}

TEST(ManagedApplicationSupportTest, SupportedPairsOfAdapterAndBundle) {
    EXPECT_TRUE(support::isSupported("com.morvanta.adapter.chrome", "com.google.Chrome"));
    EXPECT_TRUE(support::isSupported("com.morvanta.adapter.codex", "com.openai.codex"));
    // A real adapter paired with another kind's real bundle fails, because both fields must come
    // from the same row.
    EXPECT_FALSE(support::isSupported("com.morvanta.adapter.claude", "com.google.Chrome"));
    EXPECT_FALSE(support::isSupported("com.morvanta.adapter.chrome", "com.google.chrome"));
    EXPECT_FALSE(support::isSupported("com.morvanta.adapter.Chrome", "com.google.Chrome"));
    EXPECT_FALSE(support::isSupported("", ""));
}

}  // namespace
}  // namespace morvanta
