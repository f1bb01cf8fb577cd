#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// Strict percent-decoding of a URL component: every "%" must be followed by two
// hexadecimal digits (either case), and the decoded bytes must be valid UTF-8. Anything
// else gives none rather than a guess. "+" stays "+".
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

// Every byte for which `kept` is false written as "%" and two upper-case hexadecimal
// digits; the others as they are.
[[nodiscard]] std::string percentEncoded(std::string_view text, bool (*kept)(unsigned char byte));

// The same for text that may already hold escapes: a "%" followed by two hexadecimal
// digits stays the escape it is, whatever `kept` says of "%".
[[nodiscard]] std::string percentEncodedKeepingEscapes(std::string_view text,
                                                       bool (*kept)(unsigned char byte));

}  // namespace morvanta
