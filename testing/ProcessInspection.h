#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvanta::testing {

// Every child of every thread of this process, zombies included (from
// /proc/self/task/*/children).
std::vector<pid_t> childrenOfThisProcess();

// The state letter of /proc/<pid>/stat ('S', 'T', 'Z', ...); '?' when it cannot be read.
char processState(pid_t pid);

// The content of `path` as soon as it can be read (a helper program writes it), or absent
// once `timeout` has passed. The timeout only bounds a failing test; nothing waits for it
// when the file appears.
std::optional<std::string> waitForFile(const std::filesystem::path& path,
                                       std::chrono::steady_clock::duration timeout =
                                           std::chrono::seconds(10));

}  // namespace morvanta::testing
