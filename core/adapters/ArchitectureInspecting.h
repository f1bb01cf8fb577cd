#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvanta {

// Names the CPU architectures of an executable file. Failures throw
// MorvantaCoreError::architectureInspectionFailed.
class ArchitectureInspecting {
public:
    virtual ~ArchitectureInspecting() = default;

    [[nodiscard]] virtual std::vector<std::string> architectures(
        const std::filesystem::path& url) const = 0;
};

}  // namespace morvanta
