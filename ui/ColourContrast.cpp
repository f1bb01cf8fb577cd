/*
 * Computes the relative luminance of a colour from its red, green and blue channels, and the
 * contrast ratio between two colours from their luminances.
 */
#include "ui/ColourContrast.h"

#include <algorithm>
#include <cmath>

namespace morvanta {

double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        // Undoes the sRGB curve: channels up to 0.04045 scale linearly by 1/12.92, and brighter
        // ones follow the 2.4 power.
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // Max over min makes the argument order irrelevant, and the 0.05 keeps black from dividing by
    // zero: white against black gives 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace morvanta
