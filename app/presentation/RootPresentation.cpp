/*
 * Builds the main window's frame from one static table of sections. The sidebar gets one row per
 * table line, in table order, and the page takes its icon and QML type from the current section's
 * line. Titles are the sections' raw values, and identifiers join a screen prefix to that raw
 * value in lower case.
 */
#include "app/presentation/RootPresentation.h"

#include <algorithm>
#include <cctype>

namespace morvanta {

const std::vector<SectionPresentation>& sectionPresentations() {
    // A page that lands replaces "PlaceholderView" on its section's line.
    static const std::vector<SectionPresentation> sections = {
        {AppSection::overview, "house", "OverviewDashboardView"},
        {AppSection::profiles, "square.stack.3d.up", "ProfilesView"},
        {AppSection::applications, "square.grid.2x2", "ApplicationsDashboardView"},
        {AppSection::activity, "chart.bar.xaxis", "ActivityHistoryView"},
        {AppSection::compatibility, "link", "CompatibilityDashboardView"},
        {AppSection::settings, "gearshape", "MorvantaUsageSettingsView"},
    };
    return sections;
}

const SectionPresentation& sectionPresentation(AppSection section) {
    const auto& sections = sectionPresentations();
    // Dereferences the first match, so any section passed in needs a line in the table.
    return *std::find_if(sections.begin(), sections.end(),
                         [section](const SectionPresentation& each) { return each.section == section; });
}

std::string sectionIdentifier(std::string_view screen, AppSection section) {
    std::string identifier(screen);
    identifier += '.';
    for (const char character : toRaw(section)) {
        // Converting through unsigned char keeps tolower defined for bytes above 127. For
        // overview, the raw "Overview" becomes "sidebar.overview".
        identifier += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return identifier;
}

std::vector<SidebarRow> sidebarRows(AppSection current) {
    std::vector<SidebarRow> rows;
    for (const SectionPresentation& each : sectionPresentations()) {
        rows.push_back({each.section, std::string(toRaw(each.section)), std::string(each.icon),
                        sectionIdentifier("sidebar", each.section), each.section == current});
    }
    return rows;
}

RootPage rootPage(AppSection current) {
    const SectionPresentation& shown = sectionPresentation(current);
    return {current, std::string(toRaw(current)), std::string(shown.icon), std::string(shown.page),
            sectionIdentifier("placeholder", current)};
}

}  // namespace morvanta
