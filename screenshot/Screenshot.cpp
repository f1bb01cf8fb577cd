#include "screenshot/Screenshot.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "app/AppLanguageController.h"
#include "core/foundation/PreferencesStore.h"
#include "screenshot/FixedClock.h"
#include "screenshot/MenuBarScreens.h"
#include "ui/EventLoopSettling.h"
#include "ui/InterfaceEngine.h"
#include "ui/LanguageBridge.h"
#include "ui/MenuBarBridge.h"

namespace morvanta {

namespace {

constexpr int windowWidth = 1440;
constexpr int windowHeight = 900;

// The font files every screenshot uses, named so that no machine's font choice changes
// the picture: Noto Sans for Latin and Cyrillic, Noto Sans CJK for Chinese.
constexpr const char* fontFiles[] = {
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
};

QString screenSource(const std::string& screen) {
    if (screen == "gallery") {
        return QStringLiteral("import QtQuick\nimport Morvanta.Ui\n"
                              "ComponentGallery { width: %1; height: %2 }\n")
            .arg(windowWidth)
            .arg(windowHeight);
    }
    if (isMenuBarScreen(screen)) {
        return menuBarScreenSource(screen, windowWidth, windowHeight);
    }
    throw std::runtime_error("unknown screen: " + screen);
}

void useNamedFonts() {
    for (const char* file : fontFiles) {
        if (QFontDatabase::addApplicationFont(QString::fromUtf8(file)) == -1) {
            throw std::runtime_error(std::string("font file missing or unreadable: ") + file);
        }
    }
    QFont font(QStringLiteral("Noto Sans"));
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}

}  // namespace

const std::vector<std::string>& screenshotScreens() {
    static const std::vector<std::string> screens = {"gallery", "menubar", "menubar-empty"};
    return screens;
}

std::variant<ScreenshotRequest, ScreenshotUsageError> parseScreenshotArguments(
    const std::vector<std::string>& arguments) {
    ScreenshotRequest request;
    bool haveScreen = false;
    bool haveLanguage = false;
    bool haveOutput = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name != "--screen" && name != "--language" && name != "--output") {
            return ScreenshotUsageError{"unknown argument: " + name};
        }
        if (i + 1 == arguments.size()) {
            return ScreenshotUsageError{name + " needs a value"};
        }
        const std::string& value = arguments[++i];
        if (name == "--screen") {
            const auto& screens = screenshotScreens();
            if (std::find(screens.begin(), screens.end(), value) == screens.end()) {
                return ScreenshotUsageError{"unknown screen: " + value};
            }
            request.screen = value;
            haveScreen = true;
        } else if (name == "--language") {
            const auto language = appLanguageFromRaw(value);
            if (!language) {
                return ScreenshotUsageError{"unknown language: " + value +
                                            " (en, ru or zh-Hans)"};
            }
            request.language = *language;
            haveLanguage = true;
        } else {
            if (value.empty()) {
                return ScreenshotUsageError{"--output needs a file name"};
            }
            request.output = value;
            haveOutput = true;
        }
    }
    if (!haveScreen || !haveLanguage || !haveOutput) {
        return ScreenshotUsageError{
            "usage: morvanta-screenshot --screen gallery|menubar|menubar-empty --language en|ru|zh-Hans --output FILE.png"};
    }
    return request;
}

void prepareScreenshotProcess(const std::filesystem::path& privateHome) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    ::setenv("QML_DISABLE_DISK_CACHE", "1", 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (const char* folder : {"config", "cache", "data", "runtime"}) {
        std::filesystem::create_directories(privateHome / folder);
    }
    std::filesystem::permissions(privateHome / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", privateHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (privateHome / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (privateHome / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (privateHome / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (privateHome / "runtime").c_str(), 1);
}

void renderScreenshot(const ScreenshotRequest& request, const std::filesystem::path& privateHome) {
    useNamedFonts();
    // The clock later screens read their times from.
    const FixedClock clock;
    PreferencesStore preferences(privateHome / "config" / "preferences.json");
    const std::string language(toRaw(request.language));
    AppLanguageController controller(preferences, [language] {
        return std::vector<std::string>{language};
    });
    LanguageBridge bridge(controller);

    auto engine = std::make_unique<QQmlEngine>();
    InterfaceEngine::install(*engine, bridge, nullptr);
    std::unique_ptr<MenuBarBridge> menuBar;
    if (isMenuBarScreen(request.screen)) {
        menuBar = menuBarScreenBridge(request.screen, clock.now());
        engine->rootContext()->setContextProperty("screenMenuBar", menuBar.get());
    }
    QQuickWindow window;
    window.resize(windowWidth, windowHeight);
    window.setColor(Qt::black);

    QQmlComponent component(engine.get());
    component.setData(screenSource(request.screen).toUtf8(),
                      QUrl(QStringLiteral("qrc:/screenshot/Screen.qml")));
    std::unique_ptr<QObject> created(component.create());
    auto* item = qobject_cast<QQuickItem*>(created.get());
    if (item == nullptr) {
        throw std::runtime_error("the screen could not be built: " +
                                 component.errorString().toStdString());
    }
    item->setParentItem(window.contentItem());
    window.show();
    settleEventLoop();
    const QImage image = window.grabWindow();
    created.reset();
    if (image.isNull() || !image.save(QString::fromStdString(request.output.string()), "PNG")) {
        throw std::runtime_error("could not write " + request.output.string());
    }
}

}  // namespace morvanta
