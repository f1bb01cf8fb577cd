/*
 * Checks that the sidebar and the page are built from the section table. For every possible
 * current section there must be one row per section, in declaration order, with exactly one
 * highlighted, and each section must have its title, symbol and both identifiers.
 */
#include "app/presentation/RootPresentation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvanta {
namespace {

TEST(RootPresentationTest, SidebarHasOneRowPerSectionAndHighlightsOnlyTheCurrentOne) {
    // Every section takes a turn as current, so a highlight stuck on one row would fail for the
    // others.
    for (const AppSection current : kAppSectionAllCases) {
        const std::vector<SidebarRow> rows = sidebarRows(current);
        ASSERT_EQ(rows.size(), kAppSectionAllCases.size());
        int highlighted = 0;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            EXPECT_EQ(rows[index].section, kAppSectionAllCases[index]) << "declaration order";
            highlighted += rows[index].selected ? 1 : 0;
            // Besides the count below, each row's flag must match its own section, which pins the
            // highlight to the current one.
            EXPECT_EQ(rows[index].selected, rows[index].section == current);
        }
        EXPECT_EQ(highlighted, 1);
    }
}

TEST(RootPresentationTest, EachSectionHasItsTitleSymbolAndIdentifiers) {
    struct Case {
        AppSection section;
        const char* title;
        const char* icon;
        const char* sidebar;
        const char* placeholder;
    };
    const Case cases[] = {
        {AppSection::overview, "Overview", "house", "sidebar.overview", "placeholder.overview"},
        {AppSection::profiles, "Profiles", "square.stack.3d.up", "sidebar.profiles", "placeholder.profiles"},
        {AppSection::applications, "Applications", "square.grid.2x2", "sidebar.applications",
         "placeholder.applications"},
        {AppSection::activity, "Activity", "chart.bar.xaxis", "sidebar.activity", "placeholder.activity"},
        {AppSection::compatibility, "Compatibility", "link", "sidebar.compatibility",
         "placeholder.compatibility"},
        {AppSection::settings, "Settings", "gearshape", "sidebar.settings", "placeholder.settings"},
    };
    // Built once with profiles current, because selection must not change any other field of the
    // rows.
    const std::vector<SidebarRow> rows = sidebarRows(AppSection::profiles);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.title);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const SidebarRow& candidate) { return candidate.section == each.section; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->title, each.title);
        EXPECT_EQ(row->icon, each.icon);
        EXPECT_EQ(row->identifier, each.sidebar);
        const RootPage page = rootPage(each.section);
        EXPECT_EQ(page.section, each.section);
        EXPECT_EQ(page.title, each.title);
        EXPECT_EQ(page.icon, each.icon);
        EXPECT_EQ(page.placeholderIdentifier, each.placeholder);
        // Only a non-empty page is required, so naming a section's real page in the table keeps
        // this test passing.
        EXPECT_FALSE(page.page.empty());
    }
}

}  // namespace
}  // namespace morvanta
