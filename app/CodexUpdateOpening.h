#pragma once

#include <filesystem>

namespace morvanta {

// Brings up the Codex application so its own updater can be used; the model never
// updates Codex itself.
class CodexUpdateOpening {
public:
    CodexUpdateOpening() = default;
    CodexUpdateOpening(const CodexUpdateOpening&) = delete;
    CodexUpdateOpening& operator=(const CodexUpdateOpening&) = delete;
    virtual ~CodexUpdateOpening() = default;

    // Blocks until the application was started or refused; throws on refusal. Called from
    // background jobs only.
    virtual void openOfficialUpdaterEntry(const std::filesystem::path& bundle) = 0;
};

}  // namespace morvanta
