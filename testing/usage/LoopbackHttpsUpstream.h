#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/LoopbackTcpServer.h"
#include "testing/TempDirectory.h"

namespace morvanta::testing {

// An HTTPS server on 127.0.0.1 for tests of HTTP clients, with a certificate authority
// made afresh for each server (its certificate is written to a temporary file for the
// client to trust). Each connection runs on its own thread: the server reads one request
// and hands it to the test's handler, which answers with raw bytes.
class LoopbackHttpsUpstream {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // as received
        std::string body;

        // The first header of that name, compared without regard to case.
        [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
        [[nodiscard]] std::vector<std::string> headerNames() const;
    };

    class Exchange {
    public:
        [[nodiscard]] const Request& request() const noexcept { return request_; }
        // Sends raw bytes; false once the peer is gone.
        bool send(std::string_view bytes);
        // Waits until the client closes the connection (or the server is destroyed).
        void waitForClose();
        // Waits until the test calls release() (or the server is destroyed).
        void waitForRelease();

    private:
        friend class LoopbackHttpsUpstream;
        Exchange(LoopbackHttpsUpstream& server, void* ssl, Request request)
            : server_(server), ssl_(ssl), request_(std::move(request)) {}
        LoopbackHttpsUpstream& server_;
        void* ssl_;
        Request request_;
    };

    using Handler = std::function<void(Exchange&)>;

    explicit LoopbackHttpsUpstream(Handler handler);
    ~LoopbackHttpsUpstream();
    LoopbackHttpsUpstream(const LoopbackHttpsUpstream&) = delete;
    LoopbackHttpsUpstream& operator=(const LoopbackHttpsUpstream&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return server_->port(); }
    // "https://127.0.0.1:<port>/mcp".
    [[nodiscard]] std::string url() const;
    [[nodiscard]] const std::filesystem::path& certificateAuthorities() const noexcept { return caFile_; }

    // The requests received so far, in order.
    [[nodiscard]] std::vector<Request> requests() const;
    // Waits until `count` exchanges have ended (the handler returned and the connection
    // closed); false when that does not happen within 20 seconds.
    bool waitForFinishedExchanges(std::size_t count) const;
    // Lets every waitForRelease() go on.
    void release();

private:
    void serve(int fd);

    Handler handler_;
    TempDirectory directory_;
    std::filesystem::path caFile_;
    void* context_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    std::size_t finished_ = 0;
    std::vector<Request> requests_;
    // Last, so its threads end before the members they use go.
    std::optional<LoopbackTcpServer> server_;
};

}  // namespace morvanta::testing
