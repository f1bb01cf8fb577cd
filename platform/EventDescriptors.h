#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvanta::platform {

// Descriptors that an event loop polls next to its pipes.

// A descriptor that becomes readable once the process `pid` (our own unreaped child) has
// ended, without reaping it; invalid where the kernel has no process descriptors.
[[nodiscard]] UniqueFd openProcessExitDescriptor(pid_t pid) noexcept;

// A wake-up another thread can raise: readable from the first raise() until drain().
class Wakeup {
public:
    // Throws std::system_error when no descriptor can be made.
    Wakeup();
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    void raise() noexcept;
    void drain() noexcept;

private:
    UniqueFd fd_;
};

// Readable every `interval` on the monotonic clock, the first time one interval from now.
class IntervalTimer {
public:
    // Throws std::system_error when the timer cannot be made or armed.
    explicit IntervalTimer(std::chrono::nanoseconds interval);
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    // Clears the expirations that are due.
    void drain() noexcept;

private:
    UniqueFd fd_;
};

// Readable once `delay` has passed on the boot clock, which keeps counting while the
// computer is suspended (the monotonic clock stops then); a delay of zero or less is due at
// once. One expiry only.
class BootClockTimer {
public:
    // Throws std::system_error when the timer cannot be made or armed.
    explicit BootClockTimer(std::chrono::nanoseconds delay);
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    void drain() noexcept;

private:
    UniqueFd fd_;
};

// Readable from a moment on the monotonic clock (std::chrono::steady_clock's) until it is
// armed again or disarmed; disarmed when made.
class DeadlineTimer {
public:
    // Throws std::system_error when the timer cannot be made.
    DeadlineTimer();
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    // Readable from `moment` on (at once when it has passed). Throws std::system_error.
    void arm(std::chrono::steady_clock::time_point moment);
    void disarm() noexcept;

private:
    UniqueFd fd_;
};

// Descriptors watched for input as one (epoll): its own descriptor is readable while a
// member has input waiting or has hung up, so an event loop watches one descriptor for
// many, and members come and go without the loop knowing.
class ReadinessSet {
public:
    // Throws std::system_error when the set cannot be made.
    ReadinessSet();
    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    // Watches `fd` under `key`. Throws std::system_error.
    void add(int fd, std::uint64_t key);
    // Before `fd` is closed.
    void remove(int fd) noexcept;
    // The keys of at most `limit` members that are ready now; never waits.
    [[nodiscard]] std::vector<std::uint64_t> ready(std::size_t limit) const;

private:
    UniqueFd fd_;
};

// The requests to end the program (SIGTERM, SIGINT, SIGHUP: a logout, Ctrl+C, a closed
// terminal) as a descriptor an event loop watches, so the program ends the way its own
// Quit does instead of dying on the spot. Made on the main thread before any other thread
// starts: the signals are blocked for this thread and every thread started after it.
// SIGINT or SIGHUP ignored when this is made stays ignored and is never read: whoever
// started us meant it so (nohup, a script's job in the background). SIGTERM is always read.
class TerminationSignals {
public:
    // Throws std::system_error when the descriptor cannot be made.
    TerminationSignals();
    // Unblocks the signals again.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return fd_.get(); }
    // Takes every pending request; the first one's signal, or 0 when there was none.
    int drain() noexcept;
    // From now on these signals are ignored (a quit already under way), so unblocking them
    // at the end delivers none that arrived meanwhile. Children get default dispositions back
    // at their start.
    void ignoreFromNow() noexcept;

private:
    sigset_t set_;
    UniqueFd fd_;
};

// Writes of the calling thread to a pipe whose reader is gone fail with EPIPE instead of
// raising SIGPIPE, whatever the program's disposition: the signal is blocked for this
// thread only, and a pending one is dropped with the thread.
void blockBrokenPipeSignalOnThisThread() noexcept;

}  // namespace morvanta::platform
