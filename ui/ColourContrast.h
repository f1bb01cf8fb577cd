#pragma once

#include <QColor>

namespace morvanta {

// Relative luminance of an opaque colour (sRGB, as contrast ratios are defined on it): 0 for
// black, 1 for white.
[[nodiscard]] double relativeLuminance(const QColor& colour);
// How far apart two colours read, from 1 (the same) to 21 (black on white); body text wants
// at least 4.5.
[[nodiscard]] double contrastRatio(const QColor& first, const QColor& second);

}  // namespace morvanta
