/*
 * Tests the home-directory and environment lookups: userHomeDirectory is driven by a lookup built
 * from a fixed map, accountHomeDirectory is checked against getpwuid, and processEnvironmentValue
 * against the real environment, which the test sets and unsets around it. The first test needs the
 * account running it to have an absolute home, since every fallback case expects that home.
 */
#include "platform/UserDirectories.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvanta::platform {
namespace {

// The map is moved into the lambda, so the lookup answers from its own copy. A name missing from
// the map is absent, as an unset variable would be, while a present empty value stays an empty
// string.
EnvironmentLookup fixedEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        if (const auto found = values.find(name); found != values.end()) {
            return found->second;
        }
        return std::nullopt;
    };
}

TEST(UserDirectories, AnAbsoluteHomeWinsAndAnythingElseFallsBackToTheAccount) {
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(account->pw_dir[0], '/') << "the test account needs an absolute home";
    const std::string accountHome = account->pw_dir;

    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"HOME", "/tmp/elsewhere"}}, "/tmp/elsewhere"},
        {{{"HOME", "/"}}, "/"},
        {{{"HOME", "relative/home"}}, accountHome},
        {{{"HOME", "./"}}, accountHome},
        {{{"HOME", ""}}, accountHome},
        {{}, accountHome},
        {{{"XDG_CONFIG_HOME", "/tmp/config"}}, accountHome},
    };
    // Each case shows which value wins: "relative/home", "./" and "" are not absolute, so they
    // fall back to the account, as do a missing HOME and an environment holding only some other
    // variable.
    for (const auto& c : cases) {
        const auto home = userHomeDirectory(fixedEnvironment(c.environment));
        ASSERT_TRUE(home);
        EXPECT_EQ(home->string(), c.expected)
            << (c.environment.count("HOME") ? "HOME=" + c.environment.at("HOME") : "no HOME");
    }
}

TEST(UserDirectories, AccountHomeComesFromTheUserDatabase) {
    const passwd* root = ::getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(accountHomeDirectory(0), std::string(root->pw_dir));

    // Debian reserves uids 65000-65533 and never assigns them.
    constexpr uid_t kUnassigned = 65533;
    // This assertion proves the uid has no entry on this machine, so the next expectation covers
    // the no-entry path rather than depending on a local account.
    ASSERT_EQ(::getpwuid(kUnassigned), nullptr);
    EXPECT_EQ(accountHomeDirectory(kUnassigned), std::nullopt);
}

// Unsets the variable again however the test ends.
class ScopedVariable {
public:
    // Only the pointer is kept, so the name must outlive the object; the string literal the test
    // passes does.
    explicit ScopedVariable(const char* name) : name_(name) {}
    ~ScopedVariable() { ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

TEST(UserDirectories, ReadsTheProcessEnvironment) {
    constexpr const char* kName = "MORVANTA_USER_DIRECTORIES_TEST";
    // The variable must start unset, because the destructor unsets it and would otherwise drop a
    // value the process already had.
    ASSERT_EQ(::getenv(kName), nullptr);
    const ScopedVariable restore(kName);
    EXPECT_EQ(processEnvironmentValue(kName), std::nullopt);

    // An empty value is set on purpose: it must read back as an empty string, not as absent.
    ASSERT_EQ(::setenv(kName, "", 1), 0);
    EXPECT_EQ(processEnvironmentValue(kName), std::string());
    ASSERT_EQ(::setenv(kName, "/some/where", 1), 0);
    EXPECT_EQ(processEnvironmentValue(kName), std::string("/some/where"));
    ASSERT_EQ(::unsetenv(kName), 0);
    EXPECT_EQ(processEnvironmentValue(kName), std::nullopt);
}

}  // namespace
}  // namespace morvanta::platform
