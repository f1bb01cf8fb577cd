#include <QQuickItem>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/PreferenceKeys.h"
#include "testing/ui/QmlHarness.h"

namespace morvanta {
namespace {

using testing::QmlHarness;

// The picker's option delegates, found in the window (the open list is a popup, not a
// child of the picker).
QQuickItem* optionShowing(QmlHarness& harness, const QString& text) {
    const auto found = harness.items(
        [&](QQuickItem* item) {
            return item->inherits("QQuickItemDelegate") && item->isVisible() &&
                   item->property("text").toString() == text;
        },
        harness.window().contentItem());
    return found.empty() ? nullptr : found.front();
}

std::vector<QString> wordsOf(QmlHarness& harness) {
    std::vector<QString> words;
    for (QQuickItem* text : harness.texts()) {
        words.push_back(text->property("text").toString());
    }
    return words;
}

bool shows(QmlHarness& harness, const QString& text) {
    const auto words = wordsOf(harness);
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Choosing a language stores its code in the one preferences store, resolves it, and
// re-renders the picker's own texts at once; choosing "System default" stores "system".
// The language names stay in their own scripts in every language.
TEST(AppLanguagePickerTest, ChoosingALanguageStoresItAndRendersThePickerAgain) {
    QmlHarness harness(nullptr, {"en-US"});
    QQuickItem* root = harness.load("AppLanguagePicker { width: 520 }");
    ASSERT_NE(root, nullptr);
    QQuickItem* choice = harness.find("settings.language");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->property("displayText").toString(), "System default");
    EXPECT_EQ(root->property("title").toString(), "Language");
    EXPECT_TRUE(shows(harness, "Application language"));

    harness.click(choice);
    QQuickItem* russian = optionShowing(harness, QStringLiteral("Русский"));
    ASSERT_NE(russian, nullptr);
    harness.click(russian);

    EXPECT_EQ(PreferencesStore(harness.preferences().file()).stringValue(PreferenceKeys::language),
              "ru");
    EXPECT_EQ(harness.language().resolved(), AppLanguage::russian);
    EXPECT_EQ(root->property("title").toString(), QStringLiteral("Язык"));
    EXPECT_TRUE(shows(harness, QStringLiteral("Язык приложения")));
    EXPECT_EQ(choice->property("displayText").toString(), QStringLiteral("Русский"));

    harness.click(choice);
    for (const QString& name : {QStringLiteral("English"), QStringLiteral("Русский"),
                                QStringLiteral("简体中文")}) {
        EXPECT_NE(optionShowing(harness, name), nullptr) << name.toStdString();
    }
    QQuickItem* system = optionShowing(harness, QStringLiteral("Как в системе"));
    ASSERT_NE(system, nullptr);
    harness.click(system);

    EXPECT_EQ(PreferencesStore(harness.preferences().file()).stringValue(PreferenceKeys::language),
              "system");
    EXPECT_EQ(harness.language().resolved(), AppLanguage::english);
    EXPECT_EQ(choice->property("displayText").toString(), "System default");
    EXPECT_TRUE(shows(harness, "Application language"));
}

// The picker shows the model's choice again after each interaction: a choice the
// controller normalises or a change made elsewhere is what the picker shows.
TEST(AppLanguagePickerTest, ThePickerFollowsTheControllerAfterAChoice) {
    QmlHarness harness(nullptr, {"zh_CN"});
    ASSERT_NE(harness.load("AppLanguagePicker { width: 520 }"), nullptr);
    QQuickItem* choice = harness.find("settings.language");
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->property("displayText").toString(), QStringLiteral("跟随系统"));

    harness.click(choice);
    harness.click(optionShowing(harness, QStringLiteral("English")));
    EXPECT_EQ(choice->property("currentIndex").toInt(), 1);

    // Elsewhere (a later run, the settings page) the choice changes: the picker follows.
    harness.language().select("zh-Hans");
    harness.settle();
    EXPECT_EQ(choice->property("currentIndex").toInt(), 3);
    EXPECT_EQ(choice->property("displayText").toString(), QStringLiteral("简体中文"));
}

}  // namespace
}  // namespace morvanta
