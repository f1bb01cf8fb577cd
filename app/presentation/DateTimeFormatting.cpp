/*
 * Formats times for display with ICU. The interface language picks the locale's language, and a
 * region is borrowed from the POSIX locale variables only when that variable names the same
 * language. Absolute times go through DateFormat, with the app's date and time styles mapped onto
 * ICU styles. Relative times go through RelativeDateTimeFormatter, choosing the largest fitting
 * unit. A formatter that cannot be created, or an ICU error, yields an empty string.
 */
#include "app/presentation/DateTimeFormatting.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

namespace morvanta {

namespace {

// numeric maps to ICU short, abbreviated to medium, full to long and complete to full. The return
// after the switch covers values outside the enum.
icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
    case DateStyle::omitted: return icu::DateFormat::kNone;
    case DateStyle::numeric: return icu::DateFormat::kShort;
    case DateStyle::abbreviated: return icu::DateFormat::kMedium;
    case DateStyle::full: return icu::DateFormat::kLong;
    case DateStyle::complete: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

icu::DateFormat::EStyle icuStyle(TimeStyle style) {
    switch (style) {
    case TimeStyle::omitted: return icu::DateFormat::kNone;
    case TimeStyle::shortened: return icu::DateFormat::kShort;
    case TimeStyle::standard: return icu::DateFormat::kMedium;
    case TimeStyle::complete: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// "en_GB.UTF-8@euro" -> language "en", region "GB"; none for C, POSIX or an empty value.
struct PosixLocale {
    std::string language;
    std::string region;
};

// "en_GB.UTF-8@euro" is cut at the first '.' or '@' to "en_GB", then split at the first '_' or '-'
// into "en" and "GB". A bare "de" gives an empty region.
std::optional<PosixLocale> parsePosixLocale(std::string value) {
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") {
        return std::nullopt;
    }
    const auto separator = value.find_first_of("_-");
    if (separator == std::string::npos) {
        return PosixLocale{value, {}};
    }
    return PosixLocale{value.substr(0, separator), value.substr(separator + 1)};
}

std::optional<std::string> timeLocaleVariable(const EnvironmentLookup& environment) {
    // POSIX precedence: LC_ALL wins over LC_TIME, which wins over LANG. An empty value is skipped,
    // so an empty LC_ALL falls through to the next variable.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (auto value = environment(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// Accepts two upper-case letters or exactly three digits. Lower-case "gb" or a four-character
// value is rejected, so the interface locale is used without a region.
bool isRegion(const std::string& text) {
    if (text.size() == 2) {
        return text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
    }
    return text.size() == 3 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// For example, with a Chinese interface and LANG=zh_TW.UTF-8: interface "zh_Hans", primary "zh",
// the user's language matches, so the result is "zh_Hans_TW". A variable naming another language
// keeps the interface locale alone, so words never switch language.
std::string dateLocale(AppLanguage language, const EnvironmentLookup& environment) {
    const std::string interface = language == AppLanguage::chinese ? "zh_Hans" : std::string(toRaw(language));
    const std::string primary = language == AppLanguage::chinese ? "zh" : interface;
    const auto variable = timeLocaleVariable(environment);
    if (!variable) {
        return interface;
    }
    const auto user = parsePosixLocale(*variable);
    if (!user || user->language != primary || !isRegion(user->region)) {
        return interface;
    }
    return interface + "_" + user->region;
}

std::string formatDateTime(std::chrono::system_clock::time_point time, DateStyle date, TimeStyle timeOfDay,
                           const std::string& locale, const std::string& timeZone) {
    // Both parts omitted: nothing to write, and no formatter is created.
    if (date == DateStyle::omitted && timeOfDay == TimeStyle::omitted) {
        return {};
    }
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(timeOfDay), icu::Locale(locale.c_str())));
    if (!format) {
        return {};
    }
    // An empty zone keeps the formatter's default zone. adoptTimeZone takes ownership of the
    // created zone.
    if (!timeZone.empty()) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    }
    // ICU's UDate counts milliseconds since the epoch as a double.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    icu::UnicodeString written;
    format->format(static_cast<UDate>(milliseconds.count()), written);
    std::string result;
    written.toUTF8String(result);
    return result;
}

std::string formatDateTime(std::chrono::system_clock::time_point time, DateStyle date, TimeStyle timeOfDay,
                           AppLanguage language) {
    return formatDateTime(time, date, timeOfDay, dateLocale(language, processEnvironmentLookup()));
}

std::string relativeTimeText(std::chrono::system_clock::time_point target, std::chrono::system_clock::time_point now,
                             AppLanguage language) {
    // Example: -5400 s has magnitude at least 3600, so the unit is hours and the amount is -5400 /
    // 3600 = -1 (division truncates toward zero), read as one hour in the past. Under 60 s stays
    // in seconds.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(target - now).count();
    const auto magnitude = seconds < 0 ? -seconds : seconds;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    std::int64_t amount = seconds;
    if (magnitude >= 86'400) {
        unit = UDAT_REL_UNIT_DAY;
        amount = seconds / 86'400;
    } else if (magnitude >= 3'600) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = seconds / 3'600;
    } else if (magnitude >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = seconds / 60;
    }
    UErrorCode status = U_ZERO_ERROR;
    // One status is threaded through locale, formatter and formatting, so a failure at any step
    // ends at the check below with an empty result.
    const icu::Locale locale = icu::Locale::forLanguageTag(toRaw(language), status);
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString formatted;
    formatter.formatNumeric(static_cast<double>(amount), unit, formatted, status);
    if (U_FAILURE(status)) {
        return {};
    }
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

}  // namespace morvanta
