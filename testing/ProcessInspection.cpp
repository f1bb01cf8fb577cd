#include "testing/ProcessInspection.h"

#include <sstream>
#include <thread>

#include "testing/FileInspection.h"

namespace morvanta::testing {

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::istringstream list(readFileContents(task.path() / "children"));
        for (pid_t child = 0; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

char processState(pid_t pid) {
    // The command name may hold spaces and parentheses; the state follows its last ')'.
    const std::string stat = readFileContents("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

std::optional<std::string> waitForFile(const std::filesystem::path& path,
                                       std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto content = readFileIfPresent(path)) {
            return content;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

}  // namespace morvanta::testing
