/*
 * Tests the parser against the five built-in requirement texts and against variants of the Codex
 * text. Each built-in text must have its stated length and yield its identifier and team. Each
 * variant changes one detail and must be refused.
 */
#include "core/adapters/DesignatedRequirement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

TEST(DesignatedRequirementTest, TheFiveTextsNameTheirCodeAndTeam) {
    struct Case {
        std::string_view text;
        std::size_t length;
        DesignatedRequirement parsed;
    };
    const std::vector<Case> cases = {
        {DesignatedRequirement::codex, 220, {"com.openai.codex", "2DC432GLL2"}},
        {DesignatedRequirement::claudeDesktop, 234, {"com.anthropic.claudefordesktop", "Q6L2SF6YDW"}},
        {DesignatedRequirement::claudeCode, 229, {"com.anthropic.claude-code", "Q6L2SF6YDW"}},
        {DesignatedRequirement::googleChrome, 221, {"com.google.Chrome", "EQHXZ8M8AV"}},
        {DesignatedRequirement::zcode, 217, {"dev.zcode.app", "8A5X4JJ39T"}},
    };
    for (const auto& c : cases) {
        // The length pins each text, so an edit to a constant shows up even when it still parses.
        EXPECT_EQ(c.text.size(), c.length) << c.text;
        EXPECT_EQ(DesignatedRequirement::parse(c.text), c.parsed) << c.text;
    }
}

TEST(DesignatedRequirementTest, OnlyTheDeveloperIDFormIsAccepted) {
    const std::string codex(DesignatedRequirement::codex);
    // Replaces the first occurrence of `from` in a copy of the Codex text; `from` must occur
    // there.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = codex;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The escaped-quote and injected-clause cases pass the form checks and are refused only
    // because a value is not plain.
    const std::vector<std::string> refused = {
        "",
        "anchor apple",
        "identifier \"com.openai.codex\"",
        codex + " ",
        " " + codex,
        replaced("anchor apple generic", "anchor apple"),
        replaced("and certificate 1", "or certificate 1"),
        replaced("\"com.openai.codex\"", "\"\""),
        replaced("\"2DC432GLL2\"", "\"\""),
        replaced("\"2DC432GLL2\"", "2DC432GLL2"),
        replaced("com.openai.codex", "com.openai\\\".codex"),
        replaced("2DC432GLL2", "2DC432GLL2\" or identifier \"x"),
        replaced("subject.OU", "subject.CN"),
    };
    // Each refused text must give absent rather than throw or give a partial result.
    for (const auto& text : refused) {
        EXPECT_EQ(DesignatedRequirement::parse(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace morvanta
