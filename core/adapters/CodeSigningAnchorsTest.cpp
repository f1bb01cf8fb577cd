/*
 * Tests that anchor documents parse only in the exact form the loader accepts, and that load
 * accepts only a root-owned regular file that group and others cannot write. When root-owned setup
 * is not possible, the test checks only that a file owned by the current user gives no anchors.
 */
#include "core/adapters/CodeSigningAnchors.h"
#include "core/foundation/Base64.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/adapters/SealCryptography.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// The key is 32 bytes, the Ed25519 public key size.
const std::string kKey(32, '\x07');
const std::string kKeyText = Base64::encode(kKey);

TEST(CodeSigningAnchorsTest, ParsesTeamsAndRefusesAnyMalformedDocument) {
    const auto anchors = CodeSigningAnchors::parse(R"({"teams": {"2DC432GLL2": ")" + kKeyText + R"("}})");
    ASSERT_TRUE(anchors);
    EXPECT_EQ(anchors->key("2DC432GLL2"), kKey);
    // Team lookup is case-sensitive.
    EXPECT_EQ(anchors->key("2dc432gll2"), std::nullopt);

    // Each entry breaks one rule: empty text, not an object, "teams" not an object, an extra key,
    // "teams" repeated, a team repeated, an empty team, a non-string key, a 31-byte key, text that
    // is not Base64, and Base64 cut short by one character.
    const std::vector<std::string> refused = {
        "",
        "[]",
        R"({"teams": []})",
        R"({"teams": {}, "more": 1})",
        R"({"teams": {"A": ")" + kKeyText + R"("}, "teams": {}})",
        R"({"teams": {"A": ")" + kKeyText + R"(", "A": ")" + kKeyText + R"("}})",
        R"({"teams": {"": ")" + kKeyText + R"("}})",
        R"({"teams": {"A": 1}})",
        R"({"teams": {"A": ")" + Base64::encode(std::string(31, 'k')) + R"("}})",
        R"({"teams": {"A": "not base64!"}})",
        R"({"teams": {"A": ")" + kKeyText.substr(0, kKeyText.size() - 1) + R"("}})",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(CodeSigningAnchors::parse(text), std::nullopt) << text;
    }
}

TEST(CodeSigningAnchorsTest, OnlyARootOwnedFileNoOneElseCanWriteCounts) {
    const testing::TempDirectory folder;
    const auto file = folder.path() / "anchors.json";
    std::ofstream(file) << R"({"teams": {"2DC432GLL2": ")" << kKeyText << R"("}})";
    ::chmod(file.c_str(), 0644);
    if (!testing::rootMaySetUp("an anchor file root owns")) {
        // A file of this user gives nothing.
        EXPECT_TRUE(CodeSigningAnchors::load(file).empty());
        return;
    }
    EXPECT_EQ(CodeSigningAnchors::load(file).key("2DC432GLL2"), kKey);

    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    // Each case breaks exactly one of the ownership and permission rules.
    for (const auto& c : {Case{"group-writable", 0664, 0}, Case{"writable by others", 0646, 0},
                          Case{"owned by another user", 0644, testing::kNobodyUid}}) {
        ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_TRUE(CodeSigningAnchors::load(file).empty()) << c.name;
    }
    // Ownership and mode are restored so the checks below fail only for the reason each one names.
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    const auto link = folder.path() / "link.json";
    fs::create_symlink(file, link);
    // The link points at a file that loads correctly, yet it is refused because the open does not
    // follow links.
    EXPECT_TRUE(CodeSigningAnchors::load(link).empty()) << "link";
    const auto fifo = folder.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_TRUE(CodeSigningAnchors::load(fifo).empty()) << "FIFO";
    EXPECT_TRUE(CodeSigningAnchors::load(folder.path() / "missing.json").empty()) << "missing";
    // The appended "x" after the closing brace makes the JSON malformed, so the whole file gives
    // no anchors.
    std::ofstream(file, std::ios::app) << "x";
    EXPECT_TRUE(CodeSigningAnchors::load(file).empty()) << "malformed";
}

}  // namespace
}  // namespace morvanta
