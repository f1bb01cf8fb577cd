#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvanta::testing {

// One string literal of a C++ source as the compiler sees it: adjacent literals joined
// into one, escapes resolved (\u and \x included, as UTF-8), with the line it starts on.
struct SourceLiteral {
    std::string text;
    int line = 0;

    bool operator==(const SourceLiteral&) const = default;
};

// The string literals of a C++ source text, in order. Comments and character literals are
// skipped (a quote between two digits is a digit separator); raw literals (R"d(...)d")
// are read as written. Encoding prefixes (u8, L, u, U) are read as plain literals.
[[nodiscard]] std::vector<SourceLiteral> sourceLiterals(std::string_view source);

// The .cpp and .h files directly in `folder`, tests (*Test.cpp) left out, sorted.
[[nodiscard]] std::vector<std::filesystem::path> librarySourceFiles(
    const std::filesystem::path& folder);

}  // namespace morvanta::testing
