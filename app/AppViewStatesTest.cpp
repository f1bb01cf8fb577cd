/*
 * Checks that the section table keeps its raw titles in declaration order and parses only exact
 * matches, and that each view state compares its case before its payload.
 */
#include "app/AppViewStates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

TEST(AppSectionTest, RawValuesAreTheEnglishTitlesAndNothingElseConstructsASection) {
    const std::vector<std::pair<AppSection, std::string>> titles = {
        {AppSection::overview, "Overview"},         {AppSection::profiles, "Profiles"},
        {AppSection::applications, "Applications"}, {AppSection::activity, "Activity"},
        {AppSection::compatibility, "Compatibility"}, {AppSection::settings, "Settings"},
    };
    // Comparing sizes first keeps the indexed loop in bounds; the loop then checks that allCases
    // follows declaration order.
    ASSERT_EQ(kAppSectionAllCases.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(kAppSectionAllCases[i], titles[i].first);
        EXPECT_EQ(toRaw(titles[i].first), titles[i].second);
        EXPECT_EQ(appSectionFromRaw(titles[i].second), titles[i].first);
    }
    // A lower-case, empty, trailing-space, upper-case or near-miss title parses to no section.
    for (const char* other : {"settings", "", "Settings ", "SETTINGS", "Profile"}) {
        EXPECT_EQ(appSectionFromRaw(other), std::nullopt) << other;
    }
}

// Only the bundle path and build version are set, so two results differ in build alone.
CodexInstallation installationOf(const std::string& build) {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/ChatGPT.app";
    installation.buildVersion = build;
    return installation;
}

// Equality compares the case, then the payload.
TEST(AppViewStatesTest, EqualityIsCaseThenPayload) {
    EXPECT_EQ(CatalogViewState::failed("a"), CatalogViewState::failed("a"));
    EXPECT_NE(CatalogViewState::failed("a"), CatalogViewState::failed("b"));
    // Both states carry an empty message, so only their cases tell them apart.
    EXPECT_NE(CatalogViewState::failed(""), CatalogViewState::idle());
    EXPECT_NE(CatalogViewState::loading(), CatalogViewState::loaded());

    EXPECT_EQ(InstallationViewState::available(installationOf("1")),
              InstallationViewState::available(installationOf("1")));
    EXPECT_NE(InstallationViewState::available(installationOf("1")),
              InstallationViewState::available(installationOf("2")));
    EXPECT_NE(InstallationViewState::unavailable(""), InstallationViewState::loading());
    EXPECT_EQ(InstallationViewState::available(installationOf("1")).installation()->buildVersion, "1");
    // A loading state holds no installation, so the accessor returns null.
    EXPECT_EQ(InstallationViewState::loading().installation(), nullptr);

    EXPECT_NE(ProfileCreationState::failed("x"), ProfileCreationState::uncertain("x"));
    EXPECT_NE(CompatibilityCheckViewState::failed(""), CompatibilityCheckViewState::idle());
    EXPECT_EQ(CodexUpdateViewState::requested("1.0", "7"), CodexUpdateViewState::requested("1.0", "7"));
    EXPECT_NE(CodexUpdateViewState::requested("1.0", "7"), CodexUpdateViewState::installed("1.0", "7"));
    EXPECT_NE(CodexUpdateViewState::requested("1.0", "7"), CodexUpdateViewState::requested("1.0", "8"));
    // "17" with "" against "1" with "7": the two versions are compared as separate fields, not as
    // joined text.
    EXPECT_NE(CodexUpdateViewState::requested("17", ""), CodexUpdateViewState::requested("1", "7"));
    EXPECT_NE(YouTrackIntegrationViewState::unavailable(""), YouTrackIntegrationViewState::unknown());
}

}  // namespace
}  // namespace morvanta
