// morvanta-test-process: a real, controllable process for tests that inspect, group,
// signal or supervise processes.
//
// Usage: morvanta-test-process MODE [ARGUMENTS...]
//
//   sleep [ANY...]    writes "ready", then waits until standard input reaches its end (or
//                     a signal ends it). Further arguments are ignored, so tests can give it
//                     any argument vector they want to read back.
//   fork-group N      forks N children (0..1000) that stay in its process group; writes
//                     "child <pid>" for each, then "ready". Every one of them then waits
//                     until standard input reaches its end.
//   thread-fork N     like fork-group, but the children are forked by a second thread, which
//                     the kernel lists them under; both threads stay until the end of input.
//   rename NAME       writes "ready"; for every line read from standard input sets its own
//                     name (prctl PR_SET_NAME, at most 15 bytes kept) to NAME and writes
//                     "renamed"; exits at the end of input.
//   lock PATH         takes a whole-file lock (flock) on PATH, made if missing, writes
//                     "ready", then waits until standard input reaches its end.
//   lock-past-main PATH
//                     like lock, but its main thread then ends and a second thread holds on:
//                     "ready" comes once the main thread has ended (the process reads as a
//                     zombie leader while it still runs and holds the lock), and the process
//                     exits at the end of input.
//   exit CODE         exits at once with status CODE (0..255).
//   undumpable        marks itself not dumpable (prctl PR_SET_DUMPABLE 0), which hands its
//                     /proc files to root; then like sleep.
//   join-group PGID   writes "ready"; on the first line read from standard input moves
//                     itself into process group PGID (of the same session), writes "joined"
//                     (or "join failed"), then waits until standard input reaches its end.
//                     Its own former group is then left without it while it still runs.
//
// Lines are written straight to standard output with write(2), so a test can read them
// while the process runs. A usage error writes a message to standard error and exits 64.
// The process never changes its own process group unless told to (join-group): the test
// that starts it decides.

#include <sys/file.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <cstdlib>
#include <thread>
#include <string>
#include <string_view>

namespace {

constexpr int kUsageError = 64;

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(70);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeLine(std::string_view text) { writeAll(STDOUT_FILENO, std::string(text) + "\n"); }

[[noreturn]] void usage(std::string_view problem) {
    writeAll(STDERR_FILENO, "morvanta-test-process: " + std::string(problem) + "\n");
    std::_Exit(kUsageError);
}

// Calls `onLine` once per newline read; returns at the end of input.
template <typename OnLine>
void readUntilEnd(OnLine onLine) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                onLine();
            }
        }
    }
}

void waitForEndOfInput() {
    readUntilEnd([] {});
}

int parseNumber(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < low || value > high) {
        usage("bad number: " + std::string(text));
    }
    return value;
}

int forkGroup(int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t child = ::fork();
        if (child < 0) {
            usage("fork failed");
        }
        if (child == 0) {
            waitForEndOfInput();
            std::_Exit(0);
        }
        writeLine("child " + std::to_string(child));
    }
    writeLine("ready");
    waitForEndOfInput();
    return 0;
}

int threadFork(int count) {
    std::thread forking([count] { forkGroup(count); });
    forking.join();
    return 0;
}

int rename(const std::string& name) {
    writeLine("ready");
    readUntilEnd([&] {
        if (::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) != 0) {
            usage("prctl failed");
        }
        writeLine("renamed");
    });
    return 0;
}

// The state letter of this process's own thread ('Z' once it has ended while others run).
char leaderState() {
    char buffer[512];
    const int file = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return '?';
    }
    const ssize_t n = ::read(file, buffer, sizeof buffer - 1);
    ::close(file);
    if (n <= 0) {
        return '?';
    }
    const std::string_view line(buffer, static_cast<std::size_t>(n));
    const auto close = line.rfind(')');
    return close == std::string_view::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

[[noreturn]] void lockPastMain(const char* path) {
    const int file = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0 || ::flock(file, LOCK_EX) != 0) {
        usage("cannot lock " + std::string(path));
    }
    std::thread([] {
        while (leaderState() != 'Z') {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writeLine("ready");
        waitForEndOfInput();
        std::_Exit(0);
    }).detach();
    // Ends this thread alone, as a quit's main thread ends while a write still runs.
    ::syscall(SYS_exit, 0);
    std::abort();
}

int joinGroup(pid_t group) {
    writeLine("ready");
    bool joined = false;
    readUntilEnd([&] {
        if (!joined) {
            joined = true;
            writeLine(::setpgid(0, group) == 0 ? "joined" : "join failed");
        }
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage("missing mode");
    }
    const std::string_view mode = argv[1];
    if (mode == "sleep") {
        writeLine("ready");
        waitForEndOfInput();
        return 0;
    }
    if (mode == "undumpable") {
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
            usage("prctl failed");
        }
        writeLine("ready");
        waitForEndOfInput();
        return 0;
    }
    if (mode == "fork-group" && argc == 3) {
        return forkGroup(parseNumber(argv[2], 0, 1000));
    }
    if (mode == "thread-fork" && argc == 3) {
        return threadFork(parseNumber(argv[2], 0, 1000));
    }
    if (mode == "rename" && argc == 3) {
        return rename(argv[2]);
    }
    if (mode == "join-group" && argc == 3) {
        return joinGroup(parseNumber(argv[2], 1, std::numeric_limits<int>::max()));
    }
    if (mode == "lock" && argc == 3) {
        // Holds a whole-file lock on the file until the end of its input.
        const int file = ::open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || ::flock(file, LOCK_EX) != 0) {
            usage("cannot lock " + std::string(argv[2]));
        }
        writeLine("ready");
        waitForEndOfInput();
        return 0;
    }
    if (mode == "lock-past-main" && argc == 3) {
        lockPastMain(argv[2]);
    }
    if (mode == "exit" && argc == 3) {
        return parseNumber(argv[2], 0, 255);
    }
    usage("unknown mode or wrong arguments: " + std::string(mode));
}
