/*
 * Runs the update-envelope fetch against a loopback HTTPS server that the fixture starts for each
 * case, with a certificate authority made for this run. The tests check the size cap on declared,
 * chunked and close-delimited bodies, the refusal of non-200 statuses and redirects, stalls and
 * TLS failures surfacing as transfer errors, and cancellation reported apart from failure. Each
 * test serves scripted raw response text, fetches once, then inspects the requests the server
 * recorded. A plain TCP listener checks that unsafe addresses are refused before any connection.
 */
#include "app/AppUpdateHTTPClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "testing/LoopbackTcpServer.h"
#include "testing/app/UpdateControllerDoubles.h"
#include "testing/usage/LoopbackHttpsUpstream.h"

namespace morvanta {
namespace {

using testing::LoopbackHttpsUpstream;

constexpr std::size_t kCap = kAppUpdateEnvelopeMaximumBytes;

// The head ends in its blank line, and "Connection: close" lets a server end an undeclared body by
// closing; for example head("404 Not Found") gives "HTTP/1.1 404 Not Found\r\nConnection:
// close\r\n\r\n".
std::string head(std::string_view status, std::string_view headers = {}) {
    return "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n" + std::string(headers) + "\r\n";
}

// The declared length reaches the client's header callback before any body byte, so an oversize
// declaration is refused at the head.
std::string withLength(std::string_view body) {
    return head("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n") + std::string(body);
}

// Splits the body into 1000-byte chunks, each led by its size in hex; a 2500-byte body gives
// chunks "3e8", "3e8" and "1f4", then the closing zero chunk. With no declared length, only the
// body callback's running cap applies.
std::string chunked(std::string_view body) {
    std::string text = head("200 OK", "Transfer-Encoding: chunked\r\n");
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string_view piece = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        text += size + std::string(piece) + "\r\n";
    }
    return text + "0\r\n\r\n";
}

// The client trusts only the server's own authority, made for this run.
class AppUpdateHTTPClientTest : public ::testing::Test {
protected:
    // Emplacing replaces any earlier server, and the options then trust only the new one's
    // authority; call this before feed() or fetch(), which both dereference server_.
    void serve(LoopbackHttpsUpstream::Handler handler) {
        server_.emplace(std::move(handler));
        options_.certificateAuthorities = server_->certificateAuthorities();
    }
    [[nodiscard]] std::string feed() const {
        return "https://127.0.0.1:" + std::to_string(server_->port()) + "/morvanta/feed.json";
    }
    // A new client is built from options_ on each call, so options changed after serve() still
    // apply.
    [[nodiscard]] std::string fetch(const CancellationToken& cancellation = {}) const {
        return AppUpdateHTTPClient(options_).fetch(feed(), cancellation);
    }

    AppUpdateHTTPClientOptions options_;
    std::optional<LoopbackHttpsUpstream> server_;
};

// A body up to the cap arrives whole, declared or chunked; one byte more is refused.
TEST_F(AppUpdateHTTPClientTest, ReturnsBodiesUpToTheCapAndRefusesLarger) {
    // kCap bytes must pass and kCap + 1 must fail, the exact boundary of the body callback's
    // remaining-space check.
    const std::string atCap(kCap, 'e');
    const std::string overCap(kCap + 1, 'e');
    struct Case {
        const char* name;
        std::string response;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"declared, at the cap", withLength(atCap), true},
        {"chunked, at the cap", chunked(atCap), true},
        {"undeclared until close, at the cap", head("200 OK") + atCap, true},
        {"declared, over the cap", withLength(overCap), false},
        {"chunked, over the cap", chunked(overCap), false},
        {"undeclared until close, over the cap", head("200 OK") + overCap, false},
    };
    // Each case gets a fresh server, so requests() holds only this case's exchange.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve([&c](LoopbackHttpsUpstream::Exchange& exchange) { exchange.send(c.response); });
        if (c.accepted) {
            EXPECT_EQ(fetch(), atCap);
        } else {
            EXPECT_EQ(testing::updateFailureOf([&] { (void)fetch(); }), AppUpdateError::transport);
        }
        // A refused fetch still sent exactly one request: a plain GET of the feed path carrying no
        // cookie or credential.
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/morvanta/feed.json");
        EXPECT_FALSE(requests[0].header("Cookie"));
        EXPECT_FALSE(requests[0].header("Authorization"));
    }
}

// A declared length over the cap ends the transfer at the head: the server never sends
// its body and would hold the client until its time-outs if it waited for one.
TEST_F(AppUpdateHTTPClientTest, ADeclaredLengthOverTheCapIsRefusedBeforeTheBody) {
    // The server sends a head claiming kCap + 1 bytes and then only waits for the client to close,
    // so the test passes only if the head alone ends the transfer.
    serve([](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send(head("200 OK", "Content-Length: " + std::to_string(kCap + 1) + "\r\n"));
        exchange.waitForClose();
    });
    EXPECT_EQ(testing::updateFailureOf([&] { (void)fetch(); }), AppUpdateError::transport);
}

// Redirects are answers like any other status but 200: refused, never followed.
TEST_F(AppUpdateHTTPClientTest, RefusesEveryStatusButOKAndFollowsNoRedirect) {
    // Each status carries a Location elsewhere; a followed redirect would show up as a second
    // recorded request.
    for (const char* status : {"301 Moved Permanently", "302 Found", "404 Not Found", "500 Internal Server Error"}) {
        SCOPED_TRACE(status);
        serve([this, status](LoopbackHttpsUpstream::Exchange& exchange) {
            exchange.send(head(status, "Location: " + feed() + "-moved\r\nContent-Length: 2\r\n") + "{}");
        });
        EXPECT_EQ(testing::updateFailureOf([&] { (void)fetch(); }), AppUpdateError::transport);
        // Waits until one exchange has finished before counting, so a second request would be
        // counted too.
        ASSERT_TRUE(server_->waitForFinishedExchanges(1));
        EXPECT_EQ(server_->requests().size(), 1U);
    }
}

TEST_F(AppUpdateHTTPClientTest, AStalledTransferFailsAsATransferError) {
    serve([](LoopbackHttpsUpstream::Exchange& exchange) {
        // Sends 5 of the 100 declared bytes and then holds, so only the stall limit can end the
        // transfer.
        exchange.send(head("200 OK", "Content-Length: 100\r\n") + "{\"pay");
        exchange.waitForRelease();
    });
    // With a one-second stall limit, less than one byte per second for one second ends the
    // transfer long before the 30-second total time-out.
    options_.stallTimeout = std::chrono::seconds(1);
    try {
        (void)fetch();
        ADD_FAILURE() << "the stalled transfer returned";
    } catch (const AppUpdateTransferError& error) {
        EXPECT_EQ(error.code(), 28) << error.what();  // CURLE_OPERATION_TIMEDOUT
    }
    // Lets the held handler return so the server can shut down.
    server_->release();
}

// Cancellation ends a transfer that waits for data, and is told apart from a failure.
TEST_F(AppUpdateHTTPClientTest, CancellationEndsTheTransferAsCancellation) {
    // Fulfilled once the head is out, so the cancel lands while the client waits for a body that
    // never comes; only the progress callback can then see it.
    std::promise<void> asked;
    serve([&asked](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send(head("200 OK", "Content-Length: 100\r\n"));
        asked.set_value();
        exchange.waitForRelease();
    });
    CancellationSource source;
    // The fetch blocks, so it runs on its own thread while this one cancels.
    auto fetched = std::async(std::launch::async, [&] { return fetch(source.token()); });
    asked.get_future().wait();
    source.cancel();
    // get() rethrows the fetch's exception on this thread.
    EXPECT_THROW((void)fetched.get(), CancellationError);
    server_->release();
}

// The server's certificate is trusted only through the test's own authority: without it
// the transfer fails in TLS, before any request.
TEST_F(AppUpdateHTTPClientTest, AnUntrustedServerFailsInTLS) {
    serve([](LoopbackHttpsUpstream::Exchange& exchange) { exchange.send(withLength("{}")); });
    // Without the run's authority the client trusts only the system's, which does not include this
    // server's certificate.
    options_.certificateAuthorities.reset();
    EXPECT_THROW((void)fetch(), AppUpdateTransferError);
    // The handshake failed, so no HTTP request was recorded.
    EXPECT_TRUE(server_->requests().empty());
}

// Unsafe addresses fail as they are written, before any connection.
TEST(AppUpdateHTTPClient, UnsafeAddressesMakeNoConnection) {
    std::atomic<int> connections{0};
    testing::LoopbackTcpServer listener(4, [&connections](int) { ++connections; });
    const std::string authority = "127.0.0.1:" + std::to_string(listener.port());
    const AppUpdateHTTPClient client;
    // Plain http, an upper-case scheme, an empty query, an empty fragment and user info are each
    // refused as written; the empty query and fragment matter because the client library would
    // drop them.
    for (const std::string& url : {"http://" + authority + "/feed.json", "HTTPS://" + authority + "/feed.json",
                                   "https://" + authority + "/feed.json?", "https://" + authority + "/feed.json#",
                                   "https://user@" + authority + "/feed.json"}) {
        EXPECT_EQ(testing::updateFailureOf([&] { (void)client.fetch(url, {}); }), AppUpdateError::transport) << url;
    }
    // The listener is stopped before its count is read.
    listener.stop();
    EXPECT_EQ(connections.load(), 0);
}

}  // namespace
}  // namespace morvanta
