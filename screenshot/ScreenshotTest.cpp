/*
 * Checks the screenshot tool in three ways: parseScreenshotArguments against tables of accepted
 * and refused argument lists, renderScreenshot called in-process, and the built program run as a
 * child process. The in-process renders cover the gallery, every review state, the wizard steps,
 * the settings sheet and the library extras. Each reads the PNG back with QImage and checks its
 * 1440x900 size, its content, or that it differs from other renders. The child-process cases also
 * check the exit status, the standard-error message and that nothing but the PNG is left in the
 * temporary directory.
 */
#include "screenshot/Screenshot.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

// The tool takes exactly its three switches, each once with a value.
TEST(ScreenshotTest, ParsesOnlyItsOwnSwitches) {
    // One argument list and whether it must parse; the language is compared only for accepted
    // cases, so refused ones leave it at english.
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        AppLanguage language = AppLanguage::english;
    };
    // Switch order is free, but language codes are case-sensitive ("RU" fails), the screen must be
    // a known one, --output must be present with a non-empty value, a Qt switch such as -platform
    // is refused, and so is an empty list.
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
    // ASSERT stops at the first case whose acceptance differs and prints its arguments, so later
    // cases are not reached.
    for (const Case& c : cases) {
        const auto parsed = parseScreenshotArguments(c.arguments);
        ASSERT_EQ(std::holds_alternative<ScreenshotRequest>(parsed), c.accepted)
            << ::testing::PrintToString(c.arguments);
        // Every accepted case names the gallery and a.png, so only the language varies between
        // them.
        if (c.accepted) {
            const auto& request = std::get<ScreenshotRequest>(parsed);
            EXPECT_EQ(request.screen, "gallery");
            EXPECT_EQ(request.language, c.language);
            EXPECT_EQ(request.output, "a.png");
        }
    }
}

// Leaves state, section, step, sheet and extras empty, so renderScreenshot takes the named-screen
// path rather than a review state.
ScreenshotRequest galleryRequest(AppLanguage language, const std::filesystem::path& output) {
    ScreenshotRequest request;
    request.screen = "gallery";
    request.language = language;
    request.output = output;
    return request;
}

// The gallery renders to a 1440x900 PNG with something drawn on it, in each language,
// and the same request gives the same picture twice.
TEST(ScreenshotTest, RendersTheGalleryToAPngOfTheWindowSize) {
    // One directory serves as both output folder and private home for every language, so the
    // renders share it in turn.
    testing::TempDirectory directory;
    for (const AppLanguage language : kAppLanguageAllCases) {
        const auto output = directory.path() / (std::string(toRaw(language)) + ".png");
        renderScreenshot(galleryRequest(language, output), directory.path());
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(output.string())));
        EXPECT_EQ(image.size(), QSize(1440, 900));
        // Samples every ninth pixel both ways: 160 columns by 100 rows of a 1440x900 image, 16000
        // samples. More than 20 distinct colours shows something was drawn rather than a flat
        // fill.
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 9) {
            for (int x = 0; x < image.width(); x += 9) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20U) << toRaw(language);

        // A second render of the same request into another file must equal the first pixel for
        // pixel, so any difference between two runs in the shared home fails the test.
        const auto again = directory.path() / "again.png";
        renderScreenshot(galleryRequest(language, again), directory.path());
        QImage second;
        ASSERT_TRUE(second.load(QString::fromStdString(again.string())));
        EXPECT_EQ(second, image) << toRaw(language);
    }
}

// The program: a good request writes the PNG and exits 0, leaving nothing but the PNG (its
// private home is gone); a bad one exits 2 with a usage message and writes nothing.
TEST(ScreenshotTest, TheProgramWritesThePngAndLeavesNothingElse) {
    // Expected exit status and a substring of standard error; the empty message of the success
    // cases is found at position 0 of any output, so only the status and the files count there.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    // "OUT" is replaced by the case's output path when the arguments are built; the -platform case
    // is refused on its first argument.
    const std::vector<Case> cases = {
        {{"--screen", "gallery", "--language", "ru", "--output", "OUT"}, 0, ""},
        {{"--screen", "gallery", "--language", "de", "--output", "OUT"}, 2, "unknown language: de"},
        {{"--screen", "gallery", "--output", "OUT"}, 2, "usage: morvanta-screenshot"},
        {{"-platform", "xcb"}, 2, "unknown argument: -platform"},
        // The whole window in a review state; the wizard's sheet over the page.
        {{"--state", "commit-uncertain", "--language", "zh-Hans", "--output", "OUT"}, 0, ""},
        // The Activity page's history is written in the private home, and goes with it.
        {{"--state", "running", "--section", "activity", "--language", "ru", "--output", "OUT"}, 0, ""},
        {{"--state", "nowhere", "--language", "en", "--output", "OUT"}, 2, "unknown state: nowhere"},
    };
    for (const Case& c : cases) {
        testing::TempDirectory directory;
        const auto output = directory.path() / "gallery.png";
        platform::ChildProcessOptions options;
        options.executable = MORVANTA_SCREENSHOT_PROGRAM;
        for (const std::string& argument : c.arguments) {
            options.arguments.push_back(argument == "OUT" ? output.string() : argument);
        }
        // Its private home goes where the test can see whether it is removed.
        options.environment = {"TMPDIR=" + directory.path().string(), "PATH=/usr/bin:/bin"};
        // Standard error is piped so result.error carries the usage or failure message checked
        // below.
        options.error = platform::StandardStream::pipe();
        const auto result = platform::runToCompletion(
            std::move(options),
            platform::ChildRunLimits{std::chrono::steady_clock::now() + std::chrono::minutes(3)});
        const std::string arguments = ::testing::PrintToString(c.arguments);
        ASSERT_TRUE(result.exitedWith(c.status)) << arguments << ": " << result.error;
        EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
        // The listing must be exactly gallery.png after a success and empty after exit 2. After a
        // success, the private home made under TMPDIR must be gone; after a refusal, main returns
        // 2 before it creates a home. With at most one entry, the iterator's unspecified order
        // cannot upset the comparison.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, c.status == 0 ? std::vector<std::string>{"gallery.png"}
                                      : std::vector<std::string>{})
            << arguments;
        if (c.status == 0) {
            QImage image;
            ASSERT_TRUE(image.load(QString::fromStdString(output.string())));
            EXPECT_EQ(image.size(), QSize(1440, 900));
        }
    }
}

}  // namespace
}  // namespace morvanta

namespace morvanta {
namespace {

// Review-state switches: each accepted list must yield the listed state, section, sheet, extras
// and scroll flag, and each refused list must give a ScreenshotUsageError.
TEST(ScreenshotTest, ParsesAReviewStateAndASection) {
    // Fields after section default to empty, so the shorter initialisers below leave sheet, extras
    // and scrolledToEnd unset; step has no field, so the --step 4 case is checked only for its
    // state.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<MorvantaQAState> state;
        std::optional<AppSection> section;
        std::optional<std::string> sheet;
        std::vector<std::string> extras = {};
        bool scrolledToEnd = false;
    };
    // States use their raw hyphenated value; sections match by title ("Activity") or lower case
    // ("settings"); --with may repeat and keeps its order, library then deletion; --scroll end
    // sets scrolledToEnd.
    const std::vector<Case> accepted = {
        {{"--state", "proxy-wizard", "--language", "en", "--output", "a.png"}, MorvantaQAState::proxyWizard, {}, {}},
        {{"--state", "stopped", "--section", "settings", "--language", "ru", "--output", "a.png"},
         MorvantaQAState::stopped, AppSection::settings, {}},
        {{"--section", "Activity", "--state", "running", "--language", "ru", "--output", "a.png"},
         MorvantaQAState::running, AppSection::activity, {}},
        {{"--state", "stopped", "--sheet", "profile-settings", "--language", "zh-Hans", "--output", "a.png"},
         MorvantaQAState::stopped, {}, "profile-settings"},
        {{"--state", "empty", "--step", "4", "--language", "en", "--output", "a.png"}, MorvantaQAState::empty, {}, {}},
        {{"--state", "stopped", "--section", "settings", "--with", "library", "--with", "deletion", "--scroll", "end",
          "--language", "en", "--output", "a.png"},
         MorvantaQAState::stopped, AppSection::settings, {}, {"library", "deletion"}, true},
    };
    for (const Case& c : accepted) {
        const auto parsed = parseScreenshotArguments(c.arguments);
        ASSERT_TRUE(std::holds_alternative<ScreenshotRequest>(parsed)) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(std::get<ScreenshotRequest>(parsed).state, c.state);
        EXPECT_EQ(std::get<ScreenshotRequest>(parsed).section, c.section);
        EXPECT_EQ(std::get<ScreenshotRequest>(parsed).sheet, c.sheet);
        EXPECT_EQ(std::get<ScreenshotRequest>(parsed).extras, c.extras);
        EXPECT_EQ(std::get<ScreenshotRequest>(parsed).scrolledToEnd, c.scrolledToEnd);
    }
    // Refused cases: a state's camel-case name; --state with --screen; a section, step, sheet,
    // extra or scroll without a state; an unknown section, sheet or extra; steps outside 1 to 4; a
    // step combined with a section, sheet or extra; and any scroll value but end.
    const std::vector<std::vector<std::string>> refused = {
        {"--state", "proxyWizard", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--screen", "gallery", "--language", "en", "--output", "a.png"},
        {"--screen", "gallery", "--section", "settings", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--section", "nowhere", "--language", "en", "--output", "a.png"},
        {"--state", "empty", "--step", "5", "--language", "en", "--output", "a.png"},
        {"--state", "empty", "--step", "0", "--language", "en", "--output", "a.png"},
        {"--step", "1", "--language", "en", "--output", "a.png"},
        {"--state", "empty", "--section", "settings", "--step", "1", "--language", "en", "--output", "a.png"},
        {"--screen", "gallery", "--sheet", "profile-settings", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--sheet", "settings", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--step", "profile", "--sheet", "profile-settings", "--language", "en", "--output",
         "a.png"},
        {"--screen", "gallery", "--with", "library", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--with", "everything", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--step", "profile", "--with", "library", "--language", "en", "--output", "a.png"},
        {"--state", "stopped", "--scroll", "top", "--language", "en", "--output", "a.png"},
        {"--screen", "gallery", "--scroll", "end", "--language", "en", "--output", "a.png"},
    };
    for (const auto& arguments : refused) {
        EXPECT_TRUE(std::holds_alternative<ScreenshotUsageError>(parseScreenshotArguments(arguments)))
            << ::testing::PrintToString(arguments);
    }
}

// The Settings page at its end with the sample library and the deletion sheet over it, in
// every language; a QML warning fails the test.
TEST(ScreenshotTest, TheLibraryAndTheDeletionSheetCapture) {
    // Each language renders with its own private home under the shared directory while the PNGs
    // sit at its top, so no render reads another's preferences or base directory.
    testing::TempDirectory directory;
    for (const AppLanguage language : kAppLanguageAllCases) {
        SCOPED_TRACE(std::string(toRaw(language)));
        ScreenshotRequest request;
        request.language = language;
        request.output = directory.path() / (std::string(toRaw(language)) + ".png");
        request.state = MorvantaQAState::stopped;
        request.section = AppSection::settings;
        request.extras = {"library", "deletion"};
        request.scrolledToEnd = true;
        renderScreenshot(request, directory.path() / toRaw(language));
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(request.output.string())));
        EXPECT_EQ(image.size(), QSize(1440, 900));
    }
}

// Every review state composes and captures the whole window; a QML warning fails the test.
TEST(ScreenshotTest, EveryReviewStateCaptures) {
    // Each state gets a home named after its raw value, so nothing written while composing one
    // state carries over to the next.
    testing::TempDirectory directory;
    for (const MorvantaQAState state : kMorvantaQAStateAllCases) {
        SCOPED_TRACE(std::string(kMorvantaQAStateTable.toRaw(state)));
        const auto output = directory.path() / (std::string(kMorvantaQAStateTable.toRaw(state)) + ".png");
        ScreenshotRequest request;
        request.language = AppLanguage::english;
        request.output = output;
        request.state = state;
        renderScreenshot(request, directory.path() / kMorvantaQAStateTable.toRaw(state));
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(output.string())));
        EXPECT_EQ(image.size(), QSize(1440, 900));
    }
}

// The wizard's four steps each render in the whole window, the state's own draft kept.
TEST(ScreenshotTest, TheWizardRendersOnEachStep) {
    // Every step's image must differ from all earlier ones, six comparisons over four steps, which
    // shows the step choice reaches the window; no size is checked here.
    testing::TempDirectory directory;
    std::vector<QImage> images;
    for (const char* step : {"1", "2", "3", "4"}) {
        SCOPED_TRACE(step);
        ScreenshotRequest request;
        request.language = AppLanguage::russian;
        request.output = directory.path() / (std::string(step) + ".png");
        request.state = MorvantaQAState::proxyWizard;
        request.step = step;
        renderScreenshot(request, directory.path() / step);
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(request.output.string())));
        for (const QImage& earlier : images) {
            EXPECT_NE(image, earlier);
        }
        images.push_back(image);
    }
}

// The settings sheet opens over the review profile, editable when it is stopped and under
// the yellow message while it runs; a QML warning fails the test.
TEST(ScreenshotTest, TheSettingsSheetCapturesOverAReviewState) {
    testing::TempDirectory directory;
    for (const MorvantaQAState state : {MorvantaQAState::stopped, MorvantaQAState::running}) {
        const std::string name(kMorvantaQAStateTable.toRaw(state));
        SCOPED_TRACE(name);
        ScreenshotRequest request;
        request.language = AppLanguage::russian;
        request.output = directory.path() / (name + ".png");
        request.state = state;
        request.sheet = "profile-settings";
        renderScreenshot(request, directory.path() / name);
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(request.output.string())));
        EXPECT_EQ(image.size(), QSize(1440, 900));
    }
    // The empty state with the same sheet must make renderScreenshot throw std::runtime_error, the
    // error the header gives for a screen that cannot be built; its language stays english.
    ScreenshotRequest empty;
    empty.output = directory.path() / "empty.png";
    empty.state = MorvantaQAState::empty;
    empty.sheet = "profile-settings";
    EXPECT_THROW(renderScreenshot(empty, directory.path() / "empty"), std::runtime_error);
}

}  // namespace
}  // namespace morvanta
