// morvanta-test-marker: a child for launch tests that reports what it found at start-up.
//
//   morvanta-test-marker <report path> [--wait | --wait-with-member]
//   morvanta-test-marker <report path> --link <link>
//
// Writes a report to <report path> (first to <report path>.partial, then renamed, so a
// reader never sees half of it), one "key=value" per line:
//   started
//   pid=<pid>
//   pgid=<process group id>
//   sid=<session id>
//   sigpipe=default|ignored|handled
//   sigblk=<SigBlk from /proc/self/status>      (hex mask of blocked signals)
//   sigign=<SigIgn from /proc/self/status>      (hex mask of ignored signals)
//   fd=<number> <st_dev> <st_ino>               (one per descriptor open at start-up)
//   env=<NAME=value>                            (one per environment entry, in order)
//   member=<pid>                                (--wait-with-member only)
//   link=<link>                                 (--link only: a stand-in for the handler
//                                               of a link, as a browser would be started)
// Then it exits 0, or with --wait sleeps until killed. --wait-with-member first forks a
// second member of its process group that sleeps until killed, and then waits too.
// Exit status 2: bad usage; 3: the report could not be written.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string readFile(const char* path) {
    std::string content;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return content;
}

std::string statusField(const char* name) {
    std::istringstream status(readFile("/proc/self/status"));
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            const auto start = line.find_first_not_of(" \t", prefix.size());
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return "?";
}

// Descriptors as found, before this program opens anything of its own.
std::vector<std::string> openDescriptors() {
    std::vector<std::string> lines;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return lines;
    }
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd == own) {
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            continue;
        }
        lines.push_back("fd=" + std::to_string(fd) + " " + std::to_string(info.st_dev) + " " +
                        std::to_string(info.st_ino));
    }
    ::closedir(directory);
    return lines;
}

std::string sigpipeDisposition() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0) {
        return "?";
    }
    if (current.sa_handler == SIG_DFL) {
        return "default";
    }
    if (current.sa_handler == SIG_IGN) {
        return "ignored";
    }
    return "handled";
}

bool writeFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return ::close(fd) == 0;
}

[[noreturn]] void sleepUntilKilled() {
    for (;;) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[2] : "";
    const bool link = mode == "--link" && argc == 4;
    if (argc < 2 || (argc > 3 && !link)) {
        std::fprintf(stderr, "usage: %s <report path> [--wait | --wait-with-member | --link <link>]\n", argv[0]);
        return 2;
    }
    if (!mode.empty() && mode != "--wait" && mode != "--wait-with-member" && !link) {
        return 2;
    }

    // Read everything before opening anything.
    std::ostringstream report;
    report << "started\n";
    report << "pid=" << ::getpid() << "\n";
    report << "pgid=" << ::getpgrp() << "\n";
    report << "sid=" << ::getsid(0) << "\n";
    report << "sigpipe=" << sigpipeDisposition() << "\n";
    report << "sigblk=" << statusField("SigBlk") << "\n";
    report << "sigign=" << statusField("SigIgn") << "\n";
    for (const auto& line : openDescriptors()) {
        report << line << "\n";
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        report << "env=" << *entry << "\n";
    }
    if (mode == "--wait-with-member") {
        const pid_t member = ::fork();
        if (member < 0) {
            return 3;
        }
        if (member == 0) {
            sleepUntilKilled();
        }
        report << "member=" << member << "\n";
    }

    if (link) {
        report << "link=" << argv[3] << "\n";
    }

    const std::string path = argv[1];
    const std::string partial = path + ".partial";
    if (!writeFile(partial, report.str())) {
        return 3;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        return 3;
    }
    if (!mode.empty() && !link) {
        sleepUntilKilled();
    }
    return 0;
}
