/*
 * Checks sourceLiterals() against a table of small sources, one for each rule of the lexer:
 * joining, escapes, prefixes, raw literals, comments, character literals and line counting. Each
 * case holds a source and the exact literals, with their start lines, expected from it.
 */
#include "testing/SourceLiterals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta::testing {
namespace {

struct LiteralCase {
    const char* name;
    std::string source;
    std::vector<SourceLiteral> expected;
};

TEST(SourceLiterals, ReadsLiteralsAsTheCompilerJoinsAndEscapesThem) {
    const std::vector<LiteralCase> cases = {
        {"one literal", R"(f("Hello there.");)", {{"Hello there.", 1}}},
        {"adjacent literals over lines and comments",
         "x = \"The application \" // why\n    /* more */ \"remains open.\";",
         {{"The application remains open.", 1}}},
        {"a line continuation between literals (a macro)", "X(a, \"One \" \\\n \"two\")",
         {{"One two", 1}}},
        {"escapes", R"("Quote \u201Cx\u201D\tq\"\\ \x41\101\n")",
         {{"Quote \xE2\x80\x9Cx\xE2\x80\x9D\tq\"\\ AA\n", 1}}},
        {"encoding prefixes", R"(u8"a" "b"; L"c";)", {{"ab", 1}, {"c", 1}}},
        {"a raw literal", "R\"d(Line \"one\"\n)d\" \"after\"", {{"Line \"one\"\n" "after", 1}}},
        {"comments hold no literal", "// \"not this\"\n/* \"nor this\" */ \"this\"",
         {{"this", 2}}},
        {"character literals and digit separators",
         "c == '\"' ? 1'000 : '\\''; s = \"text\";", {{"text", 1}}},
        {"lines counted from one", "\n\n\"third\";\n\"fourth\"", {{"third", 3}, {"fourth", 4}}},
    };
    // Every case runs even after one fails, and the failure prints that case's name next to the
    // difference.
    for (const LiteralCase& c : cases) {
        EXPECT_EQ(sourceLiterals(c.source), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace morvanta::testing
