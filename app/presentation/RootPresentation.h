#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/AppViewStates.h"

// The main window's frame: the sidebar's rows and the page each section shows.

namespace morvanta {

// One section of the main window: its symbol, and the QML type of its page.
struct SectionPresentation {
    AppSection section;
    std::string_view icon;
    // The page's QML type in the module Morvanta.Ui; "PlaceholderView" until the section's
    // page lands, when its one line in the table names the page instead.
    std::string_view page;
};

// Every section in declaration order.
[[nodiscard]] const std::vector<SectionPresentation>& sectionPresentations();
[[nodiscard]] const SectionPresentation& sectionPresentation(AppSection section);

// "<screen>." followed by the section's raw value in lower case ("sidebar.overview"); never
// translated.
[[nodiscard]] std::string sectionIdentifier(std::string_view screen, AppSection section);

// One row of the sidebar.
struct SidebarRow {
    AppSection section;
    // The English title, rendered in the interface language.
    std::string title;
    std::string icon;
    std::string identifier;
    // The row of the model's section: the only highlighted one.
    bool selected = false;

    bool operator==(const SidebarRow&) const = default;
};

[[nodiscard]] std::vector<SidebarRow> sidebarRows(AppSection current);

// The page on the right of the sidebar.
struct RootPage {
    AppSection section;
    std::string title;
    std::string icon;
    std::string page;
    // What the placeholder page is found by ("placeholder.settings").
    std::string placeholderIdentifier;

    bool operator==(const RootPage&) const = default;
};

[[nodiscard]] RootPage rootPage(AppSection current);

}  // namespace morvanta
