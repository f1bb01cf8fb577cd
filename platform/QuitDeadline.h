#pragma once

#include <chrono>

namespace morvanta::platform {

// What happens at the quit's deadline: only what is safe in a signal handler (write(2), reading
// lock-free atomics), and it ends the process itself (_exit).
using QuitDeadlineAction = void (*)() noexcept;

// The quit's deadline. Once armed, a timer's signal runs `action` at `deadline`, whatever the
// process's threads or its teardown wait on then (a display server that stopped answering, a
// library's exit handler): nothing else of ours has to run. The timer outlives every object, so
// it bounds the at-exit teardown too. Arming again keeps the earlier deadline and the first
// action. Any thread. Throws std::system_error when the timer cannot be made.
void armQuitDeadline(std::chrono::steady_clock::time_point deadline, QuitDeadlineAction action);

}  // namespace morvanta::platform
