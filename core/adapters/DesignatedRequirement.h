#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanta {

// The one requirement form the signature layer accepts: a Developer ID chain whose leaf
// names the signing team, for code with a given identifier.
struct DesignatedRequirement {
    std::string identifier;
    std::string teamIdentifier;

    bool operator==(const DesignatedRequirement&) const = default;

    // The identifier and team of a text of exactly the Developer ID form; absent for any
    // other text (another form, extra spaces, an empty or quoted identifier or team).
    [[nodiscard]] static std::optional<DesignatedRequirement> parse(std::string_view text);

    // The texts of the verified products, used verbatim.
    static constexpr std::string_view codex =
        R"(identifier "com.openai.codex" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "2DC432GLL2")";
    static constexpr std::string_view claudeDesktop =
        R"(identifier "com.anthropic.claudefordesktop" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "Q6L2SF6YDW")";
    static constexpr std::string_view claudeCode =
        R"(identifier "com.anthropic.claude-code" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "Q6L2SF6YDW")";
    static constexpr std::string_view googleChrome =
        R"(identifier "com.google.Chrome" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "EQHXZ8M8AV")";
    static constexpr std::string_view zcode =
        R"(identifier "dev.zcode.app" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "8A5X4JJ39T")";
};

}  // namespace morvanta
