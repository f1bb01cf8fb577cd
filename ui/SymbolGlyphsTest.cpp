#include "ui/SymbolGlyphs.h"

#include <QRawFont>
#include <QString>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace morvanta {
namespace {

// Every symbol the views and the lifecycle presentation name has a glyph that the symbol
// font really draws.
TEST(SymbolGlyphsTest, EveryNamedSymbolHasAGlyphOfTheFont) {
    const std::vector<std::string_view> named = {
        // lifecycle presentation
        "circle.fill", "eye", "exclamationmark.triangle", "stop.circle", "checkmark.circle",
        "lock.trianglebadge.exclamationmark", "xmark.circle", "clock", "play.circle",
        "arrow.clockwise",
        // shared components, chips, sidebar and pages
        "xmark.circle.fill", "info.circle.fill", "terminal.fill", "checkmark.circle.fill",
        "clock.fill", "network", "network.slash", "hammer.fill", "exclamationmark.triangle.fill",
        "square.stack.3d.up", "app.dashed", "house", "square.grid.2x2", "chart.bar.xaxis",
        "link", "gearshape", "gearshape.fill", "plus", "laptopcomputer", "flask",
        "checkmark.shield", "exclamationmark.shield", "exclamationmark.circle.fill",
        "hourglass", "play.circle.fill", "wrench.and.screwdriver", "arrow.clockwise.circle.fill",
        "arrow.down.circle", "arrow.down.circle.fill", "checkmark", "clock.arrow.circlepath",
        "doc.on.doc", "doc.text.magnifyingglass", "externaldrive", "folder",
        "macwindow.on.rectangle", "minus.circle", "person.2", "sidebar.right",
        "square.stack.3d.up.badge.a", "trash", "xmark", "xmark.octagon",
    };
    const QRawFont font(QString::fromUtf8(SymbolGlyphs::fontFile), 16);
    ASSERT_TRUE(font.isValid()) << "the symbol font is missing: " << SymbolGlyphs::fontFile;
    for (const std::string_view name : named) {
        const auto glyph = SymbolGlyphs::glyph(name);
        ASSERT_TRUE(glyph.has_value()) << name;
        EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(*glyph))) << name;
    }
    EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(SymbolGlyphs::unknownGlyph)));
    EXPECT_FALSE(SymbolGlyphs::glyph("no.such.symbol").has_value());
    EXPECT_FALSE(SymbolGlyphs::glyph("").has_value());

    // The map is sorted and has no name twice (the lookup relies on it), and every entry
    // draws too.
    const auto& all = SymbolGlyphs::all();
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_LT(all[i - 1].first, all[i].first);
    }
    for (const auto& [name, codePoint] : all) {
        EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(codePoint))) << name;
    }
}

}  // namespace
}  // namespace morvanta
