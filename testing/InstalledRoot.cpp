/*
 * Builds the three folders a private file-system view is made of, and rewrites child-process
 * options so the helper program sets that view up before running the real program.
 * unavailableReason runs the helper with --probe and turns a failed probe into a skip message.
 * wrap puts the three folder paths, a "--" and the original program ahead of the original
 * arguments.
 */
#include "testing/InstalledRoot.h"
#include "testing/ProcessInspection.h"

#include <chrono>
#include <iterator>
#include <utility>
#include <vector>

namespace morvanta::testing {
namespace {

std::filesystem::path makeFolder(const std::filesystem::path& path) {
    // An already existing folder is not an error here, and its permissions are set anyway.
    std::filesystem::create_directory(path);
    // Read from inside as the installed places are: by anyone, written by root alone.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return path;
}

}  // namespace

// Members are initialised in declaration order, so directory_ exists before the three folders are
// made inside it.
InstalledRoot::InstalledRoot()
    : root_(makeFolder(directory_.path() / "root")),
      applications_(makeFolder(directory_.path() / "Applications")),
      anchors_(makeFolder(directory_.path() / "anchors")) {}

std::filesystem::path InstalledRoot::helperProgram() {
    return std::filesystem::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-installed-root";
}

std::optional<std::string> InstalledRoot::unavailableReason() {
    platform::ChildProcessOptions options;
    options.executable = helperProgram();
    options.arguments = {"--probe"};
    options.error = platform::StandardStream::pipe();
    // Only a hang reaches this bound.
    const auto result = platform::runToCompletion(
        std::move(options), {.deadline = platform::SteadyClock::now() + kEventWaitLimit});
    // Exit status 0 from the probe means the view can be made here.
    if (result.exitedWith(0)) {
        return std::nullopt;
    }
    std::string reason = "this machine refuses a private user and mount namespace";
    if (!result.error.empty()) {
        // Trailing newlines are cut from the helper's message; if it holds only newlines, npos + 1
        // wraps to 0 and nothing is appended.
        reason += " (" + result.error.substr(0, result.error.find_last_not_of('\n') + 1) + ")";
    } else if (result.timedOut) {
        reason += " (the probe did not end)";
    }
    return reason;
}

platform::ChildProcessOptions InstalledRoot::wrap(platform::ChildProcessOptions options) const {
    std::vector<std::string> arguments = {root_.string(), applications_.string(),
                                          anchors_.string(), "--", options.executable.string()};
    arguments.insert(arguments.end(), std::make_move_iterator(options.arguments.begin()),
                     std::make_move_iterator(options.arguments.end()));
    options.executable = helperProgram();
    options.arguments = std::move(arguments);
    return options;
}

}  // namespace morvanta::testing
