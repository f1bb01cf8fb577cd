// morvanta-fake-curl: stands in for /usr/bin/curl in the route probe's tests.
//
// The probe starts curl with a clean environment, so this program takes its orders from a
// file next to the path it was started as: <argv[0]>.control. Tests put a symbolic link
// to this program in a fresh directory and point the runner at the link. The control
// file's first line is the mode; everything after that line is the payload:
//   answer        write the payload to standard output, exit 0
//   exit <n>      write the payload, exit with status n
//   flood         write "x" without end (until killed)
//   hang          write the payload, then sleep until killed
//   crash         write the payload, then kill itself with SIGKILL
//
// Before acting it writes <argv[0]>.record (via .partial and a rename), one entry a line:
//   pid=<pid>
//   pgid=<process group id>
//   arg=<argument>                  (one per argument after argv[0], in order)
//   env=<NAME=value>                (one per environment entry, in order)
//   sigblk=<SigBlk of /proc/self/status>
//   sigign=<SigIgn of /proc/self/status>
//   fd=<number>                     (every open descriptor above 2)
//   home=<octal mode> <entry count> (the directory HOME names, or "home=missing")
// Exit status 2: no control file; 3: the record could not be written.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "?";
}

std::string homeSummary() {
    const char* home = std::getenv("HOME");
    struct stat status {};
    if (home == nullptr || ::lstat(home, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return "missing";
    }
    DIR* dir = ::opendir(home);
    int entries = 0;
    if (dir != nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                ++entries;
            }
        }
        ::closedir(dir);
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 07777));
    return std::string(mode) + " " + std::to_string(entries);
}

std::string openDescriptors() {
    std::string lines;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return lines;
    }
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) {
            lines += "fd=" + std::to_string(fd) + "\n";
        }
    }
    ::closedir(dir);
    return lines;
}

bool writeRecord(const std::string& path, int argc, char** argv) {
    std::ostringstream record;
    record << "pid=" << ::getpid() << "\n";
    record << "pgid=" << ::getpgrp() << "\n";
    for (int i = 1; i < argc; ++i) {
        record << "arg=" << argv[i] << "\n";
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        record << "env=" << *entry << "\n";
    }
    record << "sigblk=" << statusField("SigBlk") << "\n";
    record << "sigign=" << statusField("SigIgn") << "\n";
    record << openDescriptors();
    record << "home=" << homeSummary() << "\n";

    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << record.str();
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

[[noreturn]] void sleepUntilKilled() {
    for (;;) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::string mode;
    std::string payload;
    {
        // Closed again before the record lists the open descriptors.
        std::ifstream control(self + ".control", std::ios::binary);
        if (!control) {
            return 2;
        }
        std::getline(control, mode);
        std::ostringstream rest;
        rest << control.rdbuf();
        payload = rest.str();
    }

    if (!writeRecord(self + ".record", argc, argv)) {
        return 3;
    }

    if (mode == "answer") {
        writeAll(payload);
        return 0;
    }
    if (mode.rfind("exit ", 0) == 0) {
        writeAll(payload);
        return std::atoi(mode.c_str() + 5);
    }
    if (mode == "flood") {
        const std::string chunk(4096, 'x');
        for (;;) {
            writeAll(chunk);
        }
    }
    if (mode == "hang") {
        writeAll(payload);
        sleepUntilKilled();
    }
    if (mode == "crash") {
        writeAll(payload);
        ::raise(SIGKILL);
    }
    return 2;
}
