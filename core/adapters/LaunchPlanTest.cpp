/*
 * Checks the plans that makeCodexLaunchPlan, ChromeLaunchAdapter and ZCodeLaunchAdapter build.
 * Each plan's arguments and environment overrides are compared with expectations rebuilt in the
 * order buildLaunchPlan documents, for every proxy route, with and without profile settings.
 * Expected arguments start from each application's fixed switches, then add the proxy switch, then
 * the profile's arguments. Expected environments start from the managed variables, then add the
 * proxy variables and the profile's variables. Two further tests feed inputs each planner must
 * refuse and compare the thrown error's kind or text.
 */
#include "core/adapters/LaunchPlan.h"

#include "core/adapters/BrowserLaunchAdapters.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using Environment = std::map<std::string, std::string>;

// A Codex installation whose compatibilityStatus keeps its default. The route test relies on
// makeCodexLaunchPlan accepting that default status.
CodexInstallation codexInstallation() {
    CodexInstallation installation;
    // The trailing slash is kept on purpose: the route test expects the termination identity's
    // bundle URL without it.
    installation.bundleURL = "/Applications/Codex.app/";
    installation.bundleIdentifier = "com.openai.codex";
    installation.marketingVersion = "26.1";
    installation.buildVersion = "1234";
    installation.executableURL = "/Applications/Codex.app/Contents/MacOS/Codex";
    installation.backendURL = installation.executableURL;
    installation.signingTeamIdentifier = "2DC432GLL2";
    installation.codeDirectoryHash = "ab";
    return installation;
}

// Profile paths for a fixed identifier under the base "/base". kRoot is the root the planners
// derive from it, with the identifier in lower case, and every expected path below is written
// against kRoot.
const ProfilePaths kPaths(*Uuid::parse("0F3C1B2A-1111-4222-8333-944455556666"), "/base");
const std::string kRoot = "/base/Profiles/0f3c1b2a-1111-4222-8333-944455556666";

// The variables the Codex plan manages: every home, config and cache directory points into the
// profile root, with CODEX_HOME nested inside the profile home.
Environment codexManaged() {
    return {{"HOME", kRoot + "/home"},
            {"USERPROFILE", kRoot + "/home"},
            {"XDG_CONFIG_HOME", kRoot + "/config"},
            {"XDG_CACHE_HOME", kRoot + "/cache"},
            {"CODEX_HOME", kRoot + "/home/.codex"},
            {"CODEX_SPARKLE_ENABLED", "false"}};
}

// A proxy route puts the same URI in three variables and adds a fixed NO_PROXY list of loopback
// hosts, so these four keys are the whole environment share of a route.
Environment proxyVariables(const std::string& uri) {
    return {{"HTTP_PROXY", uri}, {"HTTPS_PROXY", uri}, {"ALL_PROXY", uri},
            {"NO_PROXY", "localhost,127.0.0.1,::1"}};
}

TEST(LaunchPlanTest, CodexArgumentsAndEnvironmentForEveryRoute) {
    struct Route {
        const char* name;
        std::optional<ProfileProxyConfiguration> proxy;
        std::string uri;
    };
    const Route routes[] = {
        {"system", std::nullopt, ""},
        {"socks5", ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080),
         "socks5://127.0.0.1:1080"},
        {"https v6", ProfileProxyConfiguration(ProfileProxyScheme::https, "::1", 8443),
         "https://[::1]:8443"},
    };
    // Values with spaces check that a variable or argument passes through as one unquoted item.
    const std::vector<ProfileEnvironmentVariable> profileVariables = {{"FOO", "bar baz"},
                                                                      {"LANG", "C"}};
    const std::vector<std::string> profileArguments = {"--enable-logging", "value with space"};
    for (const auto& route : routes) {
        // Each route runs once bare and once with the profile's settings, six plans in all.
        for (const bool withProfileSettings : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (withProfileSettings ? " +profile" : ""));
            const auto plan = makeCodexLaunchPlan(
                codexInstallation(), kPaths, route.proxy,
                withProfileSettings ? profileVariables : std::vector<ProfileEnvironmentVariable>{},
                withProfileSettings ? profileArguments : std::vector<std::string>{});

            // The fixed Codex switches come first: the profile's user-data directory and
            // --no-first-run.
            std::vector<std::string> arguments = {"--user-data-dir=" + kRoot + "/user-data",
                                                  "--no-first-run"};
            Environment environment = codexManaged();
            if (route.proxy) {
                // The proxy switch follows the fixed switches and comes before any profile
                // argument.
                arguments.push_back("--proxy-server=" + route.uri);
                // std::map::merge never overwrites a key already present. The proxy keys share
                // none with the managed set, so all four are added.
                environment.merge(proxyVariables(route.uri));
            }
            if (withProfileSettings) {
                // Profile arguments come last, after the proxy switch.
                arguments.insert(arguments.end(), profileArguments.begin(), profileArguments.end());
                // insert also leaves existing keys alone, so this expectation only models profile
                // variables whose names the managed and proxy sets do not use.
                environment.insert({{"FOO", "bar baz"}, {"LANG", "C"}});
            }
            EXPECT_EQ(plan.process.arguments, arguments);
            EXPECT_EQ(plan.process.environmentOverrides, environment);
            EXPECT_EQ(plan.process.executableURL, codexInstallation().executableURL);
            EXPECT_EQ(plan.process.paths, kPaths);
            EXPECT_EQ(plan.expectedInstallation, codexInstallation());
            // Asserted rather than expected, because the next check dereferences the optional.
            ASSERT_TRUE(plan.process.applicationTerminationIdentity);
            EXPECT_EQ(plan.process.applicationTerminationIdentity->bundleURL,
                      "/Applications/Codex.app");
        }
    }
}

// Each case must throw MorvantaCoreError of the listed kind. The cases are an unverified build, a
// profile variable naming one the plan manages, and a profile argument repeating a switch the plan
// sets itself.
TEST(LaunchPlanTest, CodexPlanRefusals) {
    struct Case {
        const char* name;
        CodexCompatibilityStatus status;
        std::vector<ProfileEnvironmentVariable> variables;
        std::vector<std::string> arguments;
        MorvantaCoreError::Case error;
        std::string message;  // empty: not compared
    };
    // The unverified build's message carries the marketing and build versions, 26.1 and 1234. The
    // other cases compare only the kind.
    const Case cases[] = {
        {"unverified build", CodexCompatibilityStatus::unverifiedVersion, {}, {},
         MorvantaCoreError::Case::unverifiedVersion, "Codex version 26.1 (1234) is not verified."},
        {"reserved HOME", CodexCompatibilityStatus::verified, {{"HOME", "/tmp"}}, {},
         MorvantaCoreError::Case::invalidEnvironmentVariables, ""},
        {"reserved CODEX_HOME", CodexCompatibilityStatus::locallyVerified, {{"CODEX_HOME", "/"}}, {},
         MorvantaCoreError::Case::invalidEnvironmentVariables, ""},
        {"proxy switch", CodexCompatibilityStatus::verified, {}, {"--proxy-server=http://x:1"},
         MorvantaCoreError::Case::invalidLaunchArguments, ""},
        {"user data switch", CodexCompatibilityStatus::verified, {}, {"--user-data-dir=/tmp"},
         MorvantaCoreError::Case::invalidLaunchArguments, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto installation = codexInstallation();
        installation.compatibilityStatus = c.status;
        try {
            (void)makeCodexLaunchPlan(installation, kPaths, std::nullopt, c.variables, c.arguments);
            // Reached only when planning did not throw. An exception of any other type escapes the
            // catch and fails the test by itself.
            ADD_FAILURE() << "planned";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.kind(), c.error);
            if (!c.message.empty()) {
                EXPECT_EQ(error.errorDescription(), c.message);
            }
        }
    }
    // locallyVerified is accepted as launch-approved, unlike unverifiedVersion.
    auto approved = codexInstallation();
    approved.compatibilityStatus = CodexCompatibilityStatus::locallyVerified;
    EXPECT_NO_THROW((void)makeCodexLaunchPlan(approved, kPaths, std::nullopt, {}, {}));
}

// An installation built from `name`, with the executable at Contents/MacOS/<name> inside its
// bundle, e.g. "/Applications/X.app/Contents/MacOS/X" for "X". Its status stays at the default.
CodexInstallation verifiedInstallation(const std::string& identifier, const std::string& team,
                                       const std::string& name) {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/" + name + ".app";
    installation.bundleIdentifier = identifier;
    installation.executableURL = installation.bundleURL / "Contents/MacOS" / name;
    installation.backendURL = installation.executableURL;
    installation.signingTeamIdentifier = team;
    installation.codeDirectoryHash = "cd";
    return installation;
}

// The two fixtures differ in bundle identifier and signing team, so each adapter's installation
// gate can tell one from the other.
const CodexInstallation kChrome = verifiedInstallation("com.google.Chrome", "EQHXZ8M8AV", "Google Chrome");
const CodexInstallation kZCode = verifiedInstallation("dev.zcode.app", "8A5X4JJ39T", "ZCode");

// The account-home lookup is injected as a lambda returning `home`, so a test can supply no home
// or a relative one. Planning runs with the first two constructor arguments null.
ChromeLaunchAdapter chromeWithHome(std::optional<std::string> home) {
    return ChromeLaunchAdapter(nullptr, nullptr, ProfilePreparer("/base"), [home] { return home; });
}

// ChromeLaunchAdapter points HOME and USERPROFILE at the account home and adds fixed switches of
// its own. ZCodeLaunchAdapter has no fixed switches and points its many variables into the profile
// root. Both then follow the same proxy and profile order as the Codex plan.
TEST(LaunchPlanTest, ChromeAndZCodeArgumentsAndEnvironmentForEveryRoute) {
    const auto chrome = chromeWithHome("/Users/ada");
    const ZCodeLaunchAdapter zcode(nullptr, nullptr, ProfilePreparer("/base"));
    struct Application {
        const char* name;
        // Each application's planner is wrapped to a common signature so one loop can drive both
        // adapters.
        std::function<CodexLaunchPlan(const std::optional<ProfileProxyConfiguration>&,
                                      const std::vector<ProfileEnvironmentVariable>&,
                                      const std::vector<std::string>&)>
            plan;
        std::vector<std::string> fixedArguments;
        Environment managed;
    };
    const Application applications[] = {
        {"chrome",
         [&](const auto& proxy, const auto& variables, const auto& arguments) {
             return chrome.makeLaunchPlan(kChrome, kPaths, proxy, variables, arguments);
         },
         {"--user-data-dir=" + kRoot + "/user-data", "--password-store=basic", "--use-mock-keychain"},
         {{"HOME", "/Users/ada"},
          {"USERPROFILE", "/Users/ada"},
          {"XDG_CONFIG_HOME", kRoot + "/config"},
          {"XDG_CACHE_HOME", kRoot + "/cache"}}},
        {"zcode",
         [&](const auto& proxy, const auto& variables, const auto& arguments) {
             return zcode.makeLaunchPlan(kZCode, kPaths, proxy, variables, arguments);
         },
         {},
         {{"HOME", kRoot + "/home"},
          {"USERPROFILE", kRoot + "/home"},
          {"XDG_CONFIG_HOME", kRoot + "/config"},
          {"XDG_CACHE_HOME", kRoot + "/cache"},
          {"ZCODE_DATA_BASE_DIR", kRoot + "/home"},
          {"ZCODE_HOME", kRoot + "/home/.zcode"},
          {"ZCODE_DESKTOP_HOME_DIR", kRoot + "/home"},
          {"ZCODE_DESKTOP_USER_DATA_DIR", kRoot + "/user-data"},
          {"ZCODE_DESKTOP_SESSION_DATA_DIR", kRoot + "/user-data/session"},
          {"ZCODE_DESKTOP_USE_ELECTRON_DEFAULT_USER_DATA", "0"}}},
    };
    // The same three routes as the Codex test, each paired with the URI it should produce.
    const std::pair<std::optional<ProfileProxyConfiguration>, std::string> routes[] = {
        {std::nullopt, ""},
        {ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080), "socks5://127.0.0.1:1080"},
        {ProfileProxyConfiguration(ProfileProxyScheme::https, "::1", 8443), "https://[::1]:8443"},
    };
    for (const auto& application : applications) {
        for (const auto& [proxy, uri] : routes) {
            for (const bool withProfileSettings : {false, true}) {
                SCOPED_TRACE(std::string(application.name) + " " + uri +
                             (withProfileSettings ? " +profile" : ""));
                const auto plan = application.plan(
                    proxy,
                    withProfileSettings ? std::vector<ProfileEnvironmentVariable>{{"EDITOR", "vi"}}
                                        : std::vector<ProfileEnvironmentVariable>{},
                    withProfileSettings ? std::vector<std::string>{"--lang=de"} : std::vector<std::string>{});
                // Expectations are rebuilt from copies on each iteration, so one iteration's
                // additions never carry into the next.
                auto arguments = application.fixedArguments;
                Environment environment = application.managed;
                if (proxy) {
                    arguments.push_back("--proxy-server=" + uri);
                    environment.merge(proxyVariables(uri));
                }
                if (withProfileSettings) {
                    arguments.push_back("--lang=de");
                    // EDITOR is outside both adapters' managed and proxy keys, so insert adds it.
                    environment.insert({"EDITOR", "vi"});
                }
                EXPECT_EQ(plan.process.arguments, arguments);
                EXPECT_EQ(plan.process.environmentOverrides, environment);
            }
        }
    }
}

// An adapter reports every installation it cannot accept with the same installationChanged text,
// whether the installation belongs to the other application, to another team, or is unapproved.
// The last cases show the account-home checks firing before the argument checks.
TEST(LaunchPlanTest, ChromeAndZCodeRefuseInstallationsAndHomesThatAreNotTheirs) {
    const ZCodeLaunchAdapter zcode(nullptr, nullptr, ProfilePreparer("/base"));
    auto otherTeam = kChrome;
    // Same bundle identifier, other team: the team alone must decide the refusal.
    otherTeam.signingTeamIdentifier = "8A5X4JJ39T";
    auto unapproved = kZCode;
    unapproved.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    // A profile argument that would itself be refused. It shows that the home check fires first.
    const std::vector<std::string> badArguments = {"--proxy-server=socks5://evil:1"};
    struct Case {
        const char* name;
        std::function<void()> plan;
        std::string message;
    };
    const Case cases[] = {
        {"zcode to chrome", [&] { (void)chromeWithHome("/h").makeLaunchPlan(kZCode, kPaths, {}, {}, {}); },
         "The Codex installation changed after the launch plan was created."},
        {"chrome of another team", [&] { (void)chromeWithHome("/h").makeLaunchPlan(otherTeam, kPaths, {}, {}, {}); },
         "The Codex installation changed after the launch plan was created."},
        {"chrome to zcode", [&] { (void)zcode.makeLaunchPlan(kChrome, kPaths, {}, {}, {}); },
         "The Codex installation changed after the launch plan was created."},
        {"zcode not approved", [&] { (void)zcode.makeLaunchPlan(unapproved, kPaths, {}, {}, {}); },
         "The Codex installation changed after the launch plan was created."},
        // The account home is looked at before the profile's arguments.
        {"no account home",
         [&] { (void)chromeWithHome(std::nullopt).makeLaunchPlan(kChrome, kPaths, {}, {}, badArguments); },
         "Cannot resolve the account home for Chrome."},
        {"relative account home",
         [&] { (void)chromeWithHome("home/ada").makeLaunchPlan(kChrome, kPaths, {}, {}, badArguments); },
         "The account home must be an absolute path."},
    };
    // Only the description is compared, so each case is known by its text alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.plan();
            ADD_FAILURE() << "planned";
        } catch (const MorvantaCoreError& error) {
            EXPECT_EQ(error.errorDescription(), c.message);
        }
    }
}

}  // namespace
}  // namespace morvanta
