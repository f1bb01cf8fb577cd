#include "shell/ToolkitTranslations.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

// Texts of Qt's own file dialog, as Qt asks for them.
QString lookIn() {
    return QCoreApplication::translate("QFileDialog", "Look in:");
}
QString cancel() {
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

// Qt's texts follow the interface language, from the start and at every change.
TEST(ToolkitTranslationsTest, QtsOwnTextsFollowTheInterfaceLanguage) {
    testing::TempDirectory directory;
    PreferencesStore store(directory.path() / "preferences.json");
    AppLanguageController controller(store, [] { return std::vector<std::string>{"ru-RU"}; });
    ToolkitTranslations translations(controller);
    EXPECT_TRUE(translations.installed());
    const QString russianLookIn = lookIn();
    const QString russianCancel = cancel();
    EXPECT_NE(russianLookIn, QStringLiteral("Look in:"));
    EXPECT_NE(russianCancel, QStringLiteral("Cancel"));

    controller.select("zh-Hans");
    EXPECT_TRUE(translations.installed());
    EXPECT_NE(lookIn(), QStringLiteral("Look in:"));
    EXPECT_NE(lookIn(), russianLookIn);
    EXPECT_NE(cancel(), russianCancel);

    controller.select("en");
    EXPECT_FALSE(translations.installed());
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
}

// Without Debian's files, Qt keeps its English and nothing fails.
TEST(ToolkitTranslationsTest, WithoutTheFilesQtStaysInEnglish) {
    testing::TempDirectory directory;
    PreferencesStore store(directory.path() / "preferences.json");
    AppLanguageController controller(store, [] { return std::vector<std::string>{"ru-RU"}; });
    const ToolkitTranslations translations(controller, QString::fromStdString(directory.path().string()));
    EXPECT_FALSE(translations.installed());
    EXPECT_EQ(lookIn(), QStringLiteral("Look in:"));
}

}  // namespace
}  // namespace morvanta
