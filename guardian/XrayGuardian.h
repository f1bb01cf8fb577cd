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
//
// Runs the program with `arguments` (argv, the program path first) on the given
// standard streams and returns the exit status. Single-threaded; it changes the umask
// while binding its socket.
struct GuardianStreams {
    int input = 0;
    int output = 1;
    int error = 2;
};
int runXrayGuardian(const std::vector<std::string>& arguments, GuardianStreams streams = {});

// The tokens of a request line: split at U+0020 only, empty tokens dropped.
std::vector<std::string_view> requestTokens(std::string_view line);

}  // namespace morvanta
