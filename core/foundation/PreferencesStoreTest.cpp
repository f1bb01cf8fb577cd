/*
 * Tests the preferences store against a real file in a temporary folder. The fixture lets a test
 * put raw text where the store will look and list what the folder holds afterwards. The tests
 * check that each value type round-trips and that typed reads reject other types. They check file
 * and folder modes, that entries the store cannot read are kept, and that an unreadable file is
 * moved aside. A failed write is injected through FailingFileWriter. They also cover observer
 * delivery, the language preference and the default file location.
 */
#include "core/foundation/PreferencesStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/FailingFileWriter.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

using std::chrono::system_clock;

class PreferencesStoreTest : public ::testing::Test {
protected:
    // The file sits two levels below the temporary directory, so the store's first write must
    // create both "config" and "Morvanta"; the mode test checks each of them.
    std::filesystem::path file() const { return directory_.path() / "config" / "Morvanta" / "preferences.json"; }
    // Writes text without going through the store, so a test can plant hand-made, future or broken
    // content.
    void writeRaw(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }
    // Sorted so the comparisons do not depend on directory order; tests use it to show that no
    // temporary or extra file is left behind.
    std::vector<std::string> namesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDirectory directory_;
};

// Each type comes back from the file as itself, and a typed read of any other type gives
// none, so a caller's default applies.
TEST_F(PreferencesStoreTest, EveryTypeSurvivesTheFileAndNoOtherTypeReadsIt) {
    // Carries a non-zero part below one second, so a date that lost its nanoseconds on the way
    // through the file would fail the comparison.
    const system_clock::time_point moment =
        system_clock::time_point(std::chrono::nanoseconds(1'765'584'000'123'456'789));
    // Each key is named after the type it holds, so a failure message names the type that broke.
    const std::map<std::string, PreferenceValue> stored{
        {"bool", true},
        {"integer", std::int64_t{1}},
        {"double", 1.0},
        {"string", std::string("true")},
        {"data", PreferenceData{std::string("\0\xff", 2)}},
        {"date", moment},
    };
    {
        // Scoped so the writing store is gone before reading; the reader must load everything from
        // disk rather than from memory.
        PreferencesStore writer(file());
        for (const auto& [key, value] : stored) {
            ASSERT_TRUE(writer.set(key, value)) << key << ": " << writer.lastWriteError().value_or("");
        }
    }
    const PreferencesStore reader(file());
    for (const auto& [key, value] : stored) {
        // Comparing optional variants checks the held type as well as the value.
        EXPECT_EQ(reader.value(key), value) << key;
    }
    EXPECT_EQ(reader.boolValue("bool"), true);
    // An integer 1 is not read as true.
    EXPECT_EQ(reader.boolValue("integer"), std::nullopt);
    // The text "true" is not read as a Boolean either.
    EXPECT_EQ(reader.boolValue("string"), std::nullopt);
    EXPECT_EQ(reader.stringValue("data"), std::nullopt);
    // The numbers are kept apart: a double 1.0 is not an integer, and an integer 1 is not a
    // double.
    EXPECT_EQ(reader.typedValue<std::int64_t>("double"), std::nullopt);
    EXPECT_EQ(reader.typedValue<double>("integer"), std::nullopt);
    // A date is stored as integer nanoseconds, yet it never reads back as an integer.
    EXPECT_EQ(reader.typedValue<std::int64_t>("date"), std::nullopt);
    EXPECT_EQ(reader.value("absent"), std::nullopt);
}

TEST_F(PreferencesStoreTest, WritesAPrivateFileInANewPrivateFolder) {
    PreferencesStore store(file());
    ASSERT_TRUE(store.set("doNotDisturbEnabled", true));
    // Masking with 07777 drops the file-type bits and leaves only the permission bits.
    EXPECT_EQ(testing::modeOf(file()) & 07777, 0600u);
    EXPECT_EQ(testing::modeOf(file().parent_path()) & 07777, 0700u);
    EXPECT_EQ(testing::modeOf(file().parent_path().parent_path()) & 07777, 0700u);
    // Only the final file remains, so the temporary used for the replace was renamed, not copied.
    EXPECT_EQ(namesInFolder(), std::vector<std::string>{"preferences.json"});
    ASSERT_TRUE(store.remove("doNotDisturbEnabled"));
    // A fresh store reads the file, so this shows the removal reached disk.
    EXPECT_EQ(PreferencesStore(file()).value("doNotDisturbEnabled"), std::nullopt);
}

// Hand-written or future entries read as absent but are never dropped by a write.
TEST_F(PreferencesStoreTest, EntriesItCannotReadStayInTheFile) {
    // "plain" has no type tag, "future" has an unknown tag, and "mistyped" has a known tag holding
    // the wrong JSON type.
    writeRaw(R"({"version": 1, "values": {
        "plain": true,
        "future": {"colour": "red"},
        "mistyped": {"bool": "yes"},
        "kept": {"string": "ru"}}})");
    PreferencesStore store(file());
    EXPECT_EQ(store.value("plain"), std::nullopt);
    EXPECT_EQ(store.value("future"), std::nullopt);
    EXPECT_EQ(store.value("mistyped"), std::nullopt);
    EXPECT_EQ(store.stringValue("kept"), "ru");
    // Writing another key forces a rewrite, which is where unreadable entries could be lost.
    ASSERT_TRUE(store.set("added", std::int64_t{7}));

    // Parses the raw file to compare the kept entries exactly as written.
    const auto document = nlohmann::json::parse(testing::readFileContents(file()));
    EXPECT_EQ(document["values"]["plain"], true);
    EXPECT_EQ(document["values"]["future"], nlohmann::json::parse(R"({"colour": "red"})"));
    EXPECT_EQ(document["values"]["mistyped"], nlohmann::json::parse(R"({"bool": "yes"})"));
    EXPECT_EQ(PreferencesStore(file()).typedValue<std::int64_t>("added"), 7);
}

// A file that cannot be read as a whole reads as empty, and the first write moves it
// aside instead of replacing it.
TEST_F(PreferencesStoreTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
    // Four texts the test expects to be unreadable as a whole: broken JSON, version 2, a
    // duplicated key, and a top-level array.
    const std::vector<std::string> unreadable{
        "{not json",
        R"({"version": 2, "values": {"kept": {"bool": true}}})",
        R"({"version": 1, "values": {"a": {"bool": true}, "a": {"bool": false}}})",
        R"(["version", 1])",
    };
    for (const std::string& text : unreadable) {
        SCOPED_TRACE(text);
        // Clears the folder before each case so the name count starts from nothing.
        std::filesystem::remove_all(file().parent_path());
        writeRaw(text);
        PreferencesStore store(file());
        // Even the well-formed "kept" entry inside the version 2 text reads as absent.
        EXPECT_EQ(store.boolValue("kept"), std::nullopt);
        ASSERT_TRUE(store.set("doNotDisturbEnabled", false));
        const auto names = namesInFolder();
        // After sorting, "preferences.json" comes first because it is a prefix of the moved-aside
        // name.
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "preferences.json");
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(names[1].rfind("preferences.json.unreadable-", 0), 0u);
        // The moved-aside copy holds exactly the original bytes.
        EXPECT_EQ(testing::readFileContents(file().parent_path() / names[1]), text);
        EXPECT_EQ(PreferencesStore(file()).boolValue("doNotDisturbEnabled"), false);
    }
}

// A failed write keeps the value for this run, reports why, and leaves the old file
// whole with no temporary beside it.
TEST_F(PreferencesStoreTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    // First a good file is made with the system writer, to serve as the "before" state.
    ASSERT_TRUE(PreferencesStore(file()).set("usageResetNotificationsEnabled", true));
    const std::string before = testing::readFileContents(file());
    for (const bool failSync : {false, true}) {
        testing::FailingFileWriter writer;
        (failSync ? writer.failingSync : writer.failingWrite) = 1;
        PreferencesStore store(file(), writer);
        EXPECT_FALSE(store.set("usageResetNotificationsEnabled", false));
        // The new value is still kept for this run even though it never reached disk.
        EXPECT_EQ(store.boolValue("usageResetNotificationsEnabled"), false);
        ASSERT_TRUE(store.lastWriteError());
        EXPECT_NE(store.lastWriteError()->find(failSync ? "fsync" : "write"), std::string::npos)
            << *store.lastWriteError();
        EXPECT_EQ(testing::readFileContents(file()), before);
        EXPECT_EQ(namesInFolder(), std::vector<std::string>{"preferences.json"});
    }
}

TEST_F(PreferencesStoreTest, ObserversHearTheirOwnKeyAfterTheValueIsStored) {
    PreferencesStore store(file());
    std::vector<std::optional<bool>> seen;
    int otherKey = 0;
    Subscription subscription =
        store.observe("doNotDisturbEnabled", [&] { seen.push_back(store.boolValue("doNotDisturbEnabled")); });
    const Subscription other = store.observe("usageResetNotificationsEnabled", [&] { ++otherKey; });
    ASSERT_TRUE(store.set("doNotDisturbEnabled", true));
    ASSERT_TRUE(store.set("doNotDisturbEnabled", true));  // an equal value is a change too
    ASSERT_TRUE(store.remove("doNotDisturbEnabled"));
    // Ending the subscription stops delivery, so the later set to false is not recorded.
    subscription.reset();
    ASSERT_TRUE(store.set("doNotDisturbEnabled", false));
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, true, std::nullopt}));
    // Changes to one key never reach another key's observer.
    EXPECT_EQ(otherKey, 0);
}

TEST_F(PreferencesStoreTest, TheLanguagePreferenceReadsTheStore) {
    PreferencesStore store(file());
    // An environment whose only variable is a Russian LANG.
    const EnvironmentLookup russianLocale = [](const std::string& name) -> std::optional<std::string> {
        return name == "LANG" ? std::optional<std::string>("ru_RU.UTF-8") : std::nullopt;
    };
    // With no stored choice, the test expects the locale to decide.
    EXPECT_EQ(currentAppLanguage(store, russianLocale), AppLanguage::russian);
    ASSERT_TRUE(store.set(kLanguagePreferenceKey, std::string("zh-Hans")));
    // A fresh store reads the saved choice from the file.
    EXPECT_EQ(currentAppLanguage(PreferencesStore(file()), russianLocale), AppLanguage::chinese);
    // A choice stored with another type counts as no choice.
    ASSERT_TRUE(store.set(kLanguagePreferenceKey, PreferenceData{"en"}));
    EXPECT_EQ(currentAppLanguage(store, russianLocale), AppLanguage::russian);
}

// Relative and empty XDG_CONFIG_HOME values are both expected to fall back to the home-based path.
TEST(PreferencesStoreDefaultFileTest, FollowsTheConfigurationHome) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> configHome;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases{
        {"/home/someone", std::nullopt, "/home/someone/.config/Morvanta/preferences.json"},
        {"/home/someone", "/xdg/config", "/xdg/config/Morvanta/preferences.json"},
        {"/home/someone", "relative/config", "/home/someone/.config/Morvanta/preferences.json"},
        {"/home/someone", "", "/home/someone/.config/Morvanta/preferences.json"},
    };
    for (const Case& c : cases) {
        const platform::EnvironmentLookup environment =
            [&c](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") {
                return c.home;
            }
            if (name == "XDG_CONFIG_HOME") {
                return c.configHome;
            }
            return std::nullopt;
        };
        // Streams the configuration home so a failing case can be identified, with "-" when it is
        // unset.
        EXPECT_EQ(PreferencesStore::defaultFile(environment), c.expected) << c.configHome.value_or("-");
    }
}

}  // namespace
}  // namespace morvanta
