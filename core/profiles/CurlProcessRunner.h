#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvanta {

// Runs curl for one short request and returns what it wrote to standard output.
//
// curl gets exactly the given arguments (no shell), /dev/null as standard input and
// error, and a clean environment: no proxy or other variable of ours, and HOME,
// CURL_HOME and XDG_CONFIG_HOME at a fresh empty private directory, so no .curlrc or
// proxy setting of the user can send a request around the proxy under test. It is
// started with posix_spawn in a process group of its own, with default signal
// dispositions, an empty signal mask and no descriptor beyond the three standard ones.
//
// Output is drained while curl runs. More than `maximumOutputBytes`, an exit that is not
// a clean status 0, or no exit by the deadline all end curl (SIGKILL to its group) and
// throw MorvantaCoreError::proxyPreflightFailed; only that child is ever reaped.
class CurlProcessRunner {
public:
    static constexpr const char* defaultExecutable = "/usr/bin/curl";

    // The program to start.
    std::filesystem::path executable = defaultExecutable;
    // Longest run, output and exit included. curl's own limits are 5 s to connect and
    // 10 s in all; this leaves room for process start-up.
    std::chrono::milliseconds deadline = std::chrono::seconds(15);
    // Largest output accepted; one byte more ends curl at once.
    std::size_t maximumOutputBytes = 64;
    // Where the private empty home is made.
    std::filesystem::path temporaryDirectory = "/tmp";
    // The clock the deadline is measured with.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };

    // Throws MorvantaCoreError::proxyPreflightFailed for every failure.
    [[nodiscard]] std::string run(const std::vector<std::string>& arguments) const;
};

}  // namespace morvanta
