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
// With MORVANTA_TEST_APP_MODE=wait in its environment it behaves as `wait` whatever its
// arguments, so it can stand in for an application that a launch adapter starts with
// switches of its own.
//
// Files are written to PATH.partial first and then renamed, so a reader never sees half
// of one. Exit status 64: bad usage; 70: a file could not be written.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::_Exit(70);
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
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

// The group's root outlives its members: once SIGTERM arrives it ends each (an application
// ends its own helpers) and reaps it by its pid, so the time it writes is that of the
// group's last exit.
[[noreturn]] void termGroup(int count, const std::string& readyPath, const std::string& exitPath) {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t previous;
    // Held until sigsuspend, so a SIGTERM that comes early is not lost.
    sigprocmask(SIG_BLOCK, &terminate, &previous);
    ::signal(SIGTERM, [](int) {});
    std::vector<pid_t> members;
    for (int i = 1; i < count; ++i) {
        const pid_t member = ::fork();
        if (member < 0) {
            std::_Exit(70);
        }
        if (member == 0) {
            ::signal(SIGTERM, SIG_DFL);
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            sleepUntilSignalled();
        }
        members.push_back(member);
    }
    writeFileAtomically(readyPath, "ready\n");
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGTERM);
    ::sigsuspend(&waiting);
    for (const pid_t member : members) {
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

}  // namespace

int main(int argc, char** argv) {
    const char* forced = std::getenv("MORVANTA_TEST_APP_MODE");
    if (forced != nullptr && std::string_view(forced) == "wait") {
        sleepUntilSignalled();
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
