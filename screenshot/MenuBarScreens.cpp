/*
 * Builds the menu-bar screens: one QML source shared by both screens, and a MenuBarBridge whose
 * source lambdas return fixed sample rows, an optional reset notice and the given instant.
 * Refreshing and dismissing do nothing, so the bridge's answers stay the same every time it asks.
 * "menubar-empty" differs only by having no rows and no notice.
 */
#include "screenshot/MenuBarScreens.h"

#include <vector>

#include "ui/MenuBarBridge.h"

namespace morvanta {

namespace {

using namespace std::chrono_literals;

// Callers pass 1 to 7. Each one-digit n completes the last group to twelve hex digits, so 7 gives
// "...000000000007", and every row gets a distinct, fixed id.
Uuid sampleID(int n) {
    return *Uuid::parse("6f1c2e9a-0000-4000-8000-00000000000" + std::to_string(n));
}

std::vector<ProfileMenuUsage> sampleRows(std::chrono::system_clock::time_point now) {
    // Reset times are `now` plus an offset, cut to whole seconds. For example, resets(38min) is 38
    // minutes after the fixed instant.
    const auto resets = [now](std::chrono::seconds after) {
        return std::chrono::time_point_cast<std::chrono::seconds>(now + after);
    };
    // The live snapshot has two rows. The first has two windows; the second sits at 100 with no
    // second window. It was read 20 seconds before `now`.
    const CodexUsageSnapshot work(
        "account-work",
        {{"codex", std::nullopt, CodexUsageWindow::make(37, 300, resets(2h + 14min)),
          CodexUsageWindow::make(12, 10080, resets(4 * 24h))},
         {"gpt-5 high", std::nullopt, CodexUsageWindow::make(100, 90, resets(38min)), std::nullopt}},
        CodexThreadContextUsage::make(48'250, 272'000), now - 20s);
    // This snapshot carries the same account string as the live one. It has a single window with
    // no reset time and no context limit, was read 7 minutes ago, and is wrapped as stale below.
    const CodexUsageSnapshot research("account-work",
                                      {{"codex", std::nullopt, CodexUsageWindow::make(64, 1440, std::nullopt), std::nullopt}},
                                      CodexThreadContextUsage::make(1'200, std::nullopt), now - 7min);
    std::vector<ProfileMenuUsage> rows{
        {sampleID(1), "Client work", ProfileColorToken::blue, CodexProfileUsageAvailability::available(work)},
        // A running Chrome profile: listed, without usage.
        {sampleID(7), "Browsing", ProfileColorToken::pink,
         CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::routeUnverified),
         /*usageApplies=*/false},
        {sampleID(2), "Research", ProfileColorToken::violet, CodexProfileUsageAvailability::stale(research)},
        {sampleID(3), "Open source", ProfileColorToken::teal,
         CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::authenticationRequired)},
    };
    // Three spare rows bring the list to seven, more than the label shows at once.
    for (int n = 4; n <= 6; ++n) {
        rows.push_back({sampleID(n), "Spare " + std::to_string(n), ProfileColorToken::orange,
                        CodexProfileUsageAvailability::unavailable(CodexUsageUnavailableReason::connectionFailed)});
    }
    return rows;
}

}  // namespace

bool isMenuBarScreen(const std::string& screen) {
    return screen == "menubar" || screen == "menubar-empty";
}

// The screen name is ignored: both menu-bar screens share this QML, and their difference lies only
// in the bridge's data.
QString menuBarScreenSource(const std::string&, int width, int height) {
    return QStringLiteral(
               "import QtQuick\nimport Morvanta.Ui\n"
               "Rectangle { width: %1; height: %2; color: AppPalette.background\n"
               "  Rectangle { id: bar; width: parent.width; height: 28; color: \"#101010\"\n"
               "    MorvantaMenuBarLabel { anchors.right: parent.right; anchors.rightMargin: 24;\n"
               "      anchors.verticalCenter: parent.verticalCenter; menuBar: screenMenuBar } }\n"
               "  MorvantaMenuBarView { anchors.top: bar.bottom; anchors.topMargin: 6; anchors.right: parent.right;\n"
               "    anchors.rightMargin: 24; menuBar: screenMenuBar }\n"
               "}\n")
        .arg(width)
        .arg(height);
}

std::unique_ptr<MenuBarBridge> menuBarScreenBridge(const std::string& screen, std::chrono::system_clock::time_point now) {
    const bool empty = screen == "menubar-empty";
    std::vector<ProfileMenuUsage> rows = empty ? std::vector<ProfileMenuUsage>() : sampleRows(now);
    std::optional<UsageResetNotice> notice;
    // Only the populated screen gets a notice; the empty screen keeps it unset.
    if (!empty) {
        notice = UsageResetNotice("Client work", {});
    }
    // Each lambda captures its own copy of rows, notice or now, so the bridge can call it any
    // number of times after this function returns.
    return std::make_unique<MenuBarBridge>(MenuBarSource{
        .profiles = [rows] { return rows; },
        .notice = [notice] { return notice; },
        .storedNameMode = [] { return std::optional<std::string>("twoCharacters"); },
        .refreshUsage = [] {},
        .dismissNotice = [] {},
        .now = [now] { return now; }});
}

}  // namespace morvanta
