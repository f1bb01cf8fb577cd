// morvanta-test-browser: a stand-in for a Chromium browser's main process, as the programs
// that supervise it see it. Whatever its arguments (a launch adapter adds switches of its
// own), it
//
//   1. forks MORVANTA_TEST_BROWSER_HELPERS helpers (0..100, default 2) into its process
//      group, which SIGTERM ends, as it ends a browser's renderers and GPU process;
//   2. sets its process title the way Chromium does: the path of its executable and its
//      arguments joined by spaces, written over its argument area and the environment
//      strings after it, so that /proc/<pid>/cmdline shows one string and a single zero
//      byte;
//   3. writes "child <pid>" for each helper, then "ready", to standard output and, when
//      MORVANTA_TEST_BROWSER_READY names a file, into that file;
//   4. on SIGTERM, after a moment for a signal sent to the whole group to reach every
//      member, writes "clean" to the file MORVANTA_TEST_BROWSER_EXIT names (when set) if
//      every helper was then still running and not signalled, else "unclean": a browser
//      whose helpers die under it records an unclean exit. It then exits 0 and leaves its
//      helpers to whoever ends the group.
//
// Files are written beside their name and renamed, so a reader never sees half of one.
// Exit status 64: bad configuration; 70: a fork, a read or a write failed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(int status) { std::_Exit(status); }

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(70);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeFileAtomically(const std::string& path, const std::string& content) {
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(70);
    }
    writeAll(fd, content);
    if (::close(fd) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
        fail(70);
    }
}

int helperCount() {
    const std::string text = variable("MORVANTA_TEST_BROWSER_HELPERS");
    if (text.empty()) {
        return 2;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 100) {
        fail(64);
    }
    return value;
}

// Chromium's setproctitle: the argument strings and the environment strings right after
// them form one buffer; the environment is copied away first. The title ends with a zero
// byte and the buffer is zero-filled after it; when the title ends before the argument
// area does, the area's last byte is set non-zero, which tells the kernel to show the
// title alone rather than the whole area.
void setTitleLikeChromium(int argc, char** argv) {
    char executable[4096];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        fail(70);
    }
    std::string title(executable, static_cast<std::size_t>(length));
    for (int i = 1; i < argc; ++i) {
        title += ' ';
        title += argv[i];
    }

    char* const start = argv[0];
    char* const argumentsEnd = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    char* end = argumentsEnd;
    std::vector<char*> copies;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (*entry == end) {
            end += std::strlen(*entry) + 1;
        }
        copies.push_back(::strdup(*entry));
    }
    copies.push_back(nullptr);
    // Never freed: the environment lives as long as the process.
    environ = (new std::vector<char*>(std::move(copies)))->data();

    const std::size_t capacity = static_cast<std::size_t>(end - start) - 1;
    if (title.size() > capacity) {
        title.resize(capacity);
    }
    std::memset(start, 0, static_cast<std::size_t>(end - start));
    std::memcpy(start, title.data(), title.size());
    if (title.size() + 1 < static_cast<std::size_t>(argumentsEnd - start)) {
        argumentsEnd[-1] = '.';
    }
}

// Whether the helper has neither ended nor any signal waiting for it.
bool untouched(pid_t helper) {
    if (::waitpid(helper, nullptr, WNOHANG) != 0) {
        return false;
    }
    std::ifstream status("/proc/" + std::to_string(helper) + "/status");
    std::string line;
    bool read = false;
    while (std::getline(status, line)) {
        for (const std::string_view field : {"SigPnd:", "ShdPnd:"}) {
            if (line.starts_with(field)) {
                read = true;
                if (line.find_first_not_of("0\t ", field.size()) != std::string::npos) {
                    return false;
                }
            }
        }
    }
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    const int helpers = helperCount();
    const std::string readyPath = variable("MORVANTA_TEST_BROWSER_READY");
    const std::string exitPath = variable("MORVANTA_TEST_BROWSER_EXIT");

    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t previous;
    // Held until sigsuspend, so a SIGTERM that comes early is not lost.
    sigprocmask(SIG_BLOCK, &terminate, &previous);
    ::signal(SIGTERM, [](int) {});

    std::vector<pid_t> children;
    std::string report;
    for (int i = 0; i < helpers; ++i) {
        const pid_t child = ::fork();
        if (child < 0) {
            fail(70);
        }
        if (child == 0) {
            ::signal(SIGTERM, SIG_DFL);
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            for (;;) {
                ::pause();
            }
        }
        children.push_back(child);
        report += "child " + std::to_string(child) + "\n";
    }
    setTitleLikeChromium(argc, argv);
    report += "ready\n";
    writeAll(STDOUT_FILENO, report);
    if (!readyPath.empty()) {
        writeFileAtomically(readyPath, report);
    }

    sigset_t waiting = previous;
    sigdelset(&waiting, SIGTERM);
    ::sigsuspend(&waiting);
    // kill(2) of a group queues the signal for every member before it returns; a moment
    // covers the members it had not reached when this one woke.
    const timespec settle{0, 50'000'000};
    ::nanosleep(&settle, nullptr);
    bool clean = true;
    for (const pid_t child : children) {
        clean = untouched(child) && clean;
    }
    if (!exitPath.empty()) {
        writeFileAtomically(exitPath, clean ? "clean\n" : "unclean\n");
    }
    std::_Exit(0);
}
