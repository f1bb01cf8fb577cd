// morvanta-fake-codex-app-server: stands in for `<codex backend> app-server` in usage tests.
//
//   morvanta-fake-codex-app-server app-server
//
// Everything lives in $CODEX_HOME (the client sets it to the profile's home/.codex):
//   script       what to do, one command per line, in order (read at start-up)
//   environment  written at start-up: the environment it was given, one entry per line
//   received     every line read from standard input, appended as it arrives
//   server.pid, child.pid   its own pid, and that of the child `spawn-child` made
// Commands:
//   expect <n>          read standard input until <n> lines have arrived in all
//   send <text>         write <text> and a line feed to standard output
//   send-long <n>       write <n> bytes of 'x' and a line feed
//   mark <name>         create the empty file <name> (tests wait for it)
//   ignore-term         ignore SIGTERM from now on (a child made later inherits it)
//   spawn-child         fork a member of its group that sleeps until killed
//   close-input         close standard input while running on
//   hold                sleep until killed
//   exit <status>       end at once
// After the last command it reads standard input until its end, then exits 0.
// Exit status 2: bad usage or script.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string home;
std::string pendingInput;
int received = 0;

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(home + "/" + name, std::ios::binary | std::ios::trunc) << content;
}

// One line of standard input, recorded; false at its end.
bool readLine() {
    for (;;) {
        const auto newline = pendingInput.find('\n');
        if (newline != std::string::npos) {
            std::ofstream(home + "/received", std::ios::binary | std::ios::app)
                << pendingInput.substr(0, newline + 1);
            pendingInput.erase(0, newline + 1);
            ++received;
            return true;
        }
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        pendingInput.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* codexHome = std::getenv("CODEX_HOME");
    if (argc != 2 || std::string(argv[1]) != "app-server" || codexHome == nullptr) {
        return 2;
    }
    home = codexHome;
    std::string environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment += std::string(*entry) + "\n";
    }
    writeFile("environment", environment);
    writeFile("server.pid", std::to_string(::getpid()));

    std::ifstream script(home + "/script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "expect") {
            const int count = std::stoi(rest);
            while (received < count) {
                if (!readLine()) {
                    return 0;
                }
            }
        } else if (command == "send") {
            writeAll(STDOUT_FILENO, rest + "\n");
        } else if (command == "send-long") {
            writeAll(STDOUT_FILENO, std::string(std::stoul(rest), 'x') + "\n");
        } else if (command == "mark") {
            writeFile(rest, "");
        } else if (command == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (command == "spawn-child") {
            const pid_t child = ::fork();
            if (child == 0) {
                for (;;) {
                    ::pause();
                }
            }
            writeFile("child.pid", std::to_string(child));
        } else if (command == "close-input") {
            ::close(STDIN_FILENO);
        } else if (command == "hold") {
            for (;;) {
                ::pause();
            }
        } else if (command == "exit") {
            return std::stoi(rest);
        } else if (!command.empty()) {
            return 2;
        }
    }
    while (readLine()) {
    }
    return 0;
}
