/*
 * Tests the language controller against a real preferences file in a temporary directory, with a
 * preferred-languages callback whose list the test can change between calls. The fixture's members
 * are built in declaration order: the directory, then the file path inside it, then a store over
 * that path. One test checks what construction publishes and that it writes nothing. One checks
 * that select() normalises, stores and notifies preference then resolved. One checks that
 * refreshSystemLanguage() asks the callback again but only a "system" choice follows the new list.
 */
#include "app/AppLanguageController.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/PreferenceKeys.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

struct LanguageFixture {
    testing::TempDirectory directory;
    std::filesystem::path file = directory.path() / "preferences.json";
    PreferencesStore store{file};
    std::vector<std::string> preferred;
    int asked = 0;

    AppLanguageController::PreferredLanguages languages() {
        // The lambda holds the fixture, so the fixture must outlive the controller. It returns the
        // list as it is at each call, which lets a test change `preferred` after construction.
        return [this] {
            ++asked;
            return preferred;
        };
    }
    // What a later run reads back from the file.
    [[nodiscard]] std::optional<std::string> storedOnDisk() const {
        // A second store over the same file shows what reached the disk, not what the fixture's
        // store holds in memory.
        return PreferencesStore(file).stringValue(PreferenceKeys::language);
    }
};

// The stored choice and the preferred languages resolve to one language; the choice is
// published normalised and nothing is written at start.
TEST(AppLanguageControllerTest, ResolvesTheStoredChoiceAgainstThePreferredLanguages) {
    struct Case {
        const char* name;
        std::optional<PreferenceValue> stored;
        std::vector<std::string> preferred;
        std::string preference;
        AppLanguage resolved;
    };
    // For example, "EN" differs in case from "en", so it normalises to system, and the preferred
    // list then decides: the expected Chinese comes from zh_TW, not de-DE. A stored boolean is
    // read as no choice as well.
    const std::vector<Case> cases = {
        {"another case counts as system", std::string("EN"), {"de-DE", "zh_TW"}, "system",
         AppLanguage::chinese},
        {"a stored language wins", std::string("zh-Hans"), {"ru-RU"}, "zh-Hans",
         AppLanguage::chinese},
        {"nothing stored follows the system", std::nullopt, {"ru-RU", "en-US"}, "system",
         AppLanguage::russian},
        {"an unknown code", std::string("de"), {"de-DE"}, "system", AppLanguage::english},
        {"another type", true, {"ru"}, "system", AppLanguage::russian},
        {"no preferred language", std::string("system"), {}, "system", AppLanguage::english},
        {"stored russian", std::string("ru"), {"en-GB"}, "ru", AppLanguage::russian},
    };
    for (const Case& c : cases) {
        LanguageFixture fixture;
        if (c.stored) {
            ASSERT_TRUE(fixture.store.set(PreferenceKeys::language, *c.stored)) << c.name;
        }
        // The write time taken before construction lets the later check prove the constructor left
        // an existing file untouched. With nothing stored, the file must not exist at all.
        const auto before = std::filesystem::exists(fixture.file)
                                ? std::filesystem::last_write_time(fixture.file)
                                : std::filesystem::file_time_type{};
        fixture.preferred = c.preferred;
        AppLanguageController controller(fixture.store, fixture.languages());
        EXPECT_EQ(controller.preference(), c.preference) << c.name;
        EXPECT_EQ(controller.resolved(), c.resolved) << c.name;
        EXPECT_EQ(std::filesystem::exists(fixture.file), c.stored.has_value()) << c.name;
        if (c.stored) {
            EXPECT_EQ(std::filesystem::last_write_time(fixture.file), before) << c.name;
        }
    }
}

// A choice is normalised, published, stored (also "system") and resolved at once.
TEST(AppLanguageControllerTest, SelectStoresTheNormalisedChoiceAndResolvesAgain) {
    struct Case {
        const char* choice;
        std::string stored;
        AppLanguage resolved;
    };
    const std::vector<Case> cases = {
        {"ru", "ru", AppLanguage::russian},
        {"zh-Hans", "zh-Hans", AppLanguage::chinese},
        {"system", "system", AppLanguage::chinese},
        {"RU", "system", AppLanguage::chinese},
        {"", "system", AppLanguage::chinese},
        {"en", "en", AppLanguage::english},
    };
    for (const Case& c : cases) {
        LanguageFixture fixture;
        // zh_TW makes the starting resolution Chinese, so cases such as "RU" and "" that fall back
        // to system resolve to Chinese again.
        fixture.preferred = {"zh_TW"};
        AppLanguageController controller(fixture.store, fixture.languages());
        ASSERT_EQ(controller.resolved(), AppLanguage::chinese);
        std::vector<std::string> heard;
        const Subscription subscription = controller.observers.subscribe(
            {}, [&](AppLanguageControllerField field) {
                heard.push_back(field == AppLanguageControllerField::preference
                                    ? "preference=" + controller.preference()
                                    : "resolved=" + std::string(toRaw(controller.resolved())));
            });
        controller.select(c.choice);
        EXPECT_EQ(controller.preference(), c.stored) << c.choice;
        EXPECT_EQ(controller.resolved(), c.resolved) << c.choice;
        EXPECT_EQ(fixture.storedOnDisk(), c.stored) << c.choice;
        // Exactly one notification per field, preference first, even when a value does not change,
        // as for "system" over an already Chinese resolution.
        const std::vector<std::string> expected = {"preference=" + c.stored,
                                                   "resolved=" + std::string(toRaw(c.resolved))};
        EXPECT_EQ(heard, expected) << c.choice;
    }
}

// With "system" chosen a refresh follows new preferred languages; a chosen code stays.
TEST(AppLanguageControllerTest, RefreshFollowsThePreferredLanguagesOnlyForTheSystemChoice) {
    LanguageFixture fixture;
    fixture.preferred = {"en-US"};
    AppLanguageController controller(fixture.store, fixture.languages());
    EXPECT_EQ(controller.resolved(), AppLanguage::english);

    fixture.preferred = {"ru_RU"};
    // The count is taken here so the check proves each refresh asks the callback exactly once.
    const int askedBefore = fixture.asked;
    controller.refreshSystemLanguage();
    EXPECT_EQ(fixture.asked, askedBefore + 1);
    EXPECT_EQ(controller.resolved(), AppLanguage::russian);

    // Once a fixed code is chosen, a changed list no longer moves the resolution.
    controller.select("en");
    fixture.preferred = {"zh-CN"};
    controller.refreshSystemLanguage();
    EXPECT_EQ(controller.resolved(), AppLanguage::english);
    EXPECT_EQ(controller.preference(), "en");
}

}  // namespace
}  // namespace morvanta
