#include "shell/ApplicationComposition.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/PreferenceKeys.h"
#include "app/StandardPreferences.h"
#include "testing/TempDirectory.h"
#include "testing/app/DesktopDoubles.h"
#include "testing/app/UnexpectedServices.h"

namespace morvanta {
namespace {

constexpr char kLink[] =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
    "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
    "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// Runs the event loop until `done` holds; the generous bound only ends a broken run.
template <typename Condition>
bool processEventsUntil(Condition done) {
    const QDeadlineTimer deadline(std::chrono::minutes(2));
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The window binds to the production model under a temporary base: the first load reads
// the empty catalog and inspects the default installations on background threads, and a
// connection a view adds lands in the real library and in the window's list.
TEST(ApplicationCompositionTest, TheWindowBindsToTheRealModel) {
    ::morvanta::testing::TempDirectory temp;
    // A custom base must exist already.
    const std::filesystem::path base = temp.path() / "Morvanta";
    std::filesystem::create_directory(base);
    std::filesystem::permissions(base, std::filesystem::perms::owner_all);
    const AppModelServices stubs = ::morvanta::testing::unexpectedServices(base);
    ApplicationCompositionSettings settings;
    settings.baseDirectory = base;
    settings.preferences = std::make_shared<PreferencesStore>(temp.path() / "preferences.json");
    settings.updateControllers = std::make_shared<::morvanta::testing::RecordingUpdateControllerFactory>();
    settings.factories.profileUIActions = [&] { return stubs.actions; };
    settings.factories.codexUpdateOpener = [&] { return stubs.codexUpdateOpener; };
    AppLanguageController language(*settings.preferences, [] { return std::vector<std::string>{"ru-RU"}; });

    std::shared_ptr<ThreadBackgroundExecutor> background;
    {
        ApplicationComposition composition(settings, language);
        background = composition.background();
        composition.engine().loadData(R"(
            import QtQuick
            import Morvanta.Bridge
            Window {
                property string shown: UiLanguage.code + ":" + AppModel.catalogState.kind + ":"
                    + AppModel.installationState.kind
                property int connections: AppModel.proxyConnections.count
                function addConnection(link) { AppModel.addProxyConnection("Office", link, null) }
            })");
        ASSERT_EQ(composition.engine().rootObjects().size(), 1);
        QObject* window = composition.engine().rootObjects().first();
        EXPECT_EQ(window->property("shown").toString(), "ru:idle:loading");

        composition.facade().startLoad();
        // Both steps of the load: the catalog, then the installations.
        EXPECT_TRUE(processEventsUntil([&] { return !window->property("shown").toString().endsWith("loading"); }));
        EXPECT_EQ(window->property("shown").toString(), "ru:loaded:unavailable");

        QMetaObject::invokeMethod(window, "addConnection", Q_ARG(QVariant, QString(kLink)));
        EXPECT_TRUE(processEventsUntil([&] { return window->property("connections").toInt() == 1; }));
        ASSERT_EQ(composition.model().proxyConnections().size(), 1U);
        EXPECT_EQ(composition.model().proxyConnections()[0].name, "Office");
    }
    // No job of the model outlives the test.
    EXPECT_TRUE(background->waitUntilIdle(std::chrono::minutes(1)));
}

// The one language controller of the process keeps its choice in the one preferences
// store, in the configuration folder of the (private) home.
TEST(ApplicationCompositionTest, TheSharedLanguageControllerUsesTheOneStore) {
    AppLanguageController& shared = AppLanguageController::shared();
    EXPECT_EQ(&shared, &AppLanguageController::shared());
    EXPECT_EQ(standardPreferences(), standardPreferences());

    shared.select("ru");
    EXPECT_EQ(shared.resolved(), AppLanguage::russian);
    const std::filesystem::path file = standardPreferences()->file();
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr);
    EXPECT_EQ(file, std::filesystem::path(configHome) / "Morvanta" / "preferences.json");
    // What another run reads.
    const PreferencesStore reread(file);
    EXPECT_EQ(reread.stringValue(PreferenceKeys::language), std::optional<std::string>("ru"));
}

}  // namespace
}  // namespace morvanta
