/*
 * Runs resolve over a table of environments and override flags against one default with a trailing
 * slash, each row's expected result holding the standardized path and the development flag.
 */
#include "app/BaseDirectoryResolver.h"

#include <gtest/gtest.h>

namespace morvanta {
namespace {

TEST(BaseDirectoryResolverTest, TheOverrideCountsOnlyWhereAllowedAndNotBlank) {
    const std::filesystem::path defaultURL = "/home/user/.local/share/Morvanta/";
    // The default's trailing slash is expected to be dropped by standardization, so results
    // compare equal to this form.
    const std::filesystem::path standardDefault = "/home/user/.local/share/Morvanta";
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool allowOverride;
        BaseDirectoryResolution expected;
    };
    const Case cases[] = {
        {"not allowed", {{"MORVANTA_BASE_DIRECTORY", "/tmp/dev"}}, false, {standardDefault, false}},
        {"empty environment", {}, true, {standardDefault, false}},
        {"trimmed other directory", {{"MORVANTA_BASE_DIRECTORY", " \t/tmp/dev/../dev2/\n"}}, true, {"/tmp/dev2", true}},
        {"names the default", {{"MORVANTA_BASE_DIRECTORY", "/home/user/.local/share/./Morvanta"}}, true,
         {standardDefault, false}},
        {"blank", {{"MORVANTA_BASE_DIRECTORY", " \n\t "}}, true, {standardDefault, false}},
        {"other variable", {{"HOME", "/tmp"}}, true, {standardDefault, false}},
    };
    for (const Case& c : cases) {
        // The row's name goes into the failure message, so a failing case names itself.
        EXPECT_EQ(BaseDirectoryResolver::resolve(c.environment, c.allowOverride, defaultURL), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace morvanta
