#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanta {

// The one map from the symbol names the views and the lifecycle presentation use to the
// glyphs of the interface's symbol font (Material Icons, installed by Debian's
// fonts-material-design-icons-iconfont). A view that names a new symbol adds it here.
class SymbolGlyphs {
public:
    static constexpr std::string_view fontFile =
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";
    static constexpr std::string_view fontFamily = "Material Icons";
    // Drawn for a name the map does not know, so a missing entry shows instead of vanishing.
    static constexpr char32_t unknownGlyph = 0xe8fd;  // help_outline

    // The glyph's code point; none for a name the map does not know.
    [[nodiscard]] static std::optional<char32_t> glyph(std::string_view symbolName) noexcept;
    // Every name and its code point, in name order.
    [[nodiscard]] static const std::vector<std::pair<std::string_view, char32_t>>& all();
};

}  // namespace morvanta
