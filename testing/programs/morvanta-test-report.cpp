// morvanta-test-report: a stand-in for a managed application that tells a test how it was
// started. It writes, to the file named by MORVANTA_TEST_REPORT, one line per argument
// ("arg <text>"), per environment variable ("env <NAME>=<value>") and per open descriptor
// ("fd <number>"), then exits 0. The file appears complete or not at all (written beside
// it and renamed). Exit status 64: no report path; 70: the report could not be written.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    const char* target = std::getenv("MORVANTA_TEST_REPORT");
    if (target == nullptr || *target == '\0') {
        return 64;
    }
    std::string report;
    for (int index = 1; index < argc; ++index) {
        report += std::string("arg ") + argv[index] + "\n";
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        report += std::string("env ") + *entry + "\n";
    }
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) {
        return 70;
    }
    const int own = ::dirfd(descriptors);
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
            report += std::string("fd ") + entry->d_name + "\n";
        }
    }
    ::closedir(descriptors);

    const std::string partial = std::string(target) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "we");
    if (file == nullptr) {
        return 70;
    }
    const bool written = std::fwrite(report.data(), 1, report.size(), file) == report.size();
    if (std::fclose(file) != 0 || !written || std::rename(partial.c_str(), target) != 0) {
        return 70;
    }
    return 0;
}
