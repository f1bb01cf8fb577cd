/*
 * Tests the version-name filter and the newest-first ordering directly, then runs executable()
 * against a temporary home filled with FixtureBundle copies. A shared FakeCodeSignatureValidator
 * stores a signature outcome per bundle and records each validation call. The fixture builds a
 * fresh lookup each time and reads back which bundles were validated, so a test can check both the
 * result and which candidates were reached.
 */
#include "core/adapters/ClaudeCodeInstallation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/FakeCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// Copies given this identity are expected to be found, so its first value must be the team
// identifier that isUsable accepts.
const CodeSignatureIdentity kClaude{"Q6L2SF6YDW", "c0de"};

// Leading zeros pass ("007.1"); empty pieces, letters and suffixes such as "-beta" fail.
TEST(ClaudeCodeVersionNames, OnlyDotSeparatedDigitRunsQualify) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"2.0.14", true}, {"17", true},     {"007.1", true},      {"", false},       {"2..1", false},
        {".2", false},    {"2.", false},    {"2.0.14-beta", false}, {"latest", false}, {"2.0.1a", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(ClaudeCodeInstallation::isVersionName(name), expected) << '"' << name << '"';
    }
}

TEST(ClaudeCodeVersionNames, NewestFirstByNumberThenByPlainText) {
    std::vector<std::string> names = {"2.0.9", "2.0.14", "10", "2.01", "2.1", "9.9.9", "2.0.14.0"};
    std::sort(names.begin(), names.end(), ClaudeCodeInstallation::isNewerVersion);
    EXPECT_EQ(names, (std::vector<std::string>{"10", "9.9.9", "2.1", "2.01", "2.0.14.0", "2.0.14", "2.0.9"}));
}

// A home with Claude Code copies: every bundle gets the test program as its executable;
// the signature each one shows is set per bundle.
class ClaudeCodeInstallationTest : public ::testing::Test {
protected:
    fs::path root() const { return folder_.path() / "Library/Application Support/Claude/claude-code"; }

    // Returns the executable path; passing no signature leaves the fake with no outcome for that
    // bundle.
    fs::path addCopy(const std::string& version, const std::string& entry,
                     std::optional<CodeSignatureIdentity> signature = kClaude) {
        const fs::path bundle = root() / version / entry / "claude.app";
        testing::FixtureBundle copy(root() / version / entry, "claude.app", {{"CFBundleExecutable", "claude"}});
        if (signature) {
            validator_->setOutcome(bundle, *signature);
        }
        return bundle / "Contents/MacOS/claude";
    }

    std::optional<fs::path> found() const {
        // A fresh instance per lookup sees every outcome set so far, while the calls keep piling
        // up in the shared fake.
        return ClaudeCodeInstallation(validator_).executable(folder_.path());
    }

    std::vector<fs::path> checkedBundles() const {
        std::vector<fs::path> paths;
        for (const auto& call : validator_->calls()) {
            // Every validation this lookup makes must use the claudeCode requirement.
            EXPECT_EQ(call.requirement, DesignatedRequirement::claudeCode);
            paths.push_back(*call.url);
        }
        return paths;
    }

    testing::TempDirectory folder_;
    std::shared_ptr<FakeCodeSignatureValidator> validator_ = std::make_shared<FakeCodeSignatureValidator>();
};

TEST_F(ClaudeCodeInstallationTest, GreatestEntryOfTheNewestVersionWinsAndOddFoldersAreNeverOpened) {
    addCopy("2.0.9", "a");
    addCopy("2.0.14", "x");
    const fs::path best = addCopy("2.0.14", "y");
    addCopy("2.0.14-beta", "z");
    addCopy("2.0.14", ".hidden");
    EXPECT_EQ(found(), best);
    // Three parent_path steps climb from Contents/MacOS/claude to claude.app; a single call proves
    // that "x", the beta folder and ".hidden" were never validated.
    EXPECT_EQ(checkedBundles(), std::vector<fs::path>{best.parent_path().parent_path().parent_path()});
}

TEST_F(ClaudeCodeInstallationTest, FallsBackToTheNextEntryThenTheNextOlderVersion) {
    const fs::path older = addCopy("2.0.9", "a");
    const fs::path second = addCopy("2.0.14", "x");
    const fs::path newest = addCopy("2.0.14", "y");
    const auto bundleOf = [](const fs::path& executable) { return executable.parent_path().parent_path().parent_path(); };

    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Each case spoils one more candidate; the search must pass over all spoiled ones.
    const std::vector<std::pair<Case, fs::path>> steps = {
        {{"executable missing", [&] { fs::remove(newest); }}, second},
        {{"foreign team", [&] { validator_->setOutcome(bundleOf(second), CodeSignatureIdentity{"EQHXZ8M8AV", "1"}); }},
         older},
    };
    // The spoils build on each other in order: with newest's executable gone, second wins; once
    // second shows a foreign team, only older remains.
    for (const auto& [c, expected] : steps) {
        SCOPED_TRACE(c.name);
        c.spoil();
        EXPECT_EQ(found(), expected);
    }
    // An error outcome for the last remaining copy leaves nothing usable.
    validator_->setOutcome(bundleOf(older), MorvantaCoreError::untrustedCodeSignature("SecStaticCodeCheckValidity: -67061"));
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(ClaudeCodeInstallationTest, LinkedCopiesAndMissingFoldersAreSkipped) {
    // Before any copy exists the root folder is missing, so the search finds nothing.
    EXPECT_EQ(found(), std::nullopt);
    const fs::path real = addCopy("1.0", "a");
    // A link in place of an entry, and a bundle that is a link, both point at a valid copy.
    fs::create_directories(root() / "3.0");
    fs::create_directory_symlink(root() / "1.0/a", root() / "3.0/linked-entry");
    // Both linked bundles get a valid signature, so only the link check can be what skips the
    // newer 3.0 and 2.0 copies.
    validator_->setOutcome(root() / "3.0/linked-entry/claude.app", kClaude);
    fs::create_directories(root() / "2.0/b");
    fs::create_directory_symlink(root() / "1.0/a/claude.app", root() / "2.0/b/claude.app");
    validator_->setOutcome(root() / "2.0/b/claude.app", kClaude);
    EXPECT_EQ(found(), real);
}

}  // namespace
}  // namespace morvanta
