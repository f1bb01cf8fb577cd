/*
 * Checks the profile order against every arrangement of the input, the grouping by standardised
 * path, the byte order of groups, and which profile supplies a group's application reference.
 */
#include "app/ProfileOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/app/SequentialUuidSource.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;

// Dereferences the parse result unchecked, so every text passed here must parse.
Uuid idFrom(const std::string& text) { return *Uuid::parse(text); }

AppProfile profile(const Uuid& id, std::chrono::seconds created, std::string displayName = "Codex",
                   std::string bundleIdentifier = "com.openai.codex",
                   std::string bundlePath = "/Applications/ChatGPT.app") {
    AppProfile value;
    value.id = id;
    value.name = "Profile";
    // Creation times are a fixed base instant plus `created`, so only the offsets matter to the
    // order.
    value.createdAt = std::chrono::system_clock::time_point(1'767'225'600s + created);
    value.application.displayName = std::move(displayName);
    value.application.bundleIdentifier = std::move(bundleIdentifier);
    value.application.bundlePath = std::move(bundlePath);
    return value;
}

std::vector<Uuid> idsOf(const std::vector<AppProfile>& profiles) {
    std::vector<Uuid> ids;
    for (const AppProfile& each : profiles) {
        ids.push_back(each.id);
    }
    return ids;
}

TEST(ProfileOrderTest, OlderFirstThenTheUpperCaseIdentifierTextWhateverTheCatalogOrder) {
    // Equal creation times; only the identifier's text decides, byte by byte ("9" < "A").
    const AppProfile a = profile(idFrom("9FFFFFFF-0000-4000-8000-000000000000"), 5s, "Zeta");
    // b and c differ only in their last hex digit and are written in lower and upper case; their
    // upper-case texts put b before c.
    const AppProfile b = profile(idFrom("a0000000-0000-4000-8000-000000000000"), 5s, "Alpha");
    const AppProfile c = profile(idFrom("A0000000-0000-4000-8000-000000000001"), 5s, "Alpha");
    const AppProfile oldest = profile(idFrom("FFFFFFFF-0000-4000-8000-000000000000"), 1s, "Omega");
    const std::vector<Uuid> expected{oldest.id, a.id, b.id, c.id};

    // next_permutation needs a strict order on the elements; Uuid's own operator< serves, and
    // sorting by it first makes the loop visit all 24 arrangements of the four profiles.
    const auto byBytes = [](const AppProfile& x, const AppProfile& y) { return x.id < y.id; };
    std::vector<AppProfile> catalog{c, b, a, oldest};
    std::sort(catalog.begin(), catalog.end(), byBytes);
    do {
        std::vector<AppProfile> sorted = catalog;
        sortProfiles(sorted);
        EXPECT_EQ(idsOf(sorted), expected);
    } while (std::next_permutation(catalog.begin(), catalog.end(), byBytes));
    // A strict ordering is irreflexive: a profile never comes before itself.
    EXPECT_FALSE(profileSort(a, a));
}

TEST(ProfileOrderTest, ProfilesAreGroupedByBundleIdentifierAndLexicallyStandardisedPath) {
    using testing::SequentialUuidSource;
    const AppProfile plain =
        profile(SequentialUuidSource::nth(1), 1s, "Codex", "com.openai.codex", "/Applications/ChatGPT.app");
    const AppProfile slash =
        profile(SequentialUuidSource::nth(2), 2s, "Codex", "com.openai.codex", "/Applications/ChatGPT.app/");
    const AppProfile dots =
        profile(SequentialUuidSource::nth(3), 3s, "Codex", "com.openai.codex", "/Applications/./Beta/../ChatGPT.app");
    const AppProfile elsewhere =
        profile(SequentialUuidSource::nth(4), 4s, "Codex", "com.openai.codex", "/Users/me/ChatGPT.app");

    // The profiles are given newest first; inside the group the creation offsets 1s, 2s, 3s still
    // decide.
    const std::vector<ProfileApplicationGroup> groups = makeProfileApplicationGroups({elsewhere, dots, slash, plain});

    // The trailing slash and the dot segments standardise to the plain path, so three profiles
    // share a group and only the path under /Users stands apart.
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0].id, (ProfileApplicationGroupID{"com.openai.codex", "/Applications/ChatGPT.app"}));
    EXPECT_EQ(idsOf(groups[0].profiles), (std::vector<Uuid>{plain.id, slash.id, dots.id}));
    // Both groups have the same display name and identifier, so the path decides: '/A' sorts
    // before '/U' as bytes.
    EXPECT_EQ(groups[1].id, (ProfileApplicationGroupID{"com.openai.codex", "/Users/me/ChatGPT.app"}));
    // No profiles, no groups.
    EXPECT_TRUE(makeProfileApplicationGroups({}).empty());
}

TEST(ProfileOrderTest, GroupsOrderByDisplayNameThenIdentifierThenPathAsBytes) {
    using testing::SequentialUuidSource;
    std::uint64_t n = 0;
    const auto make = [&n](std::string name, std::string identifier, std::string path) {
        ++n;
        // Creation offsets count down from 99s, so each profile made later is older; every tuple
        // here is distinct, so each profile forms its own group.
        return profile(SequentialUuidSource::nth(n), std::chrono::seconds(100 - n), std::move(name), std::move(identifier),
                       std::move(path));
    };
    const std::vector<AppProfile> profiles{
        make("codex", "a.lower", "/A.app"),  // lower case sorts after upper case as bytes
        make("Codex", "com.b", "/B.app"),
        make("Codex", "com.a", "/Z.app"),
        make("Codex", "com.a", "/Y.app"),
        make("Chrome", "com.z", "/C.app"),
        make("\xC3\x89" "diteur", "com.e", "/E.app"),  // "Éditeur": after every ASCII name
    };

    std::vector<std::string> order;
    for (const ProfileApplicationGroup& group : makeProfileApplicationGroups(profiles)) {
        order.push_back(group.application.displayName + " " + group.id.bundleIdentifier + " " + group.id.bundlePath);
    }

    // 'Chrome' precedes 'Codex' because 'h' < 'o'; within 'Codex', com.a precedes com.b and /Y.app
    // precedes /Z.app.
    EXPECT_EQ(order, (std::vector<std::string>{"Chrome com.z /C.app", "Codex com.a /Y.app", "Codex com.a /Z.app",
                                               "Codex com.b /B.app", "codex a.lower /A.app",
                                               "\xC3\x89" "diteur com.e /E.app"}));
}

TEST(ProfileOrderTest, AGroupShowsTheApplicationStoredInItsOldestProfile) {
    using testing::SequentialUuidSource;
    // The older profile carries the larger sequential identifier, so creation time, not the
    // identifier, must decide.
    AppProfile older = profile(SequentialUuidSource::nth(2), 1s);
    older.application.marketingVersion = "26.901.51231";
    AppProfile newer = profile(SequentialUuidSource::nth(1), 2s);
    newer.application.marketingVersion = "26.903.61454";
    // Only the trailing slash differs, which standardisation removes, so both land in one group.
    newer.application.bundlePath += "/";

    const std::vector<ProfileApplicationGroup> groups = makeProfileApplicationGroups({newer, older});

    ASSERT_EQ(groups.size(), 1U);
    // The whole reference, marketing version included, comes from the older profile, though the
    // newer one was listed first.
    EXPECT_EQ(groups[0].application, older.application);
    EXPECT_EQ(idsOf(groups[0].profiles), (std::vector<Uuid>{older.id, newer.id}));
}

}  // namespace
}  // namespace morvanta
