/*
 * Tests validatedURL and hasConfigurationFile against the prepared managed tree of one profile.
 * SetUp prepares the hierarchy and creates the codex home with mode 0700, so each test starts from
 * a tree that passes and changes one thing at a time. refusal captures the thrown
 * MorvantaCoreError message, so the tests compare whole user-facing texts, including the offending
 * path.
 */
#include "core/profiles/ProfileConfigurationFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/foundation/SecureFileSystem.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace catalogtest;
using testing::thrownMessage;

// Profiles differ only in adapter and bundle; the ID is always kFirstID, so it matches the tree
// that paths() describes.
AppProfile profileOf(std::string adapter, std::string bundle) {
    AppProfile profile;
    profile.id = kFirstID;
    profile.adapterIdentifier = std::move(adapter);
    profile.application.bundleIdentifier = std::move(bundle);
    return profile;
}

const AppProfile kCodex = profileOf("com.morvanta.adapter.codex", "com.openai.codex");
const AppProfile kClaude =
    profileOf("com.morvanta.adapter.claude", "com.anthropic.claudefordesktop");

class ConfigurationFile : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        SecureFileSystem::prepareManagedHierarchy(paths());
        // The check later demands a private codex home, so it is created with 0700; the assertion
        // fails if it already exists.
        ASSERT_EQ(::mkdir(paths().codexHome().c_str(), 0700), 0);
    }
    [[nodiscard]] ProfilePaths paths() const { return pathsOf(kFirstID); }
    [[nodiscard]] fs::path codexConfig() const { return paths().codexHome() / "config.toml"; }
    std::string refusal(const AppProfile& profile) const {
        return thrownMessage<MorvantaCoreError>(
            [&] { (void)ProfileConfigurationFile::validatedURL(profile, paths()); });
    }
};

TEST_F(ConfigurationFile, CodexAndClaudeFilesAreFoundWhenSafe) {
    // 0644 passes because only the group and other write bits are refused, not the read bits.
    writeFile(codexConfig(), "model = \"x\"\n", 0644);
    EXPECT_EQ(ProfileConfigurationFile::validatedURL(kCodex, paths()), codexConfig());

    const fs::path claude = paths().userData / "claude_desktop_config.json";
    writeFile(claude, "{}", 0600);
    EXPECT_EQ(ProfileConfigurationFile::validatedURL(kClaude, paths()), claude);
    EXPECT_TRUE(ProfileConfigurationFile::hasConfigurationFile(kCodex));
    EXPECT_TRUE(ProfileConfigurationFile::hasConfigurationFile(kClaude));
}

TEST_F(ConfigurationFile, OtherKindsHaveNoConfigurationFile) {
    const std::string unavailable =
        "The profile configuration is unavailable: unsupported adapter or bundle identity.";
    // The adapter alone does not decide; the views offer the file only where it can exist.
    for (const AppProfile& profile : {profileOf("com.morvanta.adapter.chrome", "com.google.Chrome"),
                                      profileOf("com.morvanta.adapter.zcode", "dev.zcode.app"),
                                      profileOf("com.morvanta.adapter.codex", "com.anthropic.claudefordesktop")}) {
        // The third case pairs the codex adapter with the other bundle, showing that the adapter
        // alone is not enough.
        SCOPED_TRACE(profile.adapterIdentifier);
        EXPECT_EQ(refusal(profile), unavailable);
        EXPECT_FALSE(ProfileConfigurationFile::hasConfigurationFile(profile));
    }
}

TEST_F(ConfigurationFile, MissingOrUnsafeFilesAreRefused) {
    const std::string path = codexConfig().string();
    // Nothing has been written yet, so the first refusal is the not-found case.
    EXPECT_EQ(refusal(kCodex), "The profile configuration file does not exist at " + path + ".");

    // 0620 sets only the group write bit, which is enough for a refusal.
    writeFile(codexConfig(), "", 0620);
    EXPECT_EQ(refusal(kCodex),
              "Unsafe profile path: configuration is writable by group or others: " + path + ".");
    // Each case removes what it made, so the next one starts from an absent path.
    ASSERT_EQ(::unlink(codexConfig().c_str()), 0);

    ASSERT_EQ(::mkdir(codexConfig().c_str(), 0700), 0);
    EXPECT_EQ(refusal(kCodex),
              "Unsafe profile path: configuration is not a regular file: " + path + ".");
    ASSERT_EQ(::rmdir(codexConfig().c_str()), 0);

    // The link's target is an ordinary file outside the tree, so only the link itself causes the
    // refusal.
    writeFile(temp_.path() / "elsewhere.toml", "");
    fs::create_symlink(temp_.path() / "elsewhere.toml", codexConfig());
    EXPECT_EQ(refusal(kCodex), "Unsafe profile path: path contains a symbolic link: " + path + ".");
    ASSERT_EQ(::unlink(codexConfig().c_str()), 0);

    writeFile(codexConfig(), "", 0600);
    // Giving the file to another owner needs privileges, so this case runs only when rootMaySetUp
    // allows it.
    if (testing::rootMaySetUp("a configuration of another user")) {
        ASSERT_EQ(::chown(codexConfig().c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
        EXPECT_EQ(refusal(kCodex),
                  "Unsafe profile path: configuration is owned by uid 65534: " + path + ".");
    }
}

TEST_F(ConfigurationFile, CodexHomeMustBePrivate) {
    writeFile(codexConfig(), "", 0600);
    // Group write on the codex home is caught before the file itself is examined, even though the
    // file is safe.
    ASSERT_EQ(::chmod(paths().codexHome().c_str(), 0770), 0);
    EXPECT_EQ(refusal(kCodex), "Unsafe profile path: directory is writable by group or others: " +
                                   paths().codexHome().string() + ".");
    // Restored so that the next refusal can only come from the managed tree, showing that it is
    // validated too.
    ASSERT_EQ(::chmod(paths().codexHome().c_str(), 0700), 0);

    // 0755 carries no group or other write bit, yet the managed tree fails it, so its directories
    // are held to a stricter mode than the configuration file.
    ASSERT_EQ(::chmod(paths().cache.c_str(), 0755), 0);
    EXPECT_EQ(refusal(kCodex),
              "Unsafe profile path: managed directory failed owner/type/mode "
              "validation: " +
                  paths().cache.string() + ".");
}

}  // namespace
}  // namespace morvanta
