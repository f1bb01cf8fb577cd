#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// Strict percent-decoding of a URL component: every "%" must be followed by two
// hexadecimal digits (either case), and the decoded bytes must be valid UTF-8. Anything
// else gives none rather than a guess. "+" stays "+".
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace morvanta
