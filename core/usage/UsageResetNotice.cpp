/*
 * Builds the text of a limit-reset notice from a profile name and its windows. Each window becomes
 * a phrase giving its length in its largest whole unit and the percent left; phrases are
 * deduplicated, sorted and joined after the profile name. The constructor stores the English
 * message once, while localizedMessage rebuilds the phrases through AppLocalization patterns, or
 * renders a finished message when there is no profile.
 */
#include "core/usage/UsageResetNotice.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/foundation/AppLocalization.h"

namespace morvanta {
namespace {

// Days are tried before hours, so a length divisible by both, such as 1440 minutes, reads as 1 day
// rather than 24 hours.
constexpr std::int64_t kMinutesPerDay = 1440;
constexpr std::int64_t kMinutesPerHour = 60;

constexpr std::string_view kProfilePattern = "Profile “{0}”. {1}";
constexpr std::string_view kUnsizedWindow = "Usage window: {0}% remaining";
constexpr std::string_view kSizedWindow = "{0} window: {1}% remaining";

// A window's length as a count of its largest whole unit (0 minutes counts as 0 days).
struct WindowLength {
    std::int64_t count;
    AppLocalization::CountKind kind;
};

// Example: 10080 gives 7 days; 120 is not a multiple of 1440 but is of 60, so 2 hours; 90 stays 90
// minutes.
WindowLength lengthOf(std::int64_t minutes) {
    if (minutes % kMinutesPerDay == 0) {
        return {minutes / kMinutesPerDay, AppLocalization::CountKind::days};
    }
    if (minutes % kMinutesPerHour == 0) {
        return {minutes / kMinutesPerHour, AppLocalization::CountKind::hours};
    }
    return {minutes, AppLocalization::CountKind::minutes};
}

std::string englishWindowText(const CodexUsageResetWindow& window) {
    const std::string remaining = std::to_string(window.remainingPercent) + "% remaining";
    if (!window.durationMinutes) {
        return "Usage window: " + remaining;
    }
    const WindowLength length = lengthOf(*window.durationMinutes);
    const char* unit = length.kind == AppLocalization::CountKind::days    ? "-day"
                       : length.kind == AppLocalization::CountKind::hours ? "-hour"
                                                                          : "-minute";
    return std::to_string(length.count) + unit + " window: " + remaining;
}

std::string localizedWindowText(const CodexUsageResetWindow& window, AppLanguage language) {
    const std::string remaining = std::to_string(window.remainingPercent);
    if (!window.durationMinutes) {
        return AppLocalization::format(kUnsizedWindow, {remaining}, language);
    }
    const WindowLength length = lengthOf(*window.durationMinutes);
    return AppLocalization::format(
        kSizedWindow, {AppLocalization::count(length.count, length.kind, language), remaining},
        language);
}

// Each text once, in plain byte order, joined by "; ".
std::string joinedDistinct(std::vector<std::string> texts) {
    // Byte order sorts by the leading digits, not by length: "5-hour" precedes "7-day". Sorting
    // makes equal texts neighbours, so unique leaves one phrase for two identical windows.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += text;
    }
    return joined;
}

}  // namespace

UsageResetNotice::UsageResetNotice(std::string name, std::vector<CodexUsageResetWindow> resetWindows)
    : id(Uuid::random()),
      title("Codex limits reset"),
      profileName(std::move(name)),
      windows(std::move(resetWindows)) {
    std::vector<std::string> texts;
    texts.reserve(windows.size());
    for (const CodexUsageResetWindow& window : windows) {
        texts.push_back(englishWindowText(window));
    }
    // With no windows the joined part is empty, leaving a trailing space after "Profile “…”.".
    message = "Profile “" + *profileName + "”. " + joinedDistinct(std::move(texts));
}

UsageResetNotice UsageResetNotice::test() {
    // The id is still random; clearing profileName is what sends localizedMessage to its render
    // path.
    UsageResetNotice notice({}, {});
    notice.title = "Test: limit reset alert";
    notice.message = "This is a test. No limits were reset.";
    notice.profileName.reset();
    return notice;
}

std::string UsageResetNotice::localizedMessage(AppLanguage language) const {
    // A notice without a profile carries a finished text, so it is rendered whole instead of
    // rebuilt from windows.
    if (!profileName) {
        return AppLocalization::render(message, language);
    }
    std::vector<std::string> texts;
    texts.reserve(windows.size());
    for (const CodexUsageResetWindow& window : windows) {
        texts.push_back(localizedWindowText(window, language));
    }
    return AppLocalization::format(kProfilePattern, {*profileName, joinedDistinct(std::move(texts))},
                                   language);
}

}  // namespace morvanta
