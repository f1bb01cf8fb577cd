#include "platform/QuitDeadline.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace morvanta::platform {

namespace {

struct Deadline {
    std::mutex mutex;
    bool armed = false;
    timer_t timer{};
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
    // Read by the signal handler: set once, before the timer is armed.
    QuitDeadlineAction action = nullptr;
};

// Never destroyed: the timer may fire during the at-exit teardown.
Deadline& deadline() {
    static Deadline* const instance = new Deadline;
    return *instance;
}

void endAtDeadline(int /*signal*/) {
    if (const QuitDeadlineAction action = deadline().action) {
        action();
    }
    // An action ends the process; should one return, the deadline still holds.
    ::_exit(0);
}

}  // namespace

void armQuitDeadline(std::chrono::steady_clock::time_point at, QuitDeadlineAction atDeadline) {
    Deadline& state = deadline();
    const std::lock_guard lock(state.mutex);
    if (state.armed && state.at <= at) {
        return;
    }
    if (!state.armed) {
        state.action = atDeadline;
        struct sigaction action {};
        action.sa_handler = &endAtDeadline;
        ::sigemptyset(&action.sa_mask);
        if (::sigaction(SIGALRM, &action, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigaction");
        }
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        // The steady clock is the monotonic one.
        if (::timer_create(CLOCK_MONOTONIC, &event, &state.timer) != 0) {
            throw std::system_error(errno, std::generic_category(), "timer_create");
        }
        sigset_t alarm;
        ::sigemptyset(&alarm);
        ::sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        state.armed = true;
    }
    state.at = at;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    itimerspec when{};
    // Zero disarms a timer: a deadline already past fires at once.
    when.it_value.tv_sec = since > 0 ? static_cast<time_t>(since / 1'000'000'000) : 0;
    when.it_value.tv_nsec = since > 0 ? static_cast<long>(since % 1'000'000'000) : 1;
    if (::timer_settime(state.timer, TIMER_ABSTIME, &when, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "timer_settime");
    }
}

}  // namespace morvanta::platform
