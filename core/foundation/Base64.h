#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanta::Base64 {

// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
std::string encode(std::string_view bytes);

// Strict decoding of the form `encode` writes: a length that is a multiple of 4, only the
// standard alphabet, at most two '=' and only at the end, and the canonical spelling of its
// bytes. Anything else (white space and line breaks included) gives absent.
std::optional<std::string> decode(std::string_view text);

}  // namespace morvanta::Base64
