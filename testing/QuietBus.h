#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/EventDescriptors.h"
#include "platform/UnixSocket.h"
#include "testing/TempDirectory.h"

namespace morvanta::testing {

// A D-Bus peer for clients that must not hang on a bus gone quiet: a Unix socket that
// accepts every connection and reads all that is sent, and never answers. Given the socket
// of a real bus, it first stands between each client and that bus, passing everything both
// ways, until silence(); from then on the clients' messages still arrive here but go no
// further, and nothing reaches the clients any more: a bus that answered and then stopped
// (a stopped or hung daemon). One thread serves it; destruction closes everything and
// joins it.
class QuietBus {
public:
    // Quiet from the start: not even the authentication is answered.
    QuietBus();
    // Answers the authentication of every client, then nothing, not even the Hello that
    // completes a connection to a bus.
    struct AfterAuthentication {};
    explicit QuietBus(AfterAuthentication);
    // Passes to the bus listening at `busSocket` until silence().
    explicit QuietBus(std::filesystem::path busSocket);
    ~QuietBus();
    QuietBus(const QuietBus&) = delete;
    QuietBus& operator=(const QuietBus&) = delete;

    // The address a client is given.
    [[nodiscard]] std::string address() const;
    void silence();
    // The bus goes away: its socket file and every connection are closed, so whatever waits
    // on it ends.
    void goAway();
    // Starts again at the same address as if new: every client so far is dropped (one not
    // accepted yet too) and what they sent is no longer heard. Returns once that is done.
    void restart();
    // Whether what the clients sent while quiet holds `text` at least `count` times by
    // `timeout` (D-Bus carries its authentication and method names as plain text).
    [[nodiscard]] bool heard(std::string_view text, int count, std::chrono::milliseconds timeout);

private:
    QuietBus(std::optional<std::filesystem::path> busSocket, bool answersAuthentication);
    // Listens at the address; whether it could.
    bool listen();
    void serve();

    TempDirectory directory_;
    std::optional<std::filesystem::path> busSocket_;
    bool answersAuthentication_ = false;
    platform::UnixSocketListener listener_;
    platform::Wakeup wakeup_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable heardMore_;
    bool quiet_ = false;
    bool gone_ = false;
    bool restarting_ = false;
    bool stopping_ = false;
    std::string heard_;
};

}  // namespace morvanta::testing
