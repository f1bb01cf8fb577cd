#pragma once

#include "core/adapters/ArchitectureInspecting.h"

namespace morvanta {

// Names the CPU slices of a Mach-O executable, thin or universal, and the machine of an
// ELF executable (the form the executables that run here take). It reads only headers:
// 4 bytes of magic, at most 8 + 128 * 32 bytes of table and at most 32 bytes per slice,
// each at its own offset, every read checked against the file's size first so that no
// offset or size can wrap. Stateless; safe to use from several threads.
class MachOArchitectureInspector final : public ArchitectureInspecting {
public:
    // Sorted names for a universal file, one name otherwise. Failures throw
    // architectureInspectionFailed with a fixed text, or with the system's text when the
    // file cannot be opened or read.
    [[nodiscard]] std::vector<std::string> architectures(
        const std::filesystem::path& url) const override;
};

}  // namespace morvanta
