#include "ui/SymbolGlyphs.h"

#include <algorithm>

namespace morvanta {

namespace {

// Symbol name -> Material Icons code point (the icon's own name in the comment). Sorted by
// name; the test holds it to that.
const std::vector<std::pair<std::string_view, char32_t>> kGlyphs = {
    {"app.dashed", 0xe5c3},                           // apps
    {"arrow.clockwise", 0xe5d5},                      // refresh
    {"arrow.clockwise.circle.fill", 0xe2e7},          // change_circle
    {"arrow.down.circle", 0xf181},                    // arrow_circle_down
    {"arrow.down.circle.fill", 0xf000},               // download_for_offline
    {"chart.bar.xaxis", 0xe26b},                      // bar_chart
    {"checkmark", 0xe5ca},                            // check
    {"checkmark.circle", 0xe92d},                     // check_circle_outline
    {"checkmark.circle.fill", 0xe86c},                // check_circle
    {"checkmark.shield", 0xe8e8},                     // verified_user
    {"chevron.down", 0xe5cf},                         // expand_more
    {"circle.fill", 0xef4a},                          // circle
    {"clock", 0xe8b5},                                // schedule
    {"clock.arrow.circlepath", 0xe889},               // history
    {"clock.fill", 0xe924},                           // watch_later
    {"doc.on.doc", 0xe14d},                           // content_copy
    {"doc.text.magnifyingglass", 0xe880},             // find_in_page
    {"exclamationmark.circle.fill", 0xe000},          // error
    {"exclamationmark.shield", 0xf014},               // gpp_maybe
    {"exclamationmark.triangle", 0xf083},             // warning_amber
    {"exclamationmark.triangle.fill", 0xe002},        // warning
    {"externaldrive", 0xe1db},                        // storage
    {"eye", 0xe8f4},                                  // visibility
    {"flask", 0xea4b},                                // science
    {"folder", 0xe2c7},                               // folder
    {"gearshape", 0xe8b8},                            // settings
    {"gearshape.fill", 0xe8b8},                       // settings
    {"hammer.fill", 0xea3c},                          // construction
    {"hourglass", 0xe88b},                            // hourglass_empty
    {"house", 0xe88a},                                // home
    {"info.circle.fill", 0xe88e},                     // info
    {"laptopcomputer", 0xe31e},                       // laptop
    {"link", 0xe157},                                 // link
    {"lock.trianglebadge.exclamationmark", 0xeade},   // lock_reset
    {"macwindow.on.rectangle", 0xe069},               // web_asset
    {"minus.circle", 0xe15d},                         // remove_circle_outline
    {"network", 0xe80b},                              // public
    {"network.slash", 0xf1ca},                        // public_off
    {"person.2", 0xe7fb},                             // people
    {"play.circle", 0xe039},                          // play_circle_outline
    {"play.circle.fill", 0xe038},                     // play_circle_filled
    {"plus", 0xe145},                                 // add
    {"sidebar.right", 0xf114},                        // view_sidebar
    {"square.grid.2x2", 0xe9b0},                      // grid_view
    {"square.stack.3d.up", 0xe53b},                   // layers
    {"square.stack.3d.up.badge.a", 0xe661},           // auto_awesome_motion
    {"stop.circle", 0xef71},                          // stop_circle
    {"terminal.fill", 0xeb8e},                        // terminal
    {"trash", 0xe872},                                // delete
    {"wrench.and.screwdriver", 0xe869},               // build
    {"xmark", 0xe5cd},                                // close
    {"xmark.circle", 0xe888},                         // highlight_off
    {"xmark.circle.fill", 0xe5c9},                    // cancel
    {"xmark.octagon", 0xe99a},                        // dangerous
};

}  // namespace

std::optional<char32_t> SymbolGlyphs::glyph(std::string_view symbolName) noexcept {
    const auto found = std::lower_bound(
        kGlyphs.begin(), kGlyphs.end(), symbolName,
        [](const auto& entry, std::string_view name) { return entry.first < name; });
    if (found == kGlyphs.end() || found->first != symbolName) {
        return std::nullopt;
    }
    return found->second;
}

const std::vector<std::pair<std::string_view, char32_t>>& SymbolGlyphs::all() {
    return kGlyphs;
}

}  // namespace morvanta
