#pragma once

#include <chrono>
#include <string>

namespace morvanta::platform {

// The quit's one deadline. Once armed, the process ends at `deadline` with status 0, after
// writing `line` to standard error, whatever its threads or its teardown wait on then (a
// display server that stopped answering, a library's exit handler): a timer's signal ends it,
// so nothing else of ours has to run. Arming again keeps the earlier deadline and its line.
// Any thread. Throws std::system_error when the timer cannot be made.
void armQuitDeadline(std::chrono::steady_clock::time_point deadline, const std::string& line);

// The deadline armed, if any (for the waits that must end before it).
[[nodiscard]] std::chrono::steady_clock::time_point armedQuitDeadline();

}  // namespace morvanta::platform
