/*
 * Exercises the planning half of ClaudeLaunchAdapter against a temporary home: the arguments and
 * environment overrides of each proxy route, how the managed environment overrides the rest and is
 * validated, when a Claude Code folder goes in front of PATH, and which installations are refused.
 * Each test makes fresh adapters from the fixture, which share its fake signature validator, home
 * and authorisation service.
 */
#include "core/adapters/ClaudeLaunchAdapter.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/adapters/FakeCodeSignatureValidator.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/TempDirectory.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// An installation that passes the adapter's identity checks, with the backend being the executable
// itself; tests copy it and change one field to make it fail.
CodexInstallation claudeInstallation() {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/Claude.app";
    installation.bundleIdentifier = "com.anthropic.claudefordesktop";
    installation.executableURL = "/Applications/Claude.app/Contents/MacOS/Claude";
    installation.backendURL = installation.executableURL;
    installation.signingTeamIdentifier = "Q6L2SF6YDW";
    installation.codeDirectoryHash = "cd";
    return installation;
}

// Plans against a temporary real home, with Claude Code present there or not.
class ClaudeLaunchPlanTest : public ::testing::Test {
protected:
    // Every signature check the fake performs reports the same team as claudeInstallation, so an
    // executable placed by installClaudeCode is accepted.
    ClaudeLaunchPlanTest() { validator_->setDefaultOutcome(CodeSignatureIdentity{"Q6L2SF6YDW", "ee"}); }

    ClaudeLaunchAdapter adapter() {
        // No inspector or signature validator is given, so these adapters are only used for
        // makeLaunchPlan; the fixture's authority outlives them, as the constructor requires.
        return ClaudeLaunchAdapter(nullptr, nullptr, ClaudeCodeInstallation(validator_),
                                   ProfilePreparer(home()), home(), authority_);
    }
    fs::path home() const { return temp_.path() / "home"; }
    fs::path installClaudeCode() const {
        // Lays out an executable shell script below version and architecture folders under the
        // home, and returns the folder the plan is expected to put first on PATH.
        const fs::path macos = home() / ClaudeCodeInstallation::rootRelativePath / "2.0.14" / "arm64" /
                               "claude.app/Contents/MacOS";
        fs::create_directories(macos);
        std::ofstream(macos / "claude") << "#!/bin/sh\n";
        fs::permissions(macos / "claude", fs::perms(0755));
        return macos;
    }

    testing::TempDirectory temp_;
    std::shared_ptr<FakeCodeSignatureValidator> validator_ = std::make_shared<FakeCodeSignatureValidator>();
    ClaudeLaunchAuthorizationService authority_;
    ProfilePaths paths_{*Uuid::parse("0F3C1B2A-1111-4222-8333-944455556666"), "/base"};
};

TEST_F(ClaudeLaunchPlanTest, ArgumentsAndEnvironmentForEveryRoute) {
    // The profile root joins the base, Profiles and the fixture's profile identifier in lower
    // case.
    const std::string root = "/base/Profiles/0f3c1b2a-1111-4222-8333-944455556666";
    const std::pair<std::optional<ProfileProxyConfiguration>, std::string> routes[] = {
        {std::nullopt, ""},
        {ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080), "socks5://127.0.0.1:1080"},
        {ProfileProxyConfiguration(ProfileProxyScheme::https, "::1", 8443), "https://[::1]:8443"},
    };
    const auto claude = adapter();
    for (const auto& [proxy, uri] : routes) {
        for (const bool withProfileSettings : {false, true}) {
            SCOPED_TRACE(uri + (withProfileSettings ? " +profile" : ""));
            // The profile's own CLAUDE_USER_DATA_DIR is offered only to show it is ignored: the
            // expected map keeps the profile's user-data folder and gains just EDITOR.
            const auto plan = claude.makeLaunchPlan(
                claudeInstallation(), paths_, proxy,
                withProfileSettings
                    ? std::vector<ProfileEnvironmentVariable>{{"CLAUDE_USER_DATA_DIR", "/x"}, {"EDITOR", "vi"}}
                    : std::vector<ProfileEnvironmentVariable>{},
                withProfileSettings ? std::vector<std::string>{"--lang=de"} : std::vector<std::string>{},
                {});
            std::vector<std::string> arguments;
            // HOME and USERPROFILE stay the real home; configuration, cache and user data move
            // into the profile root.
            Environment environment = {{"HOME", home().string()},
                                       {"USERPROFILE", home().string()},
                                       {"XDG_CONFIG_HOME", root + "/config"},
                                       {"XDG_CACHE_HOME", root + "/cache"},
                                       {"CLAUDE_USER_DATA_DIR", root + "/user-data"}};
            // With a proxy the plan carries one --proxy-server argument, before any profile
            // arguments, plus four variables, NO_PROXY keeping loopback traffic direct.
            if (proxy) {
                arguments.push_back("--proxy-server=" + uri);
                environment.insert({{"HTTP_PROXY", uri}, {"HTTPS_PROXY", uri}, {"ALL_PROXY", uri},
                                    {"NO_PROXY", "localhost,127.0.0.1,::1"}});
            }
            if (withProfileSettings) {
                arguments.push_back("--lang=de");
                environment.insert({"EDITOR", "vi"});
            }
            EXPECT_EQ(plan.process.arguments, arguments);
            EXPECT_EQ(plan.process.environmentOverrides, environment);
        }
    }
}

TEST_F(ClaudeLaunchPlanTest, TheManagedEnvironmentHasTheLastWord) {
    const auto proxy = ProfileProxyConfiguration(ProfileProxyScheme::http, "127.0.0.1", 8080);
    // The managed HTTP_PROXY replaces only that variable: the --proxy-server argument and
    // HTTPS_PROXY still carry the profile's proxy.
    const auto plan = adapter().makeLaunchPlan(
        claudeInstallation(), paths_, proxy, {}, {},
        {{"HTTP_PROXY", "http://elsewhere:1"}, {"HOME", "/managed"}, {"BROWSER", "/shim"}});
    EXPECT_EQ(plan.process.arguments, std::vector<std::string>{"--proxy-server=http://127.0.0.1:8080"});
    EXPECT_EQ(plan.process.environmentOverrides.at("HTTP_PROXY"), "http://elsewhere:1");
    EXPECT_EQ(plan.process.environmentOverrides.at("HTTPS_PROXY"), "http://127.0.0.1:8080");
    EXPECT_EQ(plan.process.environmentOverrides.at("HOME"), "/managed");
    EXPECT_EQ(plan.process.environmentOverrides.at("BROWSER"), "/shim");

    // A leading digit, a hyphen or an empty name is each refused with the same message naming the
    // variable.
    for (const std::string name : {"1X", "A-B", ""}) {
        SCOPED_TRACE(name);
        try {
            (void)adapter().makeLaunchPlan(claudeInstallation(), paths_, std::nullopt, {}, {}, {{name, "v"}});
            ADD_FAILURE() << "planned";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.errorDescription(), "Managed environment contains an invalid value for " + name + ".");
        }
    }
    // Built with an explicit length of three so the embedded NUL survives into the value.
    EXPECT_THROW((void)adapter().makeLaunchPlan(claudeInstallation(), paths_, std::nullopt, {}, {},
                                                {{"V", std::string("a\0b", 3)}}),
                 MorvantaCoreError);
}

TEST_F(ClaudeLaunchPlanTest, ClaudeCodeGoesFirstOnPath) {
    // With no Claude Code under the home, the plan sets no PATH at all.
    EXPECT_FALSE(adapter().makeLaunchPlan(claudeInstallation(), paths_, std::nullopt, {}, {}, {})
                     .process.environmentOverrides.contains("PATH"));
    const std::string folder = installClaudeCode().string();
    struct Case {
        const char* name;
        std::vector<ProfileEnvironmentVariable> variables;
        Environment managed;
        std::string expected;
    };
    // The folder is prepended in both cases; a managed PATH replaces the profile's but not that
    // prefix, giving folder + ":/m".
    const Case cases[] = {
        {"profile PATH", {{"PATH", "/opt/bin"}}, {}, folder + ":/opt/bin"},
        {"managed PATH wins", {{"PATH", "/opt/bin"}}, {{"PATH", "/m"}}, folder + ":/m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adapter()
                      .makeLaunchPlan(claudeInstallation(), paths_, std::nullopt, c.variables, {}, c.managed)
                      .process.environmentOverrides.at("PATH"),
                  c.expected);
    }
    // With no PATH given, the folder goes before this process's own PATH, or before the adapter's
    // fallbackPath when it is unset.
    const char* own = std::getenv("PATH");
    EXPECT_EQ(adapter().makeLaunchPlan(claudeInstallation(), paths_, std::nullopt, {}, {}, {})
                  .process.environmentOverrides.at("PATH"),
              folder + ":" + (own ? own : "/usr/bin:/bin:/usr/sbin:/sbin"));
}

TEST_F(ClaudeLaunchPlanTest, OnlyAnApprovedClaudeOfItsTeamIsPlanned) {
    // A foreign bundle identifier, another signing team and an unverified version each raise
    // installationChanged, not an authorisation error.
    auto chrome = claudeInstallation();
    chrome.bundleIdentifier = "com.google.Chrome";
    auto otherTeam = claudeInstallation();
    otherTeam.signingTeamIdentifier = "EQHXZ8M8AV";
    auto unapproved = claudeInstallation();
    unapproved.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    for (const auto& installation : {chrome, otherTeam, unapproved}) {
        try {
            (void)adapter().makeLaunchPlan(installation, paths_, std::nullopt, {}, {}, {});
            ADD_FAILURE() << "planned";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), MorvantaCoreError::Case::installationChanged);
        }
    }
}

}  // namespace
}  // namespace morvanta
