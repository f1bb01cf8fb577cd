#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/CodexInstallation.h"

namespace morvanta {

// The four kinds of application Morvanta manages. A profile stores the adapter identifier
// of its kind; on disk a kind is recognised by its bundle identifier together with the
// team that signed it. All comparisons are exact, case-sensitive text equality.
namespace ManagedApplicationSupport {

inline constexpr std::string_view codexAdapterIdentifier = "com.morvanta.adapter.codex";
inline constexpr std::string_view claudeAdapterIdentifier = "com.morvanta.adapter.claude";
inline constexpr std::string_view zcodeAdapterIdentifier = "com.morvanta.adapter.zcode";
inline constexpr std::string_view chromeAdapterIdentifier = "com.morvanta.adapter.chrome";

struct ManagedApplicationKind {
    std::string_view adapterIdentifier;
    std::string_view bundleIdentifier;
    std::string_view signingTeamIdentifier;
};

// In the order in which both questions test them.
inline constexpr std::array<ManagedApplicationKind, 4> kinds{{
    {codexAdapterIdentifier, "com.openai.codex", "2DC432GLL2"},
    {claudeAdapterIdentifier, "com.anthropic.claudefordesktop", "Q6L2SF6YDW"},
    {zcodeAdapterIdentifier, "dev.zcode.app", "8A5X4JJ39T"},
    {chromeAdapterIdentifier, "com.google.Chrome", "EQHXZ8M8AV"},
}};

// The adapter serving an inspected installation: the first kind whose bundle identifier
// and signing team both equal the installation's. A known bundle signed by another team
// gives none; that is not an error.
[[nodiscard]] std::optional<std::string> adapterIdentifier(const CodexInstallation& installation);

// Whether a stored profile names a kind that exists: some kind has this adapter identifier
// and this bundle identifier. The team is not consulted (profiles do not store it; the
// launch adapters verify the signature when they inspect the installation). The overload
// for a whole profile is declared with the profile record.
[[nodiscard]] bool isSupported(std::string_view adapterIdentifier,
                               std::string_view bundleIdentifier) noexcept;

}  // namespace ManagedApplicationSupport
}  // namespace morvanta
