#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/AppViewStates.h"
#include "app/review/MorvantaQAState.h"
#include "core/foundation/AppLanguage.h"

namespace morvanta {

// What to render, in one language, to one PNG file: a screen by name, or the whole main
// window over the review composition in one state (optionally on another section).
struct ScreenshotRequest {
    std::string screen;
    AppLanguage language = AppLanguage::english;
    std::filesystem::path output;
    std::optional<MorvantaQAState> state;
    std::optional<AppSection> section;
    // With a state: the whole window with the new-profile wizard on step "1" to "4" (the
    // state's draft, else a fresh one), or one of its forms alone over a fresh wizard draft
    // ("profile", "isolation" on the VLESS route, "endpoint", "editor").
    std::optional<std::string> step;
    // With a state: a sheet opened over the window ("profile-settings", on the review
    // profile).
    std::optional<std::string> sheet;
    // With a state: a library of three saved connections, one tested "Available", one
    // "Unavailable" and one not tested ("library"); the deletion sheet open for the state's
    // profile, its data switch on ("deletion").
    std::vector<std::string> extras;
    // With a state: every scrolling page shown at its end ("--scroll end").
    bool scrolledToEnd = false;

    bool operator==(const ScreenshotRequest&) const = default;
};

struct ScreenshotUsageError {
    std::string message;
};

// The screens the tool knows; "gallery" shows every shared component.
[[nodiscard]] const std::vector<std::string>& screenshotScreens();

// --screen NAME, or --state STATE [--section SECTION | --step STEP | --sheet SHEET]
// [--with library|deletion]... [--scroll end] (a review state's raw value; a section's title or
// its lower-case form), then --language en|ru|zh-Hans --output FILE.png; nothing else is
// accepted. `arguments` excludes the program path.
[[nodiscard]] std::variant<ScreenshotRequest, ScreenshotUsageError> parseScreenshotArguments(
    const std::vector<std::string>& arguments);

// Before the QGuiApplication exists: the offscreen platform, the software backend, scale 1,
// TZ=UTC, no QML disk cache, and HOME and the XDG folders pointed into `privateHome`, so
// preferences and caches are the tool's own.
void prepareScreenshotProcess(const std::filesystem::path& privateHome);

// Renders the request at 1440x900 with the named font files, a fixed clock, the request's
// language as the only preferred language and a preferences store of its own in
// `privateHome`, once the event loop has no ready work. A review state is composed
// (AppModel::qa) on a base directory in `privateHome`, with the desktop's seams inert, and
// captured after its first catalog load; on the Activity section the review profile's
// journals first get a varied history. Throws std::runtime_error when the screen cannot
// be built, the load does not end or the file cannot be written.
void renderScreenshot(const ScreenshotRequest& request, const std::filesystem::path& privateHome);

}  // namespace morvanta
