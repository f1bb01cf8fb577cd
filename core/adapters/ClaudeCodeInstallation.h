#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/adapters/CodeSignatureValidating.h"

namespace morvanta {

// Finds the newest validly signed copy of Claude Code that Claude desktop keeps under a
// home directory:
//
//   <home>/Library/Application Support/Claude/claude-code/<version>/<entry>/claude.app/Contents/MacOS/claude
//
// Versions are folder names of dot-separated decimal numbers, tried newest first; within
// a version the entries are tried greatest name first. A candidate counts only when its
// bundle is a real directory reached without links, its executable passes the member
// check and the bundle's signature meets the Claude Code requirement with Claude's team.
class ClaudeCodeInstallation {
public:
    static constexpr std::string_view rootRelativePath = "Library/Application Support/Claude/claude-code";
    static constexpr std::string_view bundleName = "claude.app";
    static constexpr std::string_view executableRelativePath = "Contents/MacOS/claude";

    // Without a validator: the platform's.
    explicit ClaudeCodeInstallation(std::shared_ptr<const CodeSignatureValidating> signatureValidator = nullptr);

    // The executable to use, or none. Never throws: every failure only rules a candidate out.
    [[nodiscard]] std::optional<std::filesystem::path> executable(
        const std::filesystem::path& homeDirectory) const noexcept;

    // True when `name` is one or more non-empty runs of ASCII digits joined by single dots.
    [[nodiscard]] static bool isVersionName(std::string_view name) noexcept;
    // Newest first: digit runs compared by value; names equal that way put the greater in
    // plain text order first.
    [[nodiscard]] static bool isNewerVersion(std::string_view a, std::string_view b) noexcept;

private:
    [[nodiscard]] bool isUsable(const std::filesystem::path& bundle,
                                const std::filesystem::path& executable) const;

    std::shared_ptr<const CodeSignatureValidating> signatureValidator_;
};

}  // namespace morvanta
