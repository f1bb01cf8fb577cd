#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/PrivateTemporaryDirectory.h"
#include "screenshot/Screenshot.h"
#include "ui/QtLeakSuppressions.h"

// In a sanitized build, Qt's one-time allocations are no leak of ours.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: the sanitizer's hook
    return morvanta::kQtLeakSuppressions;
}

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = morvanta::parseScreenshotArguments(arguments);
    if (const auto* error = std::get_if<morvanta::ScreenshotUsageError>(&parsed)) {
        std::fprintf(stderr, "morvanta-screenshot: %s\n", error->message.c_str());
        return 2;
    }
    try {
        const morvanta::platform::PrivateTemporaryDirectory home(
            std::filesystem::temp_directory_path(), "morvanta-screenshot");
        morvanta::prepareScreenshotProcess(home.path());
        // Qt reads no switches of its own here: the tool takes only its own.
        int qtArgc = 1;
        QGuiApplication application(qtArgc, argv);
        morvanta::renderScreenshot(std::get<morvanta::ScreenshotRequest>(parsed), home.path());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvanta-screenshot: %s\n", error.what());
        return 1;
    }
    return 0;
}
