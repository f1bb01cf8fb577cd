/*
 * Finds the string literals in C++ source text in one forward pass, with a single cursor,
 * position_, over source_. Every move goes through advance(), which counts newlines, so line_
 * always gives the cursor's line. run() looks at each character: it skips gaps, character literals
 * and digit separators, and sends each opening quote to readLiteral(), which reads either a raw or
 * an escaped literal. Adjacent literals are joined before the result is stored.
 * librarySourceFiles() lists the source files of one folder.
 */
#include "testing/SourceLiterals.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace morvanta::testing {
namespace {

// Letters, digits and underscore: the characters that can come before a quote in an identifier, a
// number or an encoding prefix.
bool isIdentifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Encodes one code point as one to four UTF-8 bytes, with the count chosen by its size; for
// example U+201C (below 0x10000) gives the three bytes 0xE2 0x80 0x9C.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

class Lexer {
public:
    explicit Lexer(std::string_view source) : source_(source) {}

    // Each iteration skips a gap, reads one group of joined literals, skips a character literal or
    // steps over one character, so the cursor always moves forward until the end.
    std::vector<SourceLiteral> run() {
        std::vector<SourceLiteral> literals;
        while (position_ < source_.size()) {
            if (skipGap()) {
                continue;
            }
            const char c = source_[position_];
            if (c == '"') {
                // The line is taken at the opening quote, before reading moves line_ past any
                // newline inside the literal or in the gap after it.
                const int line = line_;
                std::string text = readLiteral();
                // "a" "b" is one literal "ab", also across lines and comments.
                for (;;) {
                    // The result is ignored: the next literal may follow the closing quote
                    // directly or come after white space and comments.
                    skipGap();
                    // When no literal follows, the cursor stays after the gap and the outer loop
                    // goes on from there.
                    const std::size_t quote = literalQuoteAfterPrefix();
                    if (quote == std::string_view::npos) {
                        break;
                    }
                    // Stepping over the prefix leaves it just behind the quote, where
                    // rawLiteralOpensHere() looks for it.
                    advance(quote - position_);
                    text += readLiteral();
                }
                literals.push_back({std::move(text), line});
            } else if (c == '\'') {
                // Between two digits a quote separates digits (1'000); otherwise it opens a
                // character literal.
                if (position_ > 0 && isIdentifierCharacter(source_[position_ - 1])) {
                    // The quote in 1'000 follows a digit, so it is passed over like any other
                    // character.
                    advance(1);
                } else {
                    // Skips a literal such as '"' so that its quote does not open a string.
                    skipCharacterLiteral();
                }
            } else {
                advance(1);
            }
        }
        return literals;
    }

private:
    bool startsWith(std::string_view token) const {
        return source_.substr(position_, token.size()) == token;
    }

    // Stops at the end of the source instead of running past it.
    void advance(std::size_t count) {
        for (std::size_t i = 0; i < count && position_ < source_.size(); ++i) {
            if (source_[position_] == '\n') {
                ++line_;
            }
            ++position_;
        }
    }

    // White space, comments and line continuations; true when any was skipped.
    bool skipGap() {
        // Loops until none of the four kinds starts at the cursor; a // comment stops before its
        // newline, and the white-space branch then takes that newline and counts it.
        const std::size_t start = position_;
        for (;;) {
            if (startsWith("//")) {
                const std::size_t end = source_.find('\n', position_);
                advance((end == std::string_view::npos ? source_.size() : end) - position_);
            } else if (startsWith("/*")) {
                // A block comment with no end runs to the end of the source.
                const std::size_t end = source_.find("*/", position_ + 2);
                advance((end == std::string_view::npos ? source_.size() : end + 2) - position_);
            } else if (startsWith("\\\n")) {
                // A backslash-newline counts as a gap, so literals split over the lines of a macro
                // still join, as "One " and "two" do in the test.
                advance(2);
            } else if (position_ < source_.size() &&
                       std::isspace(static_cast<unsigned char>(source_[position_])) != 0) {
                advance(1);
            } else {
                return position_ != start;
            }
        }
    }

    // The position of the quote of a literal that starts here (after an encoding or raw
    // prefix), or npos when none starts here.
    std::size_t literalQuoteAfterPrefix() const {
        // The empty prefix is tried first, so a plain quote is found at once; a prefix only
        // matches when the quote follows it directly, so "u" fails on u8"a" and "u8" then matches.
        for (const std::string_view prefix : {"", "u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"}) {
            if (startsWith(prefix) && position_ + prefix.size() < source_.size() &&
                source_[position_ + prefix.size()] == '"') {
                return position_ + prefix.size();
            }
        }
        return std::string_view::npos;
    }

    // Looks back over the whole identifier before the quote, so only a prefix that stands alone
    // counts: R"x( and u8R"x( open raw literals, while FOOR"x" does not, because its prefix is
    // FOOR.
    bool rawLiteralOpensHere() const {
        std::size_t begin = position_;
        while (begin > 0 && isIdentifierCharacter(source_[begin - 1])) {
            --begin;
        }
        const std::string_view prefix = source_.substr(begin, position_ - begin);
        return prefix == "R" || prefix == "u8R" || prefix == "uR" || prefix == "UR" ||
               prefix == "LR";
    }

    // At the opening quote; leaves the position after the closing one.
    std::string readLiteral() {
        if (rawLiteralOpensHere()) {
            return readRawLiteral();
        }
        advance(1);
        std::string text;
        // Stops at an unescaped quote; readEscape() consumes an escaped quote, so \" never ends
        // the literal.
        while (position_ < source_.size() && source_[position_] != '"') {
            if (source_[position_] == '\\' && position_ + 1 < source_.size()) {
                readEscape(text);
            } else {
                text += source_[position_];
                advance(1);
            }
        }
        // Steps over the closing quote; at the end of the source advance() does nothing.
        advance(1);
        return text;
    }

    std::string readRawLiteral() {
        // The delimiter is the text between the quote and the first '('; for R"d(Line)d" it is d,
        // and the literal ends at )d".
        const std::size_t open = source_.find('(', position_);
        if (open == std::string_view::npos) {
            throw std::runtime_error("unterminated raw string literal");
        }
        const std::string closing =
            ")" + std::string(source_.substr(position_ + 1, open - position_ - 1)) + "\"";
        const std::size_t close = source_.find(closing, open + 1);
        if (close == std::string_view::npos) {
            throw std::runtime_error("unterminated raw string literal");
        }
        // Raw text is taken as written, backslashes and newlines included; the advance() below
        // counts those newlines into line_.
        std::string text(source_.substr(open + 1, close - open - 1));
        advance(close + closing.size() - position_);
        return text;
    }

    // Reads at most maxDigits digits in base and stops at the first character that is not one,
    // leaving the cursor on it; \x41 gives 0x41, and \101 reads three octal digits as 65.
    std::uint32_t readDigits(int base, std::size_t maxDigits) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < maxDigits && position_ < source_.size(); ++i) {
            const char c = source_[position_];
            const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                              : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) != 0
                                  ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                  : -1;
            if (digit < 0 || digit >= base) {
                break;
            }
            value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
            advance(1);
        }
        return value;
    }

    // At a backslash inside a literal.
    void readEscape(std::string& text) {
        // Steps over the backslash; readLiteral() calls this only when a character follows it.
        advance(1);
        const char c = source_[position_];
        switch (c) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'a': text += '\a'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'v': text += '\v'; break;
            case 'x':
                advance(1);
                text += static_cast<char>(readDigits(16, 2));
                return;
            case 'u':
            case 'U':
                advance(1);
                appendUtf8(text, readDigits(16, c == 'u' ? 4 : 8));
                return;
            default:
                // Up to three octal digits, as in \101 for A.
                if (c >= '0' && c <= '7') {
                    text += static_cast<char>(readDigits(8, 3));
                    return;
                }
                text += c;  // \\ \" \' \?
                break;
        }
        // Moves past the single escape character handled above.
        advance(1);
    }

    // Ends at the closing quote or at a newline, so a stray quote cannot swallow the rest of the
    // file; a backslash skips the character after it, so '\'' ends at its last quote.
    void skipCharacterLiteral() {
        advance(1);
        while (position_ < source_.size() && source_[position_] != '\'' && source_[position_] != '\n') {
            advance(source_[position_] == '\\' ? 2 : 1);
        }
        advance(1);
    }

    std::string_view source_;
    std::size_t position_ = 0;
    int line_ = 1;
};

}  // namespace

// Each call uses a new Lexer, so lines are counted from one.
std::vector<SourceLiteral> sourceLiterals(std::string_view source) {
    return Lexer(source).run();
}

// Lists only the folder itself, not its subfolders; directory_iterator throws
// std::filesystem::filesystem_error when the folder cannot be opened.
std::vector<std::filesystem::path> librarySourceFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path& path = entry.path();
        const std::string name = path.filename().string();
        const bool source = path.extension() == ".cpp" || path.extension() == ".h";
        if (entry.is_regular_file() && source && !name.ends_with("Test.cpp")) {
            files.push_back(path);
        }
    }
    // Sorted because directory order is unspecified; this keeps results and test output the same
    // from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace morvanta::testing
