#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanta {

// The rule for a profile's display name, shared by the catalog's reader and by create and
// update: leading and trailing white space and line breaks do not count, and what remains
// holds 1 to 60 characters (grapheme clusters, so an emoji with a skin tone is one).
namespace ProfileNameRule {

inline constexpr std::size_t maximumCharacters = 60;

[[nodiscard]] std::string_view trimmed(std::string_view name) noexcept;
// Whether an already trimmed name has an acceptable length.
[[nodiscard]] bool hasAcceptableLength(std::string_view trimmedName);
// The trimmed name, or MorvantaCoreError::invalidProfileName.
[[nodiscard]] std::string validated(std::string_view name);

}  // namespace ProfileNameRule
}  // namespace morvanta
