// morvanta-test-holder: a supervising process that holds a child for validation, so tests
// can see what becomes of the held child when its supervisor dies.
//
//   morvanta-test-holder <program> [ARGUMENTS...]
//
// Starts <program> held before its first instruction (argv = <program> ARGUMENTS..., an
// environment of PATH only), writes "child <pid>" and "ready", then blocks reading its
// standard input, as a supervisor blocks in a check. On a line it resumes the child, waits
// for it and writes "status <raw wait status>"; then it exits 0. At the end of input it
// exits without resuming. Exit status 64: bad usage; 70: the child could not be started.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/SuspendedProcessSpawner.h"

namespace {

void writeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using morvanta::platform::SuspendedProcessSpawner;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [ARGUMENTS...]\n", argv[0]);
        return 64;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    pid_t child = -1;
    try {
        child = SuspendedProcessSpawner::spawnSuspended(argv[1], arguments, {"PATH=/usr/bin:/bin"});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvanta-test-holder: %s\n", error.what());
        return 70;
    }
    writeLine("child " + std::to_string(child));
    writeLine("ready");

    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
        return 0;
    }
    if (SuspendedProcessSpawner::resume(child) != 0) {
        return 70;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    writeLine("status " + std::to_string(status));
    return 0;
}
