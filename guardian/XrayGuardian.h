#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvanta {

// The morvanta-xray-guardian program: it owns one Xray process for one sidecar, answers
// its private control socket and stops Xray when told STOP, when Xray exits, when its
// owner (the application, on the other end of standard input) goes while no run is
// attached, or when the attached run's process group is gone.
//
//   morvanta-xray-guardian --xray <Xray executable> --socket <control socket path>
//
// Standard input carries one activation line, then stays open for as long as the owner
// lives; standard output gets exactly "READY <Xray's pid>"; standard error only
// "guardian: <message>" before exit status 1. After serving, the exit status is 0.
// SIGTERM, SIGINT and SIGHUP end it the same orderly way (Xray stopped, the socket file
// removed), after which it ends by that signal. Its socket file goes with every end it
// sees, a start-up failure included; only SIGKILL leaves it.
//
// Runs the program with `arguments` (argv, the program path first) on the given
// standard streams and returns how it ended. Single-threaded; it blocks the three signals
// above while it runs.
struct GuardianStreams {
    int input = 0;
    int output = 1;
    int error = 2;
};
struct GuardianEnd {
    int status = 0;
    // The request to end that stopped it, or 0.
    int signal = 0;
};
GuardianEnd runXrayGuardian(const std::vector<std::string>& arguments, GuardianStreams streams = {});

// Ends the process as `end` says: by its signal (with the default action), else returns its
// exit status for main.
int endGuardianProcess(GuardianEnd end);

// The tokens of a request line: split at U+0020 only, empty tokens dropped.
std::vector<std::string_view> requestTokens(std::string_view line);

}  // namespace morvanta
