#pragma once

#include <filesystem>
#include <memory>

#include "app/DesktopServices.h"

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

// Starts the bundle's main executable (Contents/MacOS/<CFBundleExecutable>, a regular
// executable file inside the bundle reached without links) through the detached spawner,
// without arguments; the application then offers its own updater. Throws the bundle
// errors of MorvantaCoreError when there is no such executable, and what the spawner
// throws.
class SystemCodexUpdateOpener final : public CodexUpdateOpening {
public:
    explicit SystemCodexUpdateOpener(std::shared_ptr<DetachedSpawner> spawner);
    void openOfficialUpdaterEntry(const std::filesystem::path& bundle) override;

private:
    std::shared_ptr<DetachedSpawner> spawner_;
};

}  // namespace morvanta
