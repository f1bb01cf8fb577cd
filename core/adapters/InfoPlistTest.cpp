/*
 * Writes XML and binary property lists into a temporary directory and checks that only string
 * values are reported. It then checks that unreadable, malformed, oversized and non-regular files
 * all give the same error naming the path.
 */
#include "core/adapters/InfoPlist.h"

#include <gtest/gtest.h>

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

const std::string kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.openai.codex</string>
  <key>CFBundleDisplayName</key><string></string>
  <key>CFBundleVersion</key><integer>8109</integer>
  <key>LSRequiresNativeExecution</key><true/>
</dict>
</plist>
)";

// The same dictionary in the compact binary form.
std::string binaryForm() {
    // Builds the binary form with libplist itself, holding the same string and integer keys as the
    // XML.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.openai.codex"));
    plist_dict_set_item(root, "CFBundleDisplayName", plist_new_string(""));
    plist_dict_set_item(root, "CFBundleVersion", plist_new_uint(8109));
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    plist_free(root);
    // The buffer from plist_to_bin is freed once copied into the returned string.
    const std::unique_ptr<char, decltype(&std::free)> owner(data, &std::free);
    return std::string(data, length);
}

// Gives "<read>" on success, so an unexpected success fails the comparison with the error message.
std::string failureOf(const fs::path& path) {
    try {
        (void)InfoPlist::read(path);
        return "<read>";
    } catch (const MorvantaCoreError& error) {
        return error.what();
    }
}

TEST(InfoPlistTest, ReadsStringValuesOfBothForms) {
    const testing::TempDirectory directory;
    for (const auto& [name, content] : {std::pair{"xml", kXml}, std::pair{"binary", binaryForm()}}) {
        const auto path = directory.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        const auto plist = InfoPlist::read(path);
        EXPECT_EQ(plist.string("CFBundleIdentifier"), "com.openai.codex") << name;
        // An empty string value is still reported, unlike the integer below it.
        EXPECT_EQ(plist.string("CFBundleDisplayName"), "") << name;    // empty, yet a string
        EXPECT_EQ(plist.string("CFBundleVersion"), std::nullopt) << name;  // not a string
        EXPECT_EQ(plist.string("CFBundleName"), std::nullopt) << name;
    }
}

TEST(InfoPlistTest, RefusesWhatIsNotADictionaryFile) {
    const testing::TempDirectory directory;
    const auto path = directory.path() / "Info.plist";
    // Every failure case below must give exactly this text.
    const std::string message = "Invalid Info.plist at " + path.string() + ".";

    const std::vector<std::pair<const char*, std::string>> contents = {
        {"empty", ""},
        {"not a property list", "CFBundleIdentifier = com.openai.codex"},
        {"array at the top", "<plist version=\"1.0\"><array><string>a</string></array></plist>"},
        {"cut short", kXml.substr(0, kXml.size() / 2)},
        // A valid dictionary padded past the bound.
        {"over 1 MiB", kXml + std::string(InfoPlist::maximumFileSize, ' ')},
    };
    for (const auto& [name, content] : contents) {
        // Truncating makes each content replace the previous one completely.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_EQ(failureOf(path), message) << name;
    }
    fs::remove(path);
    // A missing file gives the same message as a malformed one.
    EXPECT_EQ(failureOf(path), message) << "missing";

    // Not regular files: none is followed or read, and the FIFO does not block.
    const auto target = directory.path() / "target.plist";
    std::ofstream(target) << kXml;
    // The link points to a valid file, so only O_NOFOLLOW can make this fail.
    fs::create_symlink(target, path);
    EXPECT_EQ(failureOf(path), message) << "link";
    fs::remove(path);
    // Without O_NONBLOCK, opening this FIFO would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(failureOf(path), message) << "FIFO";
    fs::remove(path);
    // A directory opens but fails the regular-file test.
    fs::create_directory(path);
    EXPECT_EQ(failureOf(path), message) << "directory";
}

}  // namespace
}  // namespace morvanta
