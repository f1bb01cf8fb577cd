/*
 * Drives the screenshot tool. Arguments are parsed and validated into a ScreenshotRequest; the
 * process is pointed at offscreen Qt, UTC and a private home; then one picture is rendered and
 * saved as PNG. A request names either a standalone screen (gallery or menu bar) or a review
 * state. A state builds the whole app through AppModel::qa with inert desktop services and a fixed
 * clock, waits for its first load, then applies the section, wizard step, sheet or additions.
 * Every picture comes from one QML root placed in a fixed-size window, settled, optionally
 * scrolled to the end, and grabbed.
 */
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
#include <string_view>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <QElapsedTimer>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/AppLanguageController.h"
#include "app/AppModel.h"
#include "app/Executors.h"
#include "app/UuidSource.h"
#include "app/review/QAComposition.h"
#include "core/foundation/PreferencesStore.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/supervision/JournalTime.h"
#include "core/supervision/ProfileActivityJournal.h"
#include "core/proxy/VLESSConnectionRepository.h"
#include "screenshot/FixedClock.h"
#include "screenshot/MenuBarScreens.h"
#include "ui/AppModelFacade.h"
#include "ui/EventLoopSettling.h"
#include "ui/InterfaceEngine.h"
#include "ui/LanguageBridge.h"
#include "ui/MenuBarBridge.h"
#include "ui/QtDesktopServices.h"
#include "ui/QtMainExecutor.h"

namespace morvanta {

namespace {

// One size serves the window and every QML root, so each root fills the window exactly.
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

// A varied history for the Activity page of a review state: every kind, runs with and
// without an identifier, and one line the reader cannot use.
void writeReviewActivity(const std::filesystem::path& base, std::chrono::system_clock::time_point now) {
    // Prepares the QA profile's directories, writes its launch and recovery journals into logs,
    // then appends two activity entries. Times count back from `now`; for example,
    // launch_requested at 180 is three hours earlier. The "{not json" line is the entry the reader
    // cannot use.
    const Uuid profileID = review::kQAProfileID;
    const ProfilePaths paths(profileID, base);
    ProfilePreparer(base).prepare(paths);
    const auto seconds = [now](int minutesAgo) {
        return JournalTime::secondsSince1970(now - std::chrono::minutes(minutesAgo));
    };
    const auto writeJournal = [&paths](const std::string& name, const std::vector<std::string>& lines) {
        const std::filesystem::path file = paths.logs / name;
        std::ofstream out(file);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        // The stream is closed before the mode changes, so the file is complete. Its mode is then
        // replaced by owner read and write only.
        out.close();
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    const std::string run = review::kQARunID.upperString();
    const std::string profile = profileID.upperString();
    // The four fixed fields are written after `extra`, so they overwrite any same-named key in it.
    // For example, managed_group_stopped ends up with exitCode plus event, profileID, runID and
    // timestamp, dumped as one line.
    const auto launchLine = [&](const char* event, int minutesAgo, nlohmann::json extra = nlohmann::json::object()) {
        extra["event"] = event;
        extra["profileID"] = profile;
        extra["runID"] = run;
        extra["timestamp"] = seconds(minutesAgo);
        return extra.dump();
    };
    writeJournal(ProfilePaths::launchJournalFileName(review::kQARunID),
                 {launchLine("launch_requested", 180), launchLine("launched", 179),
                  launchLine("stop_requested", 62), launchLine("managed_group_stopped", 61, {{"exitCode", 0}}),
                  launchLine("launch_failed", 30), "{not json"});
    writeJournal(ProfilePaths::recoveryJournalFileName(review::kQARunID),
                 {nlohmann::json{{"event", "stale_lease_recovered"},
                                 {"profileID", profile},
                                 {"recoveredAt", seconds(45)},
                                 {"runID", run}}
                      .dump()});
    const ProfileActivityJournal journal;
    journal.append({Uuid::random(), profileID, ProfileActivityKind::proxyConnectionAvailable,
                    now - std::chrono::minutes(20), "Frankfurt", ""},
                   paths);
    journal.append({Uuid::random(), profileID, ProfileActivityKind::proxyUnavailableWhileRunning,
                    now - std::chrono::minutes(5), "Frankfurt", ""},
                   paths);
}

// "1" to "4": the whole window with the new-profile wizard open on that step.
std::optional<std::int64_t> wizardStep(const std::string& step) {
    // Only a single character from '1' to '4' counts as a step, so "10", "0" and "" give nullopt.
    // The number is the digit minus '0', so "3" becomes 3.
    if (step.size() == 1 && step[0] >= '1' && step[0] <= '4') {
        return step[0] - '0';
    }
    return std::nullopt;
}

// A wizard form alone on the window's background, over the facade's open wizard draft.
QString stepSource(const std::string& step) {
    // "profile" and "editor" pick their own views, and every other name, such as "isolation" or
    // "endpoint", falls to IsolationStep. The form item takes its first child's width and implicit
    // height, so the Flickable's contentHeight follows the form.
    const QString form = step == "profile"  ? QStringLiteral("ProfileStep { width: 680 }")
                         : step == "editor" ? QStringLiteral("ProxyConnectionEditorView { editor: "
                                                             "AppModel.newProxyConnectionEditor(null, \"\", AppModel.draft.id) }")
                                            : QStringLiteral("IsolationStep { width: 680 }");
    return QStringLiteral("import QtQuick\nimport Morvanta.Ui\nimport Morvanta.Bridge\n"
                          "Rectangle { width: %1; height: %2; color: AppPalette.background\n"
                          "  Flickable { anchors.fill: parent; anchors.margins: 32; contentHeight: form.height\n"
                          "    Item { id: form; width: children[0].width; height: children[0].implicitHeight; %3 } } }\n")
        .arg(windowWidth)
        .arg(windowHeight)
        .arg(form);
}

// Only the gallery and the menu-bar screens have sources here; parseScreenshotArguments already
// limits --screen to these names.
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

// The desktop as the review composition sees it: nothing leaves the tool.
class InertPasteboard final : public Pasteboard {
public:
    void clearContents() override {}
    // Reporting success lets callers carry on as if text had been copied, although nothing is
    // stored.
    bool setString(const std::string&) override { return true; }
};
class InertFileRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path&) override {}
};
class InertSpawner final : public DetachedSpawner {
public:
    void spawn(const std::filesystem::path&, const std::vector<std::string>&, const Environment&) override {}
};
class ActiveApplication final : public ApplicationActivity {
public:
    bool isActive() const override { return true; }
};

// A value matches a section's raw name either exactly or written wholly in lower case. For a raw
// name such as "Activity", both "Activity" and "activity" match, but "ACTIVITY" does not.
std::optional<AppSection> sectionFromArgument(const std::string& value) {
    for (const AppSection section : kAppSectionAllCases) {
        std::string lower(toRaw(section));
        for (char& character : lower) {
            // The cast to unsigned char keeps std::tolower defined for bytes above 127.
            character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        }
        if (value == toRaw(section) || value == lower) {
            return section;
        }
    }
    return std::nullopt;
}

bool isLoading(const InstallationViewState& state) {
    return state.kind() == InstallationViewState::Case::loading;
}

// The first catalog load has published both of its steps.
bool firstLoadEnded(const AppModel& model) {
    // The catalog must have moved past idle and loading, and none of the four installation states
    // may still be loading.
    const auto catalog = model.catalogState().kind();
    return catalog != CatalogViewState::Case::idle && catalog != CatalogViewState::Case::loading &&
           !isLoading(model.installationState()) && !isLoading(model.claudeInstallationState()) &&
           !isLoading(model.zcodeInstallationState()) && !isLoading(model.chromeInstallationState());
}

void useNamedFonts() {
    for (const char* file : fontFiles) {
        // Qt returns -1 when a font cannot be added. The tool throws instead of falling back, so
        // the picture never depends on the fonts a machine has installed.
        if (QFontDatabase::addApplicationFont(QString::fromUtf8(file)) == -1) {
            throw std::runtime_error(std::string("font file missing or unreadable: ") + file);
        }
    }
    QFont font(QStringLiteral("Noto Sans"));
    // Noto Sans comes first for Latin and Cyrillic, with the CJK family after it for Chinese. A
    // pixel size keeps text the same size whatever the screen's DPI.
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}

// A linear search over the --with values. A value repeated on the command line is stored twice and
// still matches.
bool wants(const ScreenshotRequest& request, std::string_view extra) {
    return std::find(request.extras.begin(), request.extras.end(), extra) != request.extras.end();
}

// The library the "library" addition shows: saved before the first load reads it, with
// the result each one's last test would have left.
struct SampleConnection {
    const char* id;
    const char* name;
    const char* link;
    std::optional<std::string> result;
};
// The ids are fixed, so showSampleResults finds the same entries that saveSampleConnections
// stored. Singapore has no result and so keeps no test outcome.
const SampleConnection kSampleConnections[] = {
    {"6F1D2A40-0000-4000-8000-000000000001", "Frankfurt",
     "vless://b831381d-6324-4d53-ad4f-8cda48b30811@fra.example.com:443?type=tcp&security=reality"
     "&sni=www.example.org&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome",
     "Available"},
    {"6F1D2A40-0000-4000-8000-000000000002", "Amsterdam",
     "vless://b831381d-6324-4d53-ad4f-8cda48b30811@ams.example.net:443?type=grpc&security=tls"
     "&sni=grpc.example.net&serviceName=tunnel",
     "Unavailable"},
    {"6F1D2A40-0000-4000-8000-000000000003", "Singapore",
     "vless://b831381d-6324-4d53-ad4f-8cda48b30811@sin.example.com:443?type=tcp&security=reality"
     "&sni=www.example.org&flow=xtls-rprx-vision&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome",
     std::nullopt},
};

void saveSampleConnections(const std::filesystem::path& base) {
    // These connections are saved into the base directory before AppModel::qa is built over it, so
    // the model's first load reads them.
    VLESSConnectionRepository library(base);
    for (const SampleConnection& connection : kSampleConnections) {
        library.create(*Uuid::parse(connection.id), connection.name, connection.link);
    }
}

void showSampleResults(AppModel& model) {
    for (const SampleConnection& connection : kSampleConnections) {
        if (connection.result) {
            // Only entries that have a result get one set; the rest are left as they are.
            model.configureQAProxyConnectionTestResult(*Uuid::parse(connection.id), *connection.result);
        }
    }
}

// Every scrolling view at its end (a ScrollView's content is a Flickable).
void scrollToEnd(QQuickItem* root) {
    // Walks the whole item tree depth-first using an explicit stack. A visible Flickable gets
    // contentY equal to contentHeight minus its height; for example, 1500 of content in 600 of
    // view scrolls to 900. Content that fits (end <= 0) is left alone. The children of a hidden
    // Flickable are still visited.
    std::vector<QQuickItem*> pending{root};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item->inherits("QQuickFlickable") && item->isVisible()) {
            const qreal end = item->property("contentHeight").toReal() - item->height();
            if (end > 0) {
                item->setProperty("contentY", end);
            }
        }
        for (QQuickItem* child : item->childItems()) {
            pending.push_back(child);
        }
    }
}

}  // namespace

const std::vector<std::string>& screenshotScreens() {
    // These are also the only values --screen accepts.
    static const std::vector<std::string> screens = {"gallery", "menubar", "menubar-empty"};
    return screens;
}

// Each flag takes the next argument as its value. A repeated flag overwrites the earlier value,
// except --with, which appends. Values are checked one by one, and the combination is checked once
// every argument has been read.
std::variant<ScreenshotRequest, ScreenshotUsageError> parseScreenshotArguments(
    const std::vector<std::string>& arguments) {
    ScreenshotRequest request;
    bool haveScreen = false;
    bool haveLanguage = false;
    bool haveOutput = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name != "--screen" && name != "--state" && name != "--section" && name != "--step" && name != "--sheet" &&
            name != "--with" && name != "--scroll" && name != "--language" && name != "--output") {
            return ScreenshotUsageError{"unknown argument: " + name};
        }
        // A flag given as the last argument has no value, so parsing stops here with an error.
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
        } else if (name == "--state") {
            request.state = morvantaQAStateFromRaw(value);
            if (!request.state) {
                return ScreenshotUsageError{"unknown state: " + value};
            }
        } else if (name == "--section") {
            request.section = sectionFromArgument(value);
            if (!request.section) {
                return ScreenshotUsageError{"unknown section: " + value};
            }
        } else if (name == "--step") {
            if (value != "profile" && value != "isolation" && value != "endpoint" && value != "editor" &&
                !wizardStep(value)) {
                return ScreenshotUsageError{"unknown step: " + value +
                                            " (1 to 4, profile, isolation, endpoint or editor)"};
            }
            request.step = value;
        } else if (name == "--sheet") {
            if (value != "profile-settings") {
                return ScreenshotUsageError{"unknown sheet: " + value + " (profile-settings)"};
            }
            request.sheet = value;
        } else if (name == "--with") {
            if (value != "library" && value != "deletion") {
                return ScreenshotUsageError{"unknown addition: " + value + " (library or deletion)"};
            }
            request.extras.push_back(value);
        } else if (name == "--scroll") {
            if (value != "end") {
                return ScreenshotUsageError{"unknown scroll position: " + value + " (end)"};
            }
            request.scrolledToEnd = true;
        } else if (name == "--language") {
            const auto language = appLanguageFromRaw(value);
            if (!language) {
                return ScreenshotUsageError{"unknown language: " + value +
                                            " (en, ru or zh-Hans)"};
            }
            request.language = *language;
            haveLanguage = true;
        } else {
            // Only --output is left at this point, because the name check above admits nothing
            // else.
            if (value.empty()) {
                return ScreenshotUsageError{"--output needs a file name"};
            }
            request.output = value;
            haveOutput = true;
        }
    }
    // Exactly one of --screen and --state is required: the equality fails both when neither is
    // given and when both are. --section, --step, --sheet, --with and --scroll all need a state;
    // --step excludes --section, --sheet excludes --step, and --with and --scroll exclude --step.
    // --language and --output are always required. For example, "--state S --section X --step 1"
    // is rejected.
    if (haveScreen == request.state.has_value() || (request.section && !request.state) ||
        (request.step && (!request.state || request.section)) || (request.sheet && (!request.state || request.step)) ||
        ((!request.extras.empty() || request.scrolledToEnd) && (!request.state || request.step)) || !haveLanguage ||
        !haveOutput) {
        return ScreenshotUsageError{
            "usage: morvanta-screenshot (--screen gallery|menubar|menubar-empty | --state STATE [--section SECTION | --step STEP | "
            "--sheet profile-settings] [--with library|deletion]... [--scroll end]) --language en|ru|zh-Hans --output FILE.png"};
    }
    return request;
}

// The Qt settings here are read when the Qt application is created, so this must run before it.
// tzset applies TZ to the C time functions. The home, config, cache, data and runtime paths all
// move under privateHome, so nothing reads the user's own directories.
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
    // The runtime folder's mode is replaced by owner-only access (0700), whatever
    // create_directories gave it.
    std::filesystem::permissions(privateHome / "runtime", std::filesystem::perms::owner_all);
    ::setenv("HOME", privateHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (privateHome / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (privateHome / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (privateHome / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (privateHome / "runtime").c_str(), 1);
}

// Loads the fonts, sets up language, and for a state builds and loads the model before any QML
// exists. The engine, the optional menu-bar bridge and the window follow, then the root item,
// which is settled and grabbed.
void renderScreenshot(const ScreenshotRequest& request, const std::filesystem::path& privateHome) {
    useNamedFonts();
    // The clock the review model and later screens read their times from.
    const auto clock = std::make_shared<FixedClock>();
    PreferencesStore preferences(privateHome / "config" / "preferences.json");
    const std::string language(toRaw(request.language));
    // The controller is given a language list holding only the requested language.
    AppLanguageController controller(preferences, [language] {
        return std::vector<std::string>{language};
    });
    LanguageBridge bridge(controller);

    // The review composition, when a state is asked for: a fresh base directory and the
    // tool's own preferences store, never the user's.
    std::shared_ptr<QtMainExecutor> main;
    std::shared_ptr<ThreadBackgroundExecutor> background;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppModelFacade> facade;
    if (request.state) {
        main = std::make_shared<QtMainExecutor>();
        background = std::make_shared<ThreadBackgroundExecutor>();
        const std::filesystem::path base = privateHome / "data" / "Morvanta";
        std::filesystem::create_directories(base);
        // The base directory gets owner-only access before anything is written into it.
        std::filesystem::permissions(base, std::filesystem::perms::owner_all);
        const auto spawner = std::make_shared<InertSpawner>();
        AppModelEnvironment environment{
            .main = main,
            .background = background,
            .clock = clock,
            .uuids = std::make_shared<RandomUuidSource>(),
            .pasteboard = std::make_shared<InertPasteboard>(),
            .fileRevealer = std::make_shared<InertFileRevealer>(),
            .activity = std::make_shared<ActiveApplication>(),
            .spawner = spawner,
            .preferences = std::make_shared<PreferencesStore>(privateHome / "config" / "review-preferences.json"),
            .updateControllers = std::make_shared<review::QAUpdateControllerFactory>(
                *request.state, AppUpdateControllerEnvironment{main, background, clock, spawner, {}})};
        // The activity history is written only for the activity section, and before AppModel::qa
        // reads the base directory.
        if (request.section == AppSection::activity) {
            writeReviewActivity(base, clock->now());
        }
        if (wants(request, "library")) {
            saveSampleConnections(base);
        }
        model = AppModel::qa(*request.state, base, std::move(environment));
        if (request.section) {
            model->section.set(*request.section);
        }
        facade = std::make_unique<AppModelFacade>(*model, main, background);
        facade->startLoad();
        // A numeric step reuses the draft the state already has, or begins a new one, and then
        // moves it to that step.
        if (const auto step = request.step ? wizardStep(*request.step) : std::nullopt) {
            // The state's own draft when it has one (proxy-wizard), else a fresh one.
            if (!model->draft()) {
                facade->beginProfileCreation();
            }
            facade->setDraftValue(QStringLiteral("draft"), QStringLiteral("step"), QVariant::fromValue(*step));
        } else if (request.step) {
            facade->beginProfileCreation();
            // Named steps always start a fresh draft. "isolation" and "editor" take the vless
            // route; "profile" and "endpoint" take the proxy route. One environment variable and
            // one launch argument are added, so those lists show a row.
            const bool vless = *request.step == "isolation" || *request.step == "editor";
            facade->setDraftValue(QStringLiteral("draft"), QStringLiteral("networkRoute"),
                                  vless ? QStringLiteral("vless") : QStringLiteral("proxy"));
            facade->setDraftValue(QStringLiteral("draft"), QStringLiteral("proxyHost"), QStringLiteral("proxy.local"));
            facade->addDraftEnvironmentVariable(QStringLiteral("draft"));
            facade->addDraftLaunchArgument(QStringLiteral("draft"));
        }
        // The loop settles the event loop, so main-executor work runs, and polls every 5 ms. After
        // 30 seconds it throws rather than wait forever.
        QElapsedTimer waited;
        waited.start();
        while (!firstLoadEnded(*model)) {
            if (waited.elapsed() > 30'000) {
                throw std::runtime_error("the review state's first load did not end");
            }
            settleEventLoop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (request.sheet) {
            // The sheet opens on the first listed profile. The tool throws when there is none, or
            // when the facade refuses to open it.
            if (model->profiles().empty() ||
                !facade->beginProfileSettings(QString::fromStdString(model->profiles().front().id.upperString()))) {
                throw std::runtime_error("the review state lists no profile to open the settings of");
            }
        }
        // Results are set only after the first load has ended, unlike the library files, which had
        // to exist before the model was built.
        if (wants(request, "library")) {
            showSampleResults(*model);
        }
        if (wants(request, "deletion")) {
            // The deletion dialog opens for the QA profile, with data deletion ticked and the
            // confirmation text filled in.
            facade->beginProfileDeletion(QString::fromStdString(review::qaProfile().id.upperString()));
            facade->setDeletionDeletesData(true);
            facade->setDeletionConfirmation(QStringLiteral("Wo"));
        }
        // One more settle lets these changes pass through the facade before any QML reads them.
        settleEventLoop();
    }

    auto engine = std::make_unique<QQmlEngine>();
    // facade.get() is null when no state was requested.
    InterfaceEngine::install(*engine, bridge, facade.get());
    std::unique_ptr<MenuBarBridge> menuBar;
    if (isMenuBarScreen(request.screen)) {
        menuBar = menuBarScreenBridge(request.screen, clock->now());
        // The bridge is registered as a context property before the component is created, so the
        // QML finds "screenMenuBar" when it binds.
        engine->rootContext()->setContextProperty("screenMenuBar", menuBar.get());
    }
    QQuickWindow window;
    window.resize(windowWidth, windowHeight);
    window.setColor(Qt::black);

    QQmlComponent component(engine.get());
    // A named wizard step uses stepSource, any other state uses the full root view (numeric steps
    // included), and a state-less request uses its screen's source.
    const QString source =
        request.step && !wizardStep(*request.step) ? stepSource(*request.step)
        : request.state ? QStringLiteral("import QtQuick\nimport Morvanta.Ui\n"
                                       "MorvantaRootView { width: %1; height: %2 }\n")
                            .arg(windowWidth)
                            .arg(windowHeight)
                      : screenSource(request.screen);
    component.setData(source.toUtf8(),
                      QUrl(QStringLiteral("qrc:/screenshot/Screen.qml")));
    // The created root is owned here, so it can be destroyed before the engine.
    std::unique_ptr<QObject> created(component.create());
    auto* item = qobject_cast<QQuickItem*>(created.get());
    if (item == nullptr) {
        throw std::runtime_error("the screen could not be built: " +
                                 component.errorString().toStdString());
    }
    // Parenting the root to the window's content item is what makes it render in this window.
    item->setParentItem(window.contentItem());
    window.show();
    settleEventLoop();
    if (request.scrolledToEnd) {
        scrollToEnd(window.contentItem());
        settleEventLoop();
    }
    // The window is grabbed only after settling, and after scrolling when that was asked for.
    const QImage image = window.grabWindow();
    // The created root goes first, then the engine that built it. A null image or a failed save
    // then throws.
    created.reset();
    engine.reset();
    if (image.isNull() || !image.save(QString::fromStdString(request.output.string()), "PNG")) {
        throw std::runtime_error("could not write " + request.output.string());
    }
}

}  // namespace morvanta
