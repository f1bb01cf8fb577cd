#include "platform/EventDescriptors.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace morvanta::platform {

namespace {

sigset_t terminationSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    const sigset_t set = terminationSignalSet();
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) {
        const int error = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        throw std::system_error(error, std::generic_category(), "signalfd");
    }
}

TerminationSignals::~TerminationSignals() {
    const sigset_t set = terminationSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool TerminationSignals::drain() noexcept {
    bool any = false;
    signalfd_siginfo information{};
    while (::read(fd_.get(), &information, sizeof information) == static_cast<ssize_t>(sizeof information)) {
        any = true;
    }
    return any;
}

UniqueFd openProcessExitDescriptor(pid_t pid) noexcept {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void Wakeup::raise() noexcept {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, which is raised enough.
    (void)!::write(fd_.get(), &one, sizeof one);
}

void Wakeup::drain() noexcept {
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
}

IntervalTimer::IntervalTimer(std::chrono::nanoseconds interval)
    : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    const timespec period{static_cast<time_t>(seconds.count()),
                          static_cast<long>((interval - seconds).count())};
    const itimerspec schedule{period, period};
    if (::timerfd_settime(fd_.get(), 0, &schedule, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
    }
}

void IntervalTimer::drain() noexcept {
    std::uint64_t expirations = 0;
    (void)!::read(fd_.get(), &expirations, sizeof expirations);
}

void blockBrokenPipeSignalOnThisThread() noexcept {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace morvanta::platform
