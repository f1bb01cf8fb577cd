#include "core/foundation/AppLocalization.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/foundation/UnicodeText.h"

namespace morvanta {
namespace {

// Texts longer than this (in UTF-16 units) are shown untranslated: render runs for every
// visible text, and such a text is no interface message anyway.
constexpr std::size_t kRenderLimitUTF16Units = 16384;

[[noreturn]] void buildDefect(const std::string& message) {
    std::fprintf(stderr, "morvanta: localisation data is defective: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// One "{digits}" in a text. `index` is none when the digits do not fit a signed 64-bit
// integer, so such a placeholder is never filled.
struct Placeholder {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the closing brace
    std::optional<std::uint64_t> index;
};

// Every match of \{([0-9]+)\}, left to right, without overlap.
std::vector<Placeholder> findPlaceholders(std::string_view text) {
    std::vector<Placeholder> found;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::uint64_t number = 0;
        bool fits = true;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text[j] - '0');
            constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            if (number > (kLimit - digit) / 10) {
                fits = false;
            } else {
                number = number * 10 + digit;
            }
            ++j;
        }
        if (j > i + 1 && j < text.size() && text[j] == '}') {
            found.push_back({i, j + 1, fits ? std::optional<std::uint64_t>(number) : std::nullopt});
            i = j + 1;
        } else {
            ++i;
        }
    }
    return found;
}

// Fills the placeholders in one pass over the template, so text inserted from an argument
// is never looked at again (an argument holding "{0}" is inserted as it is).
std::string substitute(std::string_view pattern, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t copied = 0;
    for (const Placeholder& placeholder : findPlaceholders(pattern)) {
        out.append(pattern.substr(copied, placeholder.begin - copied));
        if (placeholder.index && *placeholder.index < arguments.size()) {
            out += arguments[static_cast<std::size_t>(*placeholder.index)];
        } else {
            out.append(pattern.substr(placeholder.begin, placeholder.end - placeholder.begin));
        }
        copied = placeholder.end;
    }
    out.append(pattern.substr(copied));
    return out;
}

// Whether the text has more UTF-16 units than the limit, each bad byte counting as one
// U+FFFD. Every UTF-8 byte makes at most one UTF-16 unit and three bytes at least one, so
// only a middle band of sizes needs measuring.
bool exceedsUTF16Limit(std::string_view text) {
    if (text.size() <= kRenderLimitUTF16Units) {
        return false;
    }
    if (text.size() > 3 * kRenderLimitUTF16Units) {
        return true;
    }
    return UnicodeText::utf16Length(text) > kRenderLimitUTF16Units;
}

struct PcreCodeFree {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct PcreMatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

// A catalog key with placeholders, ready for matching finished English texts.
struct MessageTemplate {
    std::string key;
    std::string prefix;  // the key before its first placeholder
    std::string suffix;  // the key after its last placeholder
    std::unique_ptr<pcre2_code, PcreCodeFree> pattern;
};

// Literal key text as a pattern: every ASCII character that is not a letter or a digit is
// escaped (controls by code), other bytes stand for themselves.
void appendEscaped(std::string& pattern, std::string_view literal) {
    for (const char c : literal) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                                  (byte >= 'a' && byte <= 'z');
        if (byte >= 0x80 || alphanumeric) {
            pattern.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x{%02x}", byte);
            pattern += code;
        } else {
            pattern.push_back('\\');
            pattern.push_back(c);
        }
    }
}

std::unique_ptr<pcre2_code, PcreCodeFree> compileTemplate(const std::string& key,
                                                          const std::vector<Placeholder>& holes) {
    std::string pattern = "\\A";
    std::size_t literalStart = 0;
    for (const Placeholder& hole : holes) {
        appendEscaped(pattern, std::string_view(key).substr(literalStart, hole.begin - literalStart));
        pattern += "(.*?)";
        literalStart = hole.end;
    }
    appendEscaped(pattern, std::string_view(key).substr(literalStart));
    pattern += "\\z";

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Subjects are made valid UTF-8 before matching (see renderWithKeys). Matching invalid
    // UTF-8 in place would split the text at a bad byte and let "\z" match before it, so a
    // message would come back cut short.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_DOTALL, &errorCode, &errorOffset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof message);
        buildDefect("template \"" + key + "\" does not compile: " +
                    reinterpret_cast<const char*>(message));
    }
    return std::unique_ptr<pcre2_code, PcreCodeFree>(code);
}

// The number of user-perceived characters (extended grapheme clusters).
class GraphemeCounter {
public:
    GraphemeCounter() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator_) {
            buildDefect(std::string("no character break iterator: ") + u_errorName(status));
        }
    }

    std::size_t count(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator_->setText(utext, status);
        if (U_FAILURE(status)) {
            utext_close(utext);
            buildDefect(std::string("cannot measure a catalog key: ") + u_errorName(status));
        }
        std::size_t clusters = 0;
        for (int32_t p = iterator_->next(); p != icu::BreakIterator::DONE; p = iterator_->next()) {
            ++clusters;
        }
        utext_close(utext);
        return clusters;
    }

private:
    std::unique_ptr<icu::BreakIterator> iterator_;
};

// Longest key first, so "Version {0} ({1})" is tried before "Version {0}", which would
// also match; equal lengths go by key text so the order never depends on hashing.
std::vector<MessageTemplate> buildTemplates() {
    const TranslationTable* english = AppTranslationCatalog::table(AppLanguage::english);
    if (english == nullptr) {
        buildDefect("the catalog has no English table");
    }
    GraphemeCounter graphemes;
    std::vector<std::pair<std::size_t, const std::string*>> keys;
    keys.reserve(english->size());
    for (const auto& entry : *english) {
        keys.emplace_back(graphemes.count(entry.first), &entry.first);
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        return *a.second < *b.second;
    });

    std::vector<MessageTemplate> templates;
    for (const auto& [length, key] : keys) {
        const std::vector<Placeholder> holes = findPlaceholders(*key);
        if (holes.empty()) {
            continue;
        }
        MessageTemplate entry;
        entry.key = *key;
        entry.prefix = key->substr(0, holes.front().begin);
        entry.suffix = key->substr(holes.back().end);
        entry.pattern = compileTemplate(*key, holes);
        templates.push_back(std::move(entry));
    }
    return templates;
}

const std::vector<MessageTemplate>& messageTemplates() {
    static const std::vector<MessageTemplate> templates = buildTemplates();
    return templates;
}

// Matches the whole text against the template; on success the values of its placeholders
// in order (empty for a group that took no part in the match).
std::optional<std::vector<std::string>> match(const MessageTemplate& entry, std::string_view text) {
    if (!text.starts_with(entry.prefix) || !text.ends_with(entry.suffix)) {
        return std::nullopt;
    }
    std::unique_ptr<pcre2_match_data, PcreMatchDataFree> data(
        pcre2_match_data_create_from_pattern(entry.pattern.get(), nullptr));
    if (!data) {
        return std::nullopt;
    }
    const int result = pcre2_match(entry.pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                   text.size(), 0, 0, data.get(), nullptr);
    if (result <= 0) {
        // No match, or a match limit was hit: either way the text stays as it is.
        return std::nullopt;
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(entry.pattern.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    std::vector<std::string> values;
    values.reserve(groups);
    for (std::uint32_t group = 1; group <= groups; ++group) {
        const PCRE2_SIZE begin = offsets[2 * group];
        const PCRE2_SIZE end = offsets[2 * group + 1];
        if (static_cast<int>(group) >= result || begin == PCRE2_UNSET) {
            values.emplace_back();
        } else {
            values.emplace_back(text.substr(begin, end - begin));
        }
    }
    return values;
}

}  // namespace

std::string_view toRaw(AppLocalization::CountKind kind) noexcept {
    return AppLocalization::kCountKindTable.toRaw(kind);
}

std::optional<AppLocalization::CountKind> AppLocalization::countKindFromRaw(
    std::string_view raw) noexcept {
    return kCountKindTable.fromRaw(raw);
}

std::string_view AppLocalization::textOfKey(std::string_view key) noexcept {
    const std::size_t separator = key.find(kContextSeparator);
    return separator == std::string_view::npos ? key : key.substr(separator + 1);
}

std::string AppLocalization::text(const AppLocalizedString& text, AppLanguage language) {
    return format(text.key, text.arguments, language);
}

std::string AppLocalization::format(std::string_view key, const std::vector<std::string>& arguments,
                                    AppLanguage language) {
    if (const TranslationTable* table = AppTranslationCatalog::table(language)) {
        if (const auto found = table->find(key); found != table->end()) {
            return substitute(found->second, arguments);
        }
    }
    return substitute(textOfKey(key), arguments);
}

std::string AppLocalization::render(std::string_view text, AppLanguage language) {
    return renderWithKeys(text, language, nullptr);
}

std::string AppLocalization::render(std::string_view text, AppLanguage language,
                                    const KeySet& keys) {
    return renderWithKeys(text, language, &keys);
}

std::string AppLocalization::renderWithKeys(std::string_view text, AppLanguage language,
                                            const KeySet* keys) {
    if (language == AppLanguage::english || exceedsUTF16Limit(text)) {
        return std::string(text);
    }
    // Messages carry outside bytes (file names are raw bytes on Linux). This is the one
    // place where ill-formed UTF-8 becomes U+FFFD, so a message with a bad byte is still
    // matched whole and its values are shown whole; a text that matches nothing is
    // returned exactly as it came.
    std::string repaired;
    std::string_view subject = text;
    if (!UnicodeText::isValidUtf8(text)) {
        repaired = UnicodeText::replacingInvalidUtf8(text);
        subject = repaired;
    }
    if (keys == nullptr || keys->contains(subject)) {
        if (const TranslationTable* table = AppTranslationCatalog::table(language)) {
            if (const auto found = table->find(subject); found != table->end()) {
                return found->second;
            }
        }
    }
    for (const MessageTemplate& entry : messageTemplates()) {
        // A template that begins with a placeholder would match far too many texts, so it
        // is only tried where the caller names it.
        const bool allowed = entry.prefix.empty()
                                 ? keys != nullptr && keys->contains(entry.key)
                                 : keys == nullptr || keys->contains(entry.key);
        if (!allowed) {
            continue;
        }
        if (auto values = match(entry, subject)) {
            return format(entry.key, *values, language);
        }
    }
    return std::string(text);
}

std::string AppLocalization::countMagnitude(std::uint64_t magnitude, bool negative, CountKind kind,
                                            AppLanguage language) {
    std::string_view form = "many";
    if (language == AppLanguage::russian) {
        const std::uint64_t lastDigit = magnitude % 10;
        const std::uint64_t lastTwo = magnitude % 100;
        if (lastDigit == 1 && lastTwo != 11) {
            form = "one";
        } else if (lastDigit >= 2 && lastDigit <= 4 && (lastTwo < 12 || lastTwo > 14)) {
            form = "few";
        }
    } else if (magnitude == 1) {
        form = "one";
    }
    std::string key = "count.";
    key += toRaw(kind);
    key += '.';
    key += form;
    std::string number = negative ? "-" : "";
    number += std::to_string(magnitude);
    return format(key, {std::move(number)}, language);
}

}  // namespace morvanta
