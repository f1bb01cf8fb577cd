#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The string values of a bundle's Info.plist (XML or binary property list).
class InfoPlist {
public:
    // Larger files are refused, whatever size they report.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    // Reads the file at `path` without following a link and without blocking (a FIFO
    // there must not hang an inspection); it must be a regular file. Throws
    // invalidInfoPlist with the path when it cannot be read, is too large, cannot be
    // parsed, or its top level is not a dictionary. The cause is not kept.
    [[nodiscard]] static InfoPlist read(const std::filesystem::path& path);

    // Parses property-list bytes; absent when they are not a dictionary at the top.
    [[nodiscard]] static std::optional<InfoPlist> parse(std::string_view bytes);

    // The value of `key` when it is a string (possibly empty); absent when the key is
    // missing or holds another type.
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace morvanta
