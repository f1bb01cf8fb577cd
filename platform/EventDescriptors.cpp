/*
 * Wraps the Linux event descriptors that an event loop polls: signalfd, eventfd, timerfd, epoll
 * and pidfd. Each class owns one UniqueFd, created close-on-exec and, where the call takes the
 * flag, non-blocking. Constructors and arming throw std::system_error on failure, and each drain
 * reads away whatever made its descriptor readable, ignoring EAGAIN. TerminationSignals blocks its
 * signal set for the calling thread before making the signalfd, and unblocks it both when that
 * fails and in its destructor. The three timer classes share armedTimer and readExpirations.
 */
#include "platform/EventDescriptors.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace morvanta::platform {

namespace {

// SIGTERM, and SIGINT and SIGHUP unless they are ignored now.
sigset_t terminationSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    for (const int signal : {SIGINT, SIGHUP}) {
        struct sigaction current {};
        // When the disposition cannot be read, the signal is watched rather than left out.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

}  // namespace

// A blocked signal is queued even where its action is to ignore it, so one left out of the
// set must also stay unblocked.
TerminationSignals::TerminationSignals() : set_(terminationSignalSet()) {
    // Blocking must come before the signalfd exists: a signalfd reads only pending signals, and an
    // unblocked signal would go to its action instead. pthread_sigmask returns its error rather
    // than setting errno.
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set_, nullptr); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
    // -1 asks for a new descriptor rather than changing an existing one.
    fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_) {
        // Saved first, since the unblock call below may overwrite errno.
        const int error = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
        throw std::system_error(error, std::generic_category(), "signalfd");
    }
}

// Any signal still pending is delivered by its disposition once unblocked, unless ignoreFromNow
// set that to ignore.
TerminationSignals::~TerminationSignals() { ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); }

int TerminationSignals::drain() noexcept {
    int first = 0;
    signalfd_siginfo information{};
    // Each successful read takes one queued signal. With SFD_NONBLOCK the loop ends on EAGAIN once
    // the queue is empty, so every pending request is consumed but only the first is reported.
    while (::read(fd_.get(), &information, sizeof information) == static_cast<ssize_t>(sizeof information)) {
        if (first == 0) {
            first = static_cast<int>(information.ssi_signo);
        }
    }
    return first;
}

void TerminationSignals::ignoreFromNow() noexcept {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigemptyset(&ignored.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &ignored, nullptr);
    }
}

UniqueFd openProcessExitDescriptor(pid_t pid) noexcept {
    // Made through syscall, without a libc wrapper. On failure it returns -1, which yields an
    // invalid UniqueFd.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void Wakeup::raise() noexcept {
    // Adds one to the eventfd counter, which makes the descriptor readable while the counter is
    // nonzero.
    const std::uint64_t one = 1;
    // Fails only when the counter is full, which is raised enough.
    (void)!::write(fd_.get(), &one, sizeof one);
}

void Wakeup::drain() noexcept {
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
}

namespace {

// A timer descriptor on `clock`, first readable after `first` (at least a nanosecond: a
// zero time would disarm it), then every `period` unless that is zero.
UniqueFd armedTimer(clockid_t clock, std::chrono::nanoseconds first, std::chrono::nanoseconds period) {
    UniqueFd fd(::timerfd_create(clock, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
    const auto timespecOf = [](std::chrono::nanoseconds span) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
        // For example, 1.5 s becomes {1, 500000000}.
        return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
    };
    // itimerspec lists it_interval before it_value, so the period comes first. A zero it_interval
    // makes the timer fire once.
    const itimerspec schedule{timespecOf(period), timespecOf(std::max(first, std::chrono::nanoseconds(1)))};
    if (::timerfd_settime(fd.get(), 0, &schedule, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
    }
    return fd;
}

void readExpirations(int fd) noexcept {
    // The read returns the expiry count and resets it. When nothing has expired it fails with
    // EAGAIN, which is ignored.
    std::uint64_t expirations = 0;
    (void)!::read(fd, &expirations, sizeof expirations);
}

}  // namespace

IntervalTimer::IntervalTimer(std::chrono::nanoseconds interval)
    : fd_(armedTimer(CLOCK_MONOTONIC, interval, interval)) {}

void IntervalTimer::drain() noexcept { readExpirations(fd_.get()); }

// A zero period makes this timer one-shot.
BootClockTimer::BootClockTimer(std::chrono::nanoseconds delay)
    : fd_(armedTimer(CLOCK_BOOTTIME, delay, std::chrono::nanoseconds::zero())) {}

void BootClockTimer::drain() noexcept { readExpirations(fd_.get()); }

DeadlineTimer::DeadlineTimer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    }
}

void DeadlineTimer::arm(std::chrono::steady_clock::time_point moment) {
    // An absolute zero would disarm it: a moment long past is due at once all the same.
    const auto since = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(moment.time_since_epoch()),
                                std::chrono::nanoseconds(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // A zero interval means a single expiry.
    const itimerspec schedule{{0, 0},
                              {static_cast<time_t>(seconds.count()), static_cast<long>((since - seconds).count())}};
    if (::timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME, &schedule, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
    }
}

void DeadlineTimer::disarm() noexcept {
    const itimerspec none{};
    ::timerfd_settime(fd_.get(), 0, &none, nullptr);
    // An expiry not yet read would keep it readable.
    readExpirations(fd_.get());
}

ReadinessSet::ReadinessSet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
}

void ReadinessSet::add(int fd, std::uint64_t key) {
    epoll_event event{};
    // EPOLLRDHUP also reports a peer that has hung up. Without EPOLLET the registration is
    // level-triggered, so a member keeps being reported until it is drained.
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = key;
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

void ReadinessSet::remove(int fd) noexcept { ::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr); }

std::vector<std::uint64_t> ReadinessSet::ready(std::size_t limit) const {
    // At least one slot, since epoll_wait rejects a maxevents of zero.
    std::vector<epoll_event> events(std::max<std::size_t>(limit, 1));
    int count = -1;
    do {
        count = ::epoll_wait(fd_.get(), events.data(), static_cast<int>(events.size()), 0);
    } while (count < 0 && errno == EINTR);
    std::vector<std::uint64_t> keys;
    for (int i = 0; i < count; ++i) {
        keys.push_back(events[static_cast<std::size_t>(i)].data.u64);
    }
    return keys;
}

void blockBrokenPipeSignalOnThisThread() noexcept {
    // Only the calling thread's mask changes; other threads keep theirs.
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace morvanta::platform
