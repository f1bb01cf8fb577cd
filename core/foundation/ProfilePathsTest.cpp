/*
 * Pins ProfilePaths by value: the tree it derives under a standardised base, the exact letters of
 * each composed file name, which names the recognisers accept and which near misses they reject,
 * the XDG rule for the default base, and the JSON form. Each test builds values from fixed
 * identifiers given in upper case and compares them with literal strings or paths, so a change in
 * spelling, separator or letter case fails here. The current-user test injects its environment
 * through a lambda instead of reading the process's.
 */
#include "core/foundation/ProfilePaths.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// One fixed identifier parsed from upper-case text, so the tests can show that the tree uses its
// lower-case form while the JSON form keeps upper case.
const Uuid kID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

TEST(ProfilePaths, LaysOutTheTreeUnderAStandardisedBase) {
    // The base ends in "/./"; the constructor standardises it, so baseDirectory loses both the dot
    // component and the trailing separator, as the next expectations show.
    const ProfilePaths paths(kID, "/Users/a/Base/./");
    // The root is Profiles/ plus the identifier in lower case, although kID was parsed from
    // upper-case text.
    const fs::path root = "/Users/a/Base/Profiles/e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    EXPECT_EQ(paths.profileID, kID);
    EXPECT_EQ(paths.baseDirectory, fs::path("/Users/a/Base"));
    EXPECT_EQ(paths.profilesDirectory, fs::path("/Users/a/Base/Profiles"));
    EXPECT_EQ(paths.root, root);
    EXPECT_EQ(paths.home, root / "home");
    EXPECT_EQ(paths.config, root / "config");
    EXPECT_EQ(paths.cache, root / "cache");
    EXPECT_EQ(paths.userData, root / "user-data");
    EXPECT_EQ(paths.logs, root / "logs");
    // These accessors are built from home, root and userData, so each expected value is a fixed
    // suffix of the root checked above.
    EXPECT_EQ(paths.codexHome(), root / "home" / ".codex");
    EXPECT_EQ(paths.leaseFile(), root / ".launch.lock");
    EXPECT_EQ(paths.codexConfigurationFile(), root / "home" / ".codex" / "config.toml");
    EXPECT_EQ(paths.codexIPCSocket(), root / "home" / ".codex" / "ipc" / "ipc.sock");
    EXPECT_EQ(paths.claudeConfigurationFile(), root / "user-data" / "claude_desktop_config.json");

    // Equality compares all members; "/Users/a/x/../Base" standardises to the same base as the
    // first value, so the two compare equal. The value after it differs only in the identifier's
    // last hex digit, which changes profileID and every place below Profiles.
    EXPECT_EQ(ProfilePaths(kID, "/Users/a/x/../Base"), paths);
    EXPECT_NE(ProfilePaths(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e60"), "/Users/a/Base"),
              paths);
}

// The names that other code composes from run and profile identifiers; each is what other
// components (and earlier versions) find on disk, so they are pinned letter by letter.
TEST(ProfilePaths, NamesFilesWithIdentifiersInLowerCase) {
    // A second identifier, also in upper case, so every composer below must lower-case it itself
    // except the one marked case.
    const Uuid run = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {ProfilePaths::launchJournalFileName(run),
         "launch-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.jsonl"},
        {ProfilePaths::recoveryJournalFileName(run),
         "recovery-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.jsonl"},
        {ProfilePaths::deletedProfileDirectoryName(kID, run),
         ".deleted-e621e1f8-c36c-495a-93fc-0c247a3e6e5f-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9"},
        {ProfilePaths::temporaryCatalogFileName(run),
         ".profiles.0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.tmp"},
        {ProfilePaths::temporaryCompatibilityApprovalFileName(run),
         ".codex-compatibility.0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.tmp"},
        {ProfilePaths::proxyConnectionLinkFileName(run),
         "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.vless"},
        {ProfilePaths::codexConfigurationTransactionStagingFileName(run),
         ".morvanta-journal-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.tmp"},
        {ProfilePaths::codexConfigurationTemporaryFileName(run),
         ".morvanta-config-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.tmp"},
        {ProfilePaths::codexConfigurationQuarantineFileName(run),
         ".morvanta-recovery-0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9.tmp"},
        // The one name written with the identifier in upper case.
        {ProfilePaths::temporaryProxyConnectionFileName(run),
         ".tmp-0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"},
    };
    // Each name was composed when the array was built; the loop only compares, and a failing row
    // prints both strings.
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, c.expected);
    }
}

// Leftovers are removed by these names alone, so only the exact names the program makes
// may pass.
TEST(ProfilePaths, RecognisesExactlyTheTemporaryNamesItMakes) {
    const Uuid id = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    const std::string lower = id.lowerString();
    // A creation temporary wraps the published name: a leading dot, the name, a dot, the
    // lower-case identifier, then ".creating".
    EXPECT_EQ(ProfilePaths::temporaryCreationName("logs", id), ".logs." + lower + ".creating");
    EXPECT_TRUE(ProfilePaths::isTemporaryCreationName(ProfilePaths::temporaryCreationName("logs", id)));
    // The catalog lock's name already starts with a dot, so its temporary begins with two; it is
    // still accepted because the name between them is non-empty, unlike the "no name" case below.
    EXPECT_TRUE(ProfilePaths::isTemporaryCreationName(
        ProfilePaths::temporaryCreationName(ProfilePaths::catalogLockFileName, id)));
    EXPECT_TRUE(ProfilePaths::isTemporaryCatalogFileName(ProfilePaths::temporaryCatalogFileName(id)));
    // A bare lower-case identifier is a profile root's name.
    EXPECT_TRUE(ProfilePaths::isProfileDirectoryName(lower));
    // Each near miss differs from an accepted name in one feature: no leading dot, an empty name,
    // an upper-case identifier, an extra suffix, a hyphen for the dot, an identifier one character
    // short, no identifier, or nothing at all.
    for (const std::string& name : {
             "logs." + lower + ".creating",          // not hidden
             ".." + lower + ".creating",             // no name
             ".logs." + id.upperString() + ".creating",
             ".logs." + lower + ".creating.bak",
             ".logs-" + lower + ".creating",
             ".logs." + lower.substr(1) + ".creating",
             std::string(".logs.creating"), std::string(".creating"), std::string(),
         }) {
        // Streaming the name into the failure names the near miss that was wrongly accepted.
        EXPECT_FALSE(ProfilePaths::isTemporaryCreationName(name)) << name;
    }
    // Catalog near misses: an upper-case identifier, no leading dot, an extra suffix, a doubled
    // dot, the catalog's own name plus ".tmp", and the compatibility approval's temporary, which
    // has the same shape with another stem and must not pass for a catalog.
    for (const std::string& name : {
             ".profiles." + id.upperString() + ".tmp", "profiles." + lower + ".tmp",
             ".profiles." + lower + ".tmp.old", ".profiles.." + lower + ".tmp",
             std::string(".profiles.json.tmp"), ProfilePaths::temporaryCompatibilityApprovalFileName(id),
         }) {
        EXPECT_FALSE(ProfilePaths::isTemporaryCatalogFileName(name)) << name;
    }
    // Rejected as profile roots: the identifier in upper case, a name starting with the
    // deleted-tree prefix, one extra character, and the empty string.
    for (const std::string& name : {id.upperString(), ".deleted-" + lower, lower + "x", std::string()}) {
        EXPECT_FALSE(ProfilePaths::isProfileDirectoryName(name)) << name;
    }
}

// The plain change record and its ".tmp" form are each accepted only by their own recogniser; each
// rejects the other's name.
TEST(ProfilePaths, NamesChangeRecordsAndWhatATemporaryPublishes) {
    const Uuid id = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    const std::string lower = id.lowerString();
    EXPECT_EQ(ProfilePaths::changeRecordFileName(id), ".change-" + lower + ".json");
    EXPECT_EQ(ProfilePaths::temporaryChangeRecordFileName(id), ".change-" + lower + ".json.tmp");
    EXPECT_TRUE(ProfilePaths::isChangeRecordFileName(ProfilePaths::changeRecordFileName(id)));
    EXPECT_TRUE(ProfilePaths::isTemporaryChangeRecordFileName(ProfilePaths::temporaryChangeRecordFileName(id)));
    EXPECT_FALSE(ProfilePaths::isChangeRecordFileName(ProfilePaths::temporaryChangeRecordFileName(id)));
    EXPECT_FALSE(ProfilePaths::isTemporaryChangeRecordFileName(ProfilePaths::changeRecordFileName(id)));
    // Near misses for a change record: upper-case identifier, no leading dot, an extra suffix, and
    // no identifier.
    for (const std::string& name : {".change-" + id.upperString() + ".json", "change-" + lower + ".json",
                                    ".change-" + lower + ".json.bak", std::string(".change-.json")}) {
        EXPECT_FALSE(ProfilePaths::isChangeRecordFileName(name)) << name;
    }
    // For ".codex" the published name itself starts with a dot; the second case uses the
    // identifier as the name too, so the result must be everything between the leading dot and the
    // final ".<id>.creating", giving back the first copy.
    EXPECT_EQ(ProfilePaths::publishedNameOfTemporaryCreation(ProfilePaths::temporaryCreationName(".codex", id)),
              std::optional<std::string_view>(".codex"));
    EXPECT_EQ(ProfilePaths::publishedNameOfTemporaryCreation(ProfilePaths::temporaryCreationName(lower, id)),
              std::optional<std::string_view>(lower));
    // Without an identifier there is no temporary, so nothing is published.
    EXPECT_EQ(ProfilePaths::publishedNameOfTemporaryCreation(".logs.creating"), std::nullopt);
}

// Unset, empty and relative XDG_DATA_HOME all fall back to <home>/.local/share/Morvanta; only an
// absolute value is used, and its trailing separator does not appear in the result.
TEST(ProfilePaths, DefaultBaseFollowsTheDataHomeRule) {
    const struct {
        std::optional<std::string> xdgDataHome;
        fs::path expected;
    } cases[] = {
        {std::nullopt, "/Users/a/.local/share/Morvanta"},
        {"", "/Users/a/.local/share/Morvanta"},
        {"relative/data", "/Users/a/.local/share/Morvanta"},
        {"/data/home/", "/data/home/Morvanta"},
    };
    // value_or("<unset>") labels the unset case in the failure message.
    for (const auto& c : cases) {
        EXPECT_EQ(ProfilePaths::defaultBaseDirectory("/Users/a", c.xdgDataHome), c.expected)
            << c.xdgDataHome.value_or("<unset>");
    }
}

// The map stands in for the process environment; only HOME is set, so XDG_DATA_HOME is absent and
// the .local/share rule applies.
TEST(ProfilePaths, CurrentUserDefaultBaseUsesTheInjectedEnvironment) {
    const std::map<std::string, std::string> environment{{"HOME", "/tmp/home-of-test"}};
    const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(ProfilePaths::currentUserDefaultBaseDirectory(lookup),
              fs::path("/tmp/home-of-test/.local/share/Morvanta"));
    // A relative HOME is ignored in favour of the user database.
    const auto relative = [](const std::string& name) -> std::optional<std::string> {
        // Only HOME answers, with a relative value; every other lookup is absent.
        return name == "HOME" ? std::optional<std::string>("relative") : std::nullopt;
    };
    // Which home the user database gives depends on the account running the test, so only presence
    // and an absolute path are checked.
    const auto fromDatabase = ProfilePaths::currentUserDefaultBaseDirectory(relative);
    ASSERT_TRUE(fromDatabase.has_value());
    EXPECT_TRUE(fromDatabase->is_absolute());
}

// The base contains a space, so the JSON form must percent-encode it.
TEST(ProfilePaths, JsonFormUsesFileUrlsAndDecodesWithoutRederiving) {
    const ProfilePaths paths(kID, "/Users/a/Application Support/Base");
    const nlohmann::json json = paths;
    // Nine keys: one per data member, none for the derived accessors.
    EXPECT_EQ(json.size(), 9U);
    EXPECT_EQ(json.at("profileID"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Directories are written with a trailing '/' and the space as %20.
    EXPECT_EQ(json.at("baseDirectory"), "file:///Users/a/Application%20Support/Base/");
    EXPECT_EQ(json.at("userData"),
              "file:///Users/a/Application%20Support/Base/Profiles/"
              "e621e1f8-c36c-495a-93fc-0c247a3e6e5f/user-data/");
    // Decoding the encoded form gives back an equal value, member by member.
    EXPECT_EQ(json.get<ProfilePaths>(), paths);

    nlohmann::json edited = json;
    // The edited logs no longer lie under root; decoding keeps it as given instead of rederiving
    // it, and drops the URL's trailing '/'.
    edited["logs"] = "file:///elsewhere/logs/";
    EXPECT_EQ(edited.get<ProfilePaths>().logs, fs::path("/elsewhere/logs"));

    // Each broken value fails differently: a scheme other than file, a file URL whose path is not
    // absolute, a cut-short percent escape, a number instead of a string, and an identifier that
    // does not parse; each must surface as a nlohmann json exception.
    for (const auto& [key, value] :
         std::map<std::string, nlohmann::json>{{"root", "https://example.com/x"},
                                               {"home", "file://relative"},
                                               {"cache", "file:///bad%2"},
                                               {"config", 7},
                                               {"profileID", "not-a-uuid"}}) {
        nlohmann::json broken = json;
        broken[key] = value;
        EXPECT_THROW(broken.get<ProfilePaths>(), nlohmann::json::exception) << key;
    }
    // A missing key fails too, so all nine are required.
    nlohmann::json missing = json;
    missing.erase("logs");
    EXPECT_THROW(missing.get<ProfilePaths>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace morvanta
