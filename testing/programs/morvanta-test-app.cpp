// morvanta-test-app: a stand-in for a managed application in supervisor tests.
//
//   morvanta-test-app wait                       sleeps until a signal ends it
//   morvanta-test-app exit CODE                  exits at once with status CODE (0..255)
//   morvanta-test-app ignore-term READY_PATH     ignores SIGTERM, then creates READY_PATH
//                                                and sleeps until killed
//   morvanta-test-app leave-member MEMBER_PATH   forks a member of its process group that
//                                                sleeps until a signal ends it, writes the
//                                                member's pid to MEMBER_PATH and exits 0
//   morvanta-test-app wait-with-member MEMBER_PATH
//                                                the same, but then sleeps until a signal
//                                                ends it as well
//   morvanta-test-app term-group COUNT READY_PATH EXIT_PATH
//                                                forks COUNT - 1 members (COUNT 1..1000) that
//                                                SIGTERM ends, then creates READY_PATH; on
//                                                SIGTERM it ends and reaps every member,
//                                                writes the CLOCK_MONOTONIC time in
//                                                nanoseconds to EXIT_PATH and exits 0 as the
//                                                group's last process
//
// MORVANTA_TEST_APP_MODE in its environment sets the mode whatever its arguments, so it can
// stand in for an application that a launch adapter starts with switches of its own:
//
//   wait     as above
//   browser  a Chromium browser's main process as its supervisor sees it:
//            1. forks MORVANTA_TEST_BROWSER_HELPERS helpers (0..100, default 2) into its
//               process group, which SIGTERM ends, as it ends a browser's renderers;
//            2. sets its process title the way Chromium does: the path of its executable
//               and its arguments joined by spaces, written over its argument area and the
//               environment strings after it, so that /proc/<pid>/cmdline shows one string
//               and a single zero byte;
//            3. writes "child <pid>" for each helper, then "ready", to standard output and,
//               when MORVANTA_TEST_BROWSER_READY names a file, into that file;
//            4. on SIGTERM, after a moment for a signal sent to the whole group to reach
//               every member, writes "clean" to the file MORVANTA_TEST_BROWSER_EXIT names
//               (when set) if every helper was then still running and not signalled, else
//               "unclean" (a browser whose helpers die under it records an unclean exit),
//               and exits 0, leaving its helpers to whoever ends the group.
//
// Files are written to PATH.partial first and then renamed, so a reader never sees half
// of one. Exit status 64: bad usage; 70: a fork, a read or a write failed.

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

#include "platform/FileIo.h"

extern char** environ;

namespace {

[[noreturn]] void usage() {
    std::fputs("usage: morvanta-test-app wait | exit CODE | ignore-term READY_PATH | "
               "leave-member MEMBER_PATH | wait-with-member MEMBER_PATH | "
               "term-group COUNT READY_PATH EXIT_PATH\n",
               stderr);
    std::_Exit(64);
}

void writeFileAtomically(const std::string& path, const std::string& content) {
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::_Exit(70);
    }
    if (morvanta::platform::writeAll(fd, content) != 0 || ::close(fd) != 0 ||
        std::rename(partial.c_str(), path.c_str()) != 0) {
        std::_Exit(70);
    }
}

[[noreturn]] void sleepUntilSignalled() {
    for (;;) {
        ::pause();
    }
}

pid_t forkMember() {
    const pid_t member = ::fork();
    if (member < 0) {
        std::_Exit(70);
    }
    if (member == 0) {
        sleepUntilSignalled();
    }
    return member;
}

int parseCount(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < low || value > high) {
        usage();
    }
    return value;
}

// Members of this process's group that SIGTERM ends, forked while this process holds
// SIGTERM back, so that one that comes early waits for awaitTerm instead of being lost.
class HeldGroup {
public:
    explicit HeldGroup(int count) {
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        sigprocmask(SIG_BLOCK, &terminate, &previous_);
        ::signal(SIGTERM, [](int) {});
        for (int i = 0; i < count; ++i) {
            const pid_t member = ::fork();
            if (member < 0) {
                std::_Exit(70);
            }
            if (member == 0) {
                ::signal(SIGTERM, SIG_DFL);
                sigprocmask(SIG_SETMASK, &previous_, nullptr);
                sleepUntilSignalled();
            }
            members_.push_back(member);
        }
    }

    [[nodiscard]] const std::vector<pid_t>& members() const { return members_; }

    void awaitTerm() const {
        sigset_t waiting = previous_;
        sigdelset(&waiting, SIGTERM);
        ::sigsuspend(&waiting);
    }

private:
    sigset_t previous_{};
    std::vector<pid_t> members_;
};

// The group's root outlives its members: once SIGTERM arrives it ends each (an application
// ends its own helpers) and reaps it by its pid, so the time it writes is that of the
// group's last exit.
[[noreturn]] void termGroup(int count, const std::string& readyPath, const std::string& exitPath) {
    const HeldGroup group(count - 1);
    writeFileAtomically(readyPath, "ready\n");
    group.awaitTerm();
    for (const pid_t member : group.members()) {
        ::kill(member, SIGTERM);
        while (::waitpid(member, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds =
        static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    writeFileAtomically(exitPath, std::to_string(nanoseconds) + "\n");
    std::_Exit(0);
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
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
        std::_Exit(70);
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
    bool read = false;
    for (std::string line; std::getline(status, line);) {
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

[[noreturn]] void browser(int argc, char** argv) {
    const std::string helpers = variable("MORVANTA_TEST_BROWSER_HELPERS");
    const std::string readyPath = variable("MORVANTA_TEST_BROWSER_READY");
    const std::string exitPath = variable("MORVANTA_TEST_BROWSER_EXIT");
    const HeldGroup group(helpers.empty() ? 2 : parseCount(helpers, 0, 100));
    setTitleLikeChromium(argc, argv);
    std::string report;
    for (const pid_t helper : group.members()) {
        report += "child " + std::to_string(helper) + "\n";
    }
    report += "ready\n";
    if (morvanta::platform::writeAll(STDOUT_FILENO, report) != 0) {
        std::_Exit(70);
    }
    if (!readyPath.empty()) {
        writeFileAtomically(readyPath, report);
    }

    group.awaitTerm();
    // kill(2) of a group queues the signal for every member before it returns; a moment
    // covers the members it had not reached when this one woke.
    const timespec settle{0, 50'000'000};
    ::nanosleep(&settle, nullptr);
    bool clean = true;
    for (const pid_t helper : group.members()) {
        clean = untouched(helper) && clean;
    }
    if (!exitPath.empty()) {
        writeFileAtomically(exitPath, clean ? "clean\n" : "unclean\n");
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string forced = variable("MORVANTA_TEST_APP_MODE");
    if (forced == "wait") {
        sleepUntilSignalled();
    }
    if (forced == "browser") {
        browser(argc, argv);
    }
    if (argc < 2) {
        usage();
    }
    const std::string_view mode = argv[1];
    if (mode == "wait" && argc == 2) {
        sleepUntilSignalled();
    }
    if (mode == "exit" && argc == 3) {
        const std::string_view text = argv[2];
        int code = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || code < 0 ||
            code > 255) {
            usage();
        }
        return code;
    }
    if (mode == "ignore-term" && argc == 3) {
        ::signal(SIGTERM, SIG_IGN);
        writeFileAtomically(argv[2], "ready\n");
        sleepUntilSignalled();
    }
    if ((mode == "leave-member" || mode == "wait-with-member") && argc == 3) {
        const pid_t member = forkMember();
        writeFileAtomically(argv[2], std::to_string(member) + "\n");
        if (mode == "wait-with-member") {
            sleepUntilSignalled();
        }
        return 0;
    }
    if (mode == "term-group" && argc == 5) {
        termGroup(parseCount(argv[2], 1, 1000), argv[3], argv[4]);
    }
    usage();
}
