#pragma once

#include <filesystem>
#include <memory>

#include "app/ProfileLifecycleComponents.h"
#include "core/adapters/BrowserLaunchAdapters.h"
#include "core/adapters/ClaudeLaunchAdapter.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "core/sidecar/XraySidecarSupervisor.h"
#include "core/supervision/ProcessSupervisor.h"

namespace morvanta {

// The real components, one each, before they are put behind the lifecycle service's
// narrow interfaces. The adapters launch through `supervisor`.
struct LifecycleCoreComponents {
    std::shared_ptr<ProcessSupervisor> supervisor;
    std::shared_ptr<XraySidecarSupervisor> sidecar;
    std::shared_ptr<const CodexLaunchAdapter> codex;
    std::shared_ptr<const ClaudeLaunchAdapter> claude;
    std::shared_ptr<const ZCodeLaunchAdapter> zcode;
    std::shared_ptr<const ChromeLaunchAdapter> chrome;
    std::shared_ptr<CodexConfigurationReconciling> provisioner;

    // The application's set: the platform's adapters (Codex approvals read from
    // `approvalBaseDirectory`), a fresh supervisor and sidecar supervisor, and the
    // process's one Codex configuration provisioner.
    static LifecycleCoreComponents standard(const std::filesystem::path& approvalBaseDirectory);
};

// The narrow forms over the real components, with ProfileRuntimeObserver as the observer.
[[nodiscard]] LifecycleComponents wrapCoreComponents(const LifecycleCoreComponents& core);

}  // namespace morvanta
