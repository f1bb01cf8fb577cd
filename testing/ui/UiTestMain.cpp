// main() of every interface test executable (TEST_MAIN morvanta_testing_ui). CTest's test
// discovery runs the executable during the build, on machines without a display, so the
// platform is chosen before Qt reads anything: offscreen, or the display server a test's run
// of its own was given (testing/ui/RealDisplay.h).

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "testing/TempDirectory.h"
#include "testing/ui/QmlWarnings.h"
#include "testing/ui/RealDisplay.h"
#include "ui/InterfaceEngine.h"
#include "ui/QtLeakSuppressions.h"

// Qt's one-time allocations (the list lives with the interface, beside the other program
// that needs it).
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: the sanitizer's hook
    return morvanta::kQtLeakSuppressions;
}

int main(int argc, char** argv) {
    if (const char* display = std::getenv(morvanta::testing::kRealDisplayVariable)) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DISPLAY", display, 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::setenv("QT_SCALE_FACTOR", "1", 1);
    // No compiled QML lands in a cache folder.
    ::setenv("QML_DISABLE_DISK_CACHE", "1", 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Qt and fontconfig keep caches and settings under the home and XDG folders: private
    // ones here, removed at exit, so the real home is never touched.
    const morvanta::testing::TempDirectory home;
    for (const char* folder : {"config", "cache", "data", "runtime"}) {
        std::filesystem::create_directory(home.path() / folder);
    }
    ::chmod((home.path() / "runtime").c_str(), 0700);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        // A widget application, as the program is: the forms' file pickers and the tray's
        // menu are widgets.
        QApplication application(argc, argv);
        morvanta::InterfaceEngine::prepareProcess();
        morvanta::testing::failTestsOnQmlWarnings();
        result = RUN_ALL_TESTS();
    }
    return result;
}
