#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvanta {

// The trusted signing keys: team identifier -> raw Ed25519 public key (32 bytes). A seal
// is trusted for a team only when that team's key here made its signature.
class CodeSigningAnchors {
public:
    // The file an administrator installs; its form is {"teams": {"<team>": "<Base64 key>"}}.
    static constexpr std::string_view installedPath = "/etc/morvanta/code-signing-anchors.json";
    // Larger anchor files are refused.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;

    CodeSigningAnchors() = default;
    explicit CodeSigningAnchors(std::map<std::string, std::string> keysByTeam)
        : keysByTeam_(keysByTeam.begin(), keysByTeam.end()) {}

    // The key of `team`, or absent.
    [[nodiscard]] std::optional<std::string> key(std::string_view team) const;
    [[nodiscard]] bool empty() const noexcept { return keysByTeam_.empty(); }

    // Reads the anchors of the file at `path`. Only a regular file owned by root and not
    // writable by group or others counts (anyone else could add a key of their own), read
    // without following a link and without blocking; a missing, unsafe, oversized or
    // malformed file (one bad entry included) gives no anchors at all.
    [[nodiscard]] static CodeSigningAnchors load(const std::filesystem::path& path);
    // load(installedPath).
    [[nodiscard]] static CodeSigningAnchors loadInstalled();

    // The anchors of a document of the file's form; absent when it is malformed.
    [[nodiscard]] static std::optional<CodeSigningAnchors> parse(std::string_view json);

private:
    std::map<std::string, std::string, std::less<>> keysByTeam_;
};

}  // namespace morvanta
