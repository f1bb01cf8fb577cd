/*
 * Checks the text-only helpers against fixed tables and resolvedPath against links built in a
 * fresh temporary directory. Wherever a path exists, the result is also compared with
 * std::filesystem::canonical. Link loops and chains longer than the kernel's limit must give an
 * absent result.
 */
#include "platform/PathResolution.h"

#include "testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace morvanta::platform {
namespace {

namespace fs = std::filesystem;
using morvanta::testing::TempDirectory;

TEST(PathResolutionText, StandardizesWithoutTouchingFiles) {
    // The relative case depends on the working directory. When that directory is "/", the
    // expectation avoids a doubled separator.
    const std::string cwd = fs::current_path().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"/a/b/", "/a/b"},
        {"//a///b", "/a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/../..", "/"},
        {"/a/../../b", "/b"},
        {"relative/x/..", cwd == "/" ? "/relative" : cwd + "/relative"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(standardizedPath(input), expected) << input;
    }
}

TEST(PathResolutionText, DisplayDropsOnlyTrailingSeparators) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"}, {"///", "/"}, {"a/b//", "a/b"}, {"./a/../b", "./a/../b"}, {"", ""}};
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(displayPath(input), expected) << input;
    }
}

// Each test gets its own TempDirectory holding a real/sub directory and a one-byte real/file.
class PathResolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root("real/sub"));
        std::ofstream(root("real/file")) << "x";
    }

    // With no argument this is the directory itself; otherwise the relative text is joined below
    // it.
    [[nodiscard]] std::string root(const std::string& relative = {}) const {
        return relative.empty() ? dir_.path().string() : (dir_.path() / relative).string();
    }

    void link(const std::string& target, const std::string& name) const {
        fs::create_symlink(target, root(name));
    }

private:
    TempDirectory dir_;
};

TEST_F(PathResolutionTest, ReplacesLinksTheWayTheKernelWalksThem) {
    link(root("real"), "absolute");        // absolute target
    link("real/sub", "relative");          // relative to the link's own directory
    link("../../real/./sub", "real/sub/up");  // ".." walked from the link's directory
    link("absolute", "chain");             // a link to a link
    link("missing/deeper", "dangling");    // final target does not exist

    struct Case {
        std::string input;
        std::string expected;
    };
    // Inputs and expectations are both relative to the fixture's directory and are passed through
    // root(). The input "dangling" stops resolving at "missing", which does not exist.
    const std::vector<Case> cases = {
        {"real/sub", "real/sub"},
        {"absolute/sub", "real/sub"},
        {"relative", "real/sub"},
        {"real/sub/up", "real/sub"},
        {"chain/file", "real/file"},
        {"dangling", "missing/deeper"},
        // Everything from the first missing component on stays as written, links or not.
        {"absolute/nothing/absolute", "real/nothing/absolute"},
        // A regular file cannot be walked through: the rest is kept as written.
        {"real/file/absolute", "real/file/absolute"},
    };
    for (const auto& c : cases) {
        const auto resolved = resolvedPath(root(c.input));
        ASSERT_TRUE(resolved) << c.input;
        EXPECT_EQ(*resolved, root(c.expected)) << c.input;
        // canonical throws on a missing path, so the cross-check runs only where exists, kept from
        // throwing by ec, says the path is there.
        if (std::error_code ec; fs::exists(root(c.input), ec)) {
            EXPECT_EQ(*resolved, fs::canonical(root(c.input)).string()) << c.input;
        }
    }
}

TEST_F(PathResolutionTest, ReachesTheRootThroughLinksThatClimb) {
    link("/", "toRoot");
    // The link's ".." components climb past the root, and each surplus ".." at the root is
    // dropped, so the result is "/".
    link("../../../../../../../../../../../../..", "climb");
    EXPECT_EQ(resolvedPath(root("toRoot")), "/");
    EXPECT_EQ(resolvedPath(root("climb")), "/");
    EXPECT_EQ(resolvedPath("/"), "/");
}

TEST_F(PathResolutionTest, RefusesLinksThatCannotBeFollowed) {
    link("self", "self");
    link("b", "a");
    link("a", "b");
    // viaLoop's absolute target passes through the a <-> b loop before it reaches "more".
    link(root("a") + "/more", "viaLoop");
    // "a/below" fails at its first component, because the loop in "a" is met before "below" is
    // examined.
    for (const std::string name : {"self", "a", "viaLoop", "a/below"}) {
        EXPECT_EQ(resolvedPath(root(name)), std::nullopt) << name;
    }
}

TEST_F(PathResolutionTest, FollowsAsManyLinksAsTheKernelAndNoMore) {
    // link0 -> real, link1 -> link0, ...: opening linkN follows N + 1 links.
    link("real", "link0");
    // This builds 41 links, link0 to link40. Resolving link39 follows exactly 40 links, the limit,
    // and resolving link40 needs one more.
    for (int i = 1; i <= 40; ++i) {
        link("link" + std::to_string(i - 1), "link" + std::to_string(i));
    }
    EXPECT_EQ(resolvedPath(root("link39")), root("real"));
    // The kernel agrees that link39 can still be opened, so both counts match.
    EXPECT_TRUE(fs::exists(root("link39")));
    EXPECT_EQ(resolvedPath(root("link40")), std::nullopt);
}

}  // namespace
}  // namespace morvanta::platform
