#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta::testing {

// Runs a program in a private view of the file system where /Applications and /etc/morvanta
// are folders of the test and everything else is the host's (the helper program
// morvanta-test-installed-root). The program looks for applications and trusts signing
// anchors only there, and no test may create those places on the machine. Inside, the
// test's own files read as owned by root. The program keeps its pid and process group, so
// a ChildProcess signals and reaps it as if it ran directly.
class InstalledRoot {
public:
    // The helper's status when a step of its set-up failed; it says which on standard error.
    static constexpr int kSetUpFailureStatus = 127;

    // Makes the three folders in a temporary directory of its own.
    InstalledRoot();

    // Why this machine cannot make the view (user namespaces refused), for GTEST_SKIP; absent
    // when it can.
    [[nodiscard]] static std::optional<std::string> unavailableReason();
    [[nodiscard]] static bool available() { return !unavailableReason(); }
    [[nodiscard]] static std::filesystem::path helperProgram();

    // What appears as /Applications.
    [[nodiscard]] const std::filesystem::path& applications() const noexcept { return applications_; }
    // What appears as /etc/morvanta.
    [[nodiscard]] const std::filesystem::path& anchors() const noexcept { return anchors_; }
    // The empty mount point of the view; stays empty on the host.
    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // How a path inside reads from outside where the kernel names it (/proc/<pid>/exe of the
    // program, for one): below root(), whose mount the test's own namespace never sees.
    [[nodiscard]] std::filesystem::path seenFromOutside(const std::filesystem::path& inside) const {
        return root_ / inside.relative_path();
    }

    // `options` with its program run inside the view: the helper becomes the executable and
    // the program and its arguments go behind the three folders.
    [[nodiscard]] platform::ChildProcessOptions wrap(platform::ChildProcessOptions options) const;

private:
    TempDirectory directory_;
    std::filesystem::path root_;
    std::filesystem::path applications_;
    std::filesystem::path anchors_;
};

}  // namespace morvanta::testing
