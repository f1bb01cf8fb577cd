#include "screenshot/Screenshot.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

// The tool takes exactly its three switches, each once with a value.
TEST(ScreenshotTest, ParsesOnlyItsOwnSwitches) {
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        AppLanguage language = AppLanguage::english;
    };
    const std::vector<Case> cases = {
        {{"--screen", "gallery", "--language", "ru", "--output", "a.png"}, true,
         AppLanguage::russian},
        {{"--output", "a.png", "--language", "zh-Hans", "--screen", "gallery"}, true,
         AppLanguage::chinese},
        {{"--screen", "gallery", "--language", "RU", "--output", "a.png"}, false},
        {{"--screen", "nowhere", "--language", "en", "--output", "a.png"}, false},
        {{"--screen", "gallery", "--language", "en"}, false},
        {{"--screen", "gallery", "--language", "en", "--output"}, false},
        {{"--screen", "gallery", "--language", "en", "--output", ""}, false},
        {{"--screen", "gallery", "--language", "en", "--output", "a.png", "-platform", "xcb"},
         false},
        {{}, false},
    };
    for (const Case& c : cases) {
        const auto parsed = parseScreenshotArguments(c.arguments);
        ASSERT_EQ(std::holds_alternative<ScreenshotRequest>(parsed), c.accepted)
            << ::testing::PrintToString(c.arguments);
        if (c.accepted) {
            const auto& request = std::get<ScreenshotRequest>(parsed);
            EXPECT_EQ(request.screen, "gallery");
            EXPECT_EQ(request.language, c.language);
            EXPECT_EQ(request.output, "a.png");
        }
    }
}

// The gallery renders to a 1440x900 PNG with something drawn on it, in each language,
// and the same request gives the same picture twice.
TEST(ScreenshotTest, RendersTheGalleryToAPngOfTheWindowSize) {
    testing::TempDirectory directory;
    for (const AppLanguage language : kAppLanguageAllCases) {
        const auto output = directory.path() / (std::string(toRaw(language)) + ".png");
        const ScreenshotRequest request{"gallery", language, output};
        renderScreenshot(request, directory.path());
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(output.string())));
        EXPECT_EQ(image.size(), QSize(1440, 900));
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 9) {
            for (int x = 0; x < image.width(); x += 9) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20U) << toRaw(language);

        const auto again = directory.path() / "again.png";
        renderScreenshot({"gallery", language, again}, directory.path());
        QImage second;
        ASSERT_TRUE(second.load(QString::fromStdString(again.string())));
        EXPECT_EQ(second, image) << toRaw(language);
    }
}

}  // namespace
}  // namespace morvanta
