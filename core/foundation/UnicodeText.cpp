/*
 * Implements the UTF-8 text helpers on ICU: grapheme-cluster slicing, NFC normalisation,
 * lower-casing, case folding, caseless comparison and locale collation. Character-class tests and
 * trimming walk the text with decodeScalar. The cluster functions share one thread-local break
 * iterator through withCharacterIterator, which points it at a borrowed UText for a single call.
 * Boundaries from a UTF-8 UText are byte offsets, so results can be returned as substrings of the
 * input. Several functions return early for ASCII or invalid UTF-8, and those paths never reach
 * ICU.
 */
#include "core/foundation/UnicodeText.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unorm.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace morvanta::UnicodeText {
namespace {

// One character-boundary iterator per thread: creating one loads rule data, and an
// iterator must not be shared between threads.
icu::BreakIterator& characterIterator() {
    // Built once per thread on first use, with the root locale, so cluster rules do not depend on
    // the user's locale.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Throwing from the initialiser leaves the thread_local uninitialised, so the next call on
        // this thread tries again.
        if (U_FAILURE(status) || !created) {
            throw std::runtime_error("ICU character break iterator unavailable");
        }
        return created;
    }();
    return *iterator;
}

// Runs `body` with the character iterator set on `text`; the UText only borrows the bytes.
template <typename Body>
auto withCharacterIterator(std::string_view text, Body body) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads text.data() in place, so `text` must stay alive until the body returns.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not open UTF-8 text");
    }
    // Closes the UText on every exit, a throw included, after the body has run.
    std::unique_ptr<UText, decltype(&utext_close)> guard(utext, &utext_close);
    auto& iterator = characterIterator();
    // The iterator is shared per thread, so a body must not call another cluster function, which
    // would re-point the iterator at other text.
    iterator.setText(utext, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not iterate UTF-8 text");
    }
    return body(iterator);
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance is owned by ICU and is not freed here.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        throw std::runtime_error("ICU NFC normalizer unavailable");
    }
    return *normalizer;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    return withCharacterIterator(text, [](icu::BreakIterator& iterator) {
        std::size_t count = 0;
        // first() sits on boundary 0, and each next() up to DONE crosses one cluster. For "e" +
        // U+0301 the boundaries are 0 and 3, so the count is 1.
        iterator.first();
        while (iterator.next() != icu::BreakIterator::DONE) {
            ++count;
        }
        return count;
    });
}

std::string_view firstCharacter(std::string_view text) {
    if (text.empty()) {
        return text;
    }
    // With a UTF-8 UText, boundaries are byte offsets into `text`.
    const auto end = withCharacterIterator(text, [](icu::BreakIterator& iterator) {
        iterator.first();
        // The second boundary is the end of the first cluster, so "\"" + U+0301 gives 3 bytes, not
        // 1.
        return iterator.next();
    });
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view leadingCharacters(std::string_view text, std::size_t count) {
    if (text.empty() || count == 0) {
        return text.substr(0, 0);
    }
    // The lambda stops early at DONE, so a `count` larger than the number of clusters returns the
    // last boundary, which is the whole text.
    const auto end = withCharacterIterator(text, [count](icu::BreakIterator& iterator) {
        iterator.first();
        std::int32_t boundary = 0;
        for (std::size_t taken = 0; taken < count; ++taken) {
            const std::int32_t next = iterator.next();
            if (next == icu::BreakIterator::DONE) {
                break;
            }
            boundary = next;
        }
        return boundary;
    });
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view lastCharacter(std::string_view text) {
    if (text.empty()) {
        return text;
    }
    const auto start = withCharacterIterator(text, [](icu::BreakIterator& iterator) {
        iterator.last();
        // last() is the end of the text, and previous() is the start of the final cluster, which
        // is then kept through to the end.
        return iterator.previous();
    });
    return text.substr(static_cast<std::size_t>(start));
}

std::string nfc(std::string_view text) {
    // NFC never changes ASCII, so the copy is exact. Invalid UTF-8 is returned as it stands, so
    // two different bad texts cannot meet as U+FFFD.
    if (isAscii(text) || !isValidUtf8(text)) {
        return std::string(text);
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString normalized = nfcNormalizer().normalize(source, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU normalisation failed");
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // Two distinct ASCII texts are never equivalent: normalisation leaves ASCII alone.
    // (An ASCII text can still equal a non-ASCII one: U+212A KELVIN SIGN is "K".)
    if ((isAscii(a) && isAscii(b)) || !isValidUtf8(a) || !isValidUtf8(b)) {
        // A valid text compared with an invalid one, or two invalid texts, can only be equal byte
        // for byte, and that was already tested above.
        return false;
    }
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text) {
    // The fast path maps only A-Z, the only ASCII letters that have lower-case forms.
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale gives "I" to "i", never the Turkish dotless form, whatever the process
    // locale.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool isWhitespace(char32_t scalar) noexcept {
    if (scalar == U'\t' || scalar == U' ') {
        return true;
    }
    // Below U+0080 only tab and space count, so LF, CR and the other ASCII controls are left to
    // isLineBreak.
    if (scalar < 0x80) {
        return false;
    }
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isLineBreak(char32_t scalar) noexcept {
    // U+000A to U+000D covers LF, VT, FF and CR.
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

bool isWhitespaceOrLineBreak(char32_t scalar) noexcept {
    return isWhitespace(scalar) || isLineBreak(scalar);
}

namespace {

template <typename Predicate>
std::string_view trimming(std::string_view text, Predicate inClass) noexcept {
    // `begin` starts at text.size() as a "nothing kept" marker, and `end` ends up just past the
    // last kept scalar. For " \t a \n" with whitespace as the class, 'a' sets begin to 3, '\n'
    // sets end to 6, and the result is "a \n".
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeScalar(text, i);
        // A bad byte is never part of a class, so it is kept.
        if (!decoded.valid || !inClass(decoded.scalar)) {
            if (begin == text.size()) {
                begin = i;
            }
            end = i + decoded.length;
        }
        i += decoded.length;
    }
    // Every scalar is in the class, or the text is empty, so the result is an empty view at the
    // start.
    if (begin == text.size()) {
        return text.substr(0, 0);
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trimmingWhitespace(std::string_view text) noexcept {
    return trimming(text, [](char32_t c) { return isWhitespace(c); });
}

std::string_view trimmingWhitespaceAndLineBreaks(std::string_view text) noexcept {
    return trimming(text, [](char32_t c) { return isWhitespaceOrLineBreak(c); });
}

bool isControlOrFormat(char32_t scalar) noexcept {
    if (scalar < 0x80) {
        // For U+0080 and above, the ICU general categories Cc and Cf decide.
        return scalar < 0x20 || scalar == 0x7F;  // ASCII has controls but no format characters
    }
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsControlOrFormat(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decodeScalar(text, i);
        // An invalid byte counts as a control, so a text that is not valid UTF-8 is always
        // reported. An empty text gives false.
        if (!decoded.valid || isControlOrFormat(decoded.scalar)) {
            return true;
        }
        i += decoded.length;
    }
    return false;
}

std::string caseFolded(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // U_FOLD_CASE_DEFAULT applies the locale-free folding, so "ß" folds to "ss" just as "SS" does.
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // Equal bytes have already returned true, so an invalid text here can only be unequal.
    if (!isValidUtf8(a) || !isValidUtf8(b)) {
        return false;
    }
    const auto first = icu::UnicodeString::fromUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    const auto second = icu::UnicodeString::fromUTF8(
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    UErrorCode status = U_ZERO_ERROR;
    // U_COMPARE_IGNORE_CASE compares folded forms under canonical equivalence, so "É" matches "e"
    // + U+0301 + case. An order of 0 means equal.
    const int32_t order = unorm_compare(first.getBuffer(), first.length(), second.getBuffer(),
                                        second.length(),
                                        U_COMPARE_IGNORE_CASE | U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU comparison failed");
    }
    return order == 0;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // A collator must not be shared between threads; building one per thread and locale
    // keeps repeated sorts cheap.
    thread_local std::unique_ptr<icu::Collator> collator;
    thread_local std::string collatorLocale;
    // ICU reads the C and POSIX locales as en_US_POSIX, whose collation is code-point
    // order with every capital first; such a process gets the root collation instead.
    const icu::Locale& process = icu::Locale::getDefault();
    // The variant "POSIX" marks ICU's reading of a C or POSIX process locale.
    const icu::Locale& locale =
        std::string_view(process.getVariant()) == "POSIX" ? icu::Locale::getRoot() : process;
    // The collator is rebuilt only when the process locale name has changed since the last call on
    // this thread.
    if (!collator || collatorLocale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !collator) {
            // Cleared so that a later call retries instead of using a half-made collator.
            collator.reset();
            throw std::runtime_error("ICU collator unavailable");
        }
        // Secondary strength: accents count, letter case does not.
        collator->setStrength(icu::Collator::SECONDARY);
        collatorLocale = locale.getName();
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto result = collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not compare texts");
    }
    // UCOL_LESS, UCOL_EQUAL and UCOL_GREATER are mapped to -1, 0 and 1.
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

}  // namespace morvanta::UnicodeText
