/*
 * Drives the gateway supervisor end to end: a fixture builds it lazily against a loopback HTTPS
 * upstream, and each test talks to the gateway over raw loopback sockets, comparing the exact
 * bytes that come back and how the connection ended. Tests change `answer` or `timing` before
 * calling start; `timing` is read only when the supervisor is built, so a later change needs
 * `supervisor.reset()` first. The cases cover refusals, header filtering, streaming, upstream
 * failures and timeouts, the per-gateway connection limit, descriptor cleanup, start/stop
 * ownership per profile, and proxy routing.
 */
#include "core/usage/YouTrackMCPGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/foundation/MorvantaCoreError.h"
#include "core/usage/YouTrackGatewayRequest.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"
#include "testing/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/ThrownMessage.h"
#include "testing/usage/LoopbackHttpsUpstream.h"
#include "testing/usage/LoopbackTunnelProxy.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;
using testing::LoopbackHttpsUpstream;

// The header-filtering test expects exactly "Bearer " followed by this string as the upstream
// Authorization header.
const std::string kToken = "perm:dG9rZW4=.c2VjcmV0";

// endOfStream means recv returned 0 (an orderly close); reset means recv failed with ECONNRESET;
// stillOpen covers everything else, including other recv errors and a read that stopped at its
// byte count or guard.
enum class End { endOfStream, reset, stillOpen };

struct Received {
    std::string bytes;
    End end = End::stillOpen;
};

// Returns an empty UniqueFd when connect fails, so callers can test the result as a bool; the stop
// test relies on that to see the listener is gone.
UniqueFd connectTo(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return UniqueFd();
    }
    return fd;
}

// Fails the current test unless every byte is written before the shared event limit.
void sendAll(int fd, std::string_view bytes) {
    ASSERT_EQ(platform::sendAllBefore(fd, bytes, std::chrono::steady_clock::now() + testing::kEventWaitLimit), 0);
}

// Reads until the gateway ends the connection, or `until` bytes have arrived, or the event
// limit passes (a guard against a hang, not a measurement).
Received readFrom(int fd, std::size_t until = std::string::npos) {
    // `end` starts as stillOpen, so a read that stops because `until` was reached or the guard
    // expired reports stillOpen.
    Received received;
    const auto guard = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    while (received.bytes.size() < until && std::chrono::steady_clock::now() < guard) {
        pollfd entry{fd, POLLIN, 0};
        // Polling in 100 ms slices keeps the guard checked even while nothing arrives.
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) {
            received.end = End::endOfStream;
            return received;
        }
        if (n < 0) {
            // Any recv error other than a reset is reported as stillOpen, which the tests treat as
            // not ended.
            received.end = errno == ECONNRESET ? End::reset : End::stillOpen;
            return received;
        }
        received.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

// Each header in `extraHeaders` must carry its own CRLF. Content-Length is added only for a
// non-empty body, so a body of {"id":1} (8 bytes) adds "Content-Length: 8", while a POST with no
// body sends none.
std::string request(std::string_view method, std::string_view capability, std::string_view extraHeaders = {},
                    std::string_view body = {}) {
    std::string text = std::string(method) + " /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Morvanta-Capability: " +
                       std::string(capability) + "\r\n" + std::string(extraHeaders);
    if (!body.empty()) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + std::string(body);
}

class YouTrackMCPGatewayTest : public ::testing::Test {
protected:
    // The answer the upstream gives every request; by default a small JSON reply.
    LoopbackHttpsUpstream::Handler answer = [](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    };
    LoopbackHttpsUpstream upstream{[this](LoopbackHttpsUpstream::Exchange& exchange) { answer(exchange); }};
    // Copied into the supervisor when `start` first builds it.
    YouTrackGatewayTiming timing;
    std::unique_ptr<YouTrackMCPGatewaySupervisor> supervisor;
    Uuid profileID = Uuid::random();

    // Builds the supervisor on first use from the current upstream and timing, then starts the
    // fixture's profile with kToken.
    YouTrackGatewayHandle start(std::optional<ProfileProxyConfiguration> proxy = std::nullopt) {
        if (!supervisor) {
            supervisor = std::make_unique<YouTrackMCPGatewaySupervisor>(
                YouTrackGatewayUpstream{upstream.url(), upstream.certificateAuthorities()}, timing);
        }
        return supervisor->start(profileID, kToken, proxy);
    }

    // Sends `bytes` on a new connection and reads the whole answer.
    Received exchange(const YouTrackGatewayHandle& handle, std::string_view bytes) {
        // An empty fd from a refused connect falls through to send and read, which then report
        // what happened instead of asserting.
        const auto client = connectTo(handle.port);
        // A refused connection may fail the send; what it reads back tells.
        (void)platform::sendAllBefore(client.get(), bytes, std::chrono::steady_clock::now() + testing::kEventWaitLimit);
        return readFrom(client.get());
    }

    // The supervisor goes first so its relays end; releasing the upstream then lets any handler
    // still waiting on a release return.
    void TearDown() override {
        supervisor.reset();
        upstream.release();
    }
};

TEST_F(YouTrackMCPGatewayTest, RefusesBadRequestsWithTheFixedResponsesAndRelaysNothing) {
    const auto handle = start();
    const std::string& capability = handle.capability;
    std::string upperCapability = capability;
    // The gateway must compare the capability byte for byte, so the upper-case copy is refused
    // with 401.
    std::transform(upperCapability.begin(), upperCapability.end(), upperCapability.begin(), ::toupper);
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // The oversize length is 4194305, one past 4194304 (4 MiB). The oversize header is 19 bytes of
    // request line, 3 of "A: ", 32746 of 'a' and one 'b', which makes 32769 bytes with no blank
    // line, one byte past 32768.
    const std::vector<Case> cases{
        {"put", "PUT /mcp HTTP/1.1\r\nX-Morvanta-Capability: " + capability + "\r\n\r\n", 405},
        {"query", "GET /mcp?x=1 HTTP/1.1\r\nX-Morvanta-Capability: " + capability + "\r\n\r\n", 404},
        {"http_1_0", "GET /mcp HTTP/1.0\r\nX-Morvanta-Capability: " + capability + "\r\n\r\n", 400},
        {"duplicate_length", request("POST", capability, "Content-Length: 0\r\ncontent-length: 0\r\n"), 400},
        {"length_past_the_limit", request("POST", capability, "Content-Length: 4194305\r\n"), 413},
        {"header_past_the_limit_without_end", "GET /mcp HTTP/1.1\r\nA: " + std::string(32768 - 22, 'a') + "b", 431},
        {"capability_in_upper_case", request("POST", upperCapability, {}, "{\"id\":1}"), 401},
        {"lone_cr_in_accept", request("GET", capability, "Accept: text/plain\rX\r\n"), 400},
        {"client_closes_mid_request", "GET /mcp HTTP/1.1\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto client = connectTo(handle.port);
        sendAll(client.get(), c.bytes);
        // Half-closing the write side gives the gateway end of input in the middle of a request
        // line, which must yield 400 and not a hang.
        if (std::string_view(c.name) == "client_closes_mid_request") {
            ::shutdown(client.get(), SHUT_WR);
        }
        const auto received = readFrom(client.get());
        // Every refusal must be the exact fixed response for its status, followed by an orderly
        // close.
        EXPECT_EQ(received.bytes, gatewayErrorResponse(c.status));
        EXPECT_EQ(received.end, End::endOfStream);
    }
    // No refused request may reach the upstream.
    EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(YouTrackMCPGatewayTest, RelaysTheSignedLengthAsTheBodyItAnnounces) {
    const auto handle = start();
    struct Case {
        const char* length;
        std::string body;
    };
    // A signed length such as "+4" or "-0" must be accepted and forwarded in plain form, as "4"
    // and "0".
    for (const auto& c : std::vector<Case>{{"+4", "abcd"}, {"-0", ""}}) {
        SCOPED_TRACE(c.length);
        const auto received = exchange(
            handle, "POST /mcp HTTP/1.1\r\nX-Morvanta-Capability: " + handle.capability +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + c.length + "\r\n\r\n" + c.body);
        // The relayed response drops the upstream's Content-Length and adds Connection: close, so
        // the client reads the body to the close.
        EXPECT_EQ(received.bytes, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}");
    }
    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].body, "abcd");
    EXPECT_EQ(requests[0].header("content-length"), "4");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("content-length"), "0");
}

TEST_F(YouTrackMCPGatewayTest, SendsOnlyTheCopiedHeadersAndTheBearerTokenUpstream) {
    // The upstream answer mixes headers that should be relayed with Set-Cookie, X-Other, a
    // Retry-After holding a lone CR, and Content-Length, none of which may reach the client.
    answer = [](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send(
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nmcp-session-id: s-1\r\nmcp-protocol-version: 2025-06-18\r\n"
            "Set-Cookie: a=b\r\nX-Other: 1\r\nRetry-After: 1\r2\r\nCache-Control: no-store\r\nContent-Length: 5\r\n\r\nhello");
    };
    const auto handle = start();
    const auto received = exchange(
        handle, request("POST", handle.capability,
                        "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                        "Mcp-Session-Id: s-1\r\nMCP-Protocol-Version: 2025-06-18\r\nLast-Event-ID: 7\r\n"
                        "Authorization: Bearer client-secret\r\nCookie: c=d\r\nUser-Agent: codex\r\n",
                        "{\"jsonrpc\":\"2.0\"}"));
    // Relayed headers come back with canonical spelling (content-type becomes Content-Type) and in
    // the gateway's own order, not the upstream's.
    EXPECT_EQ(received.bytes,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nMCP-Protocol-Version: 2025-06-18\r\n"
              "Mcp-Session-Id: s-1\r\nCache-Control: no-store\r\nConnection: close\r\n\r\nhello");
    EXPECT_EQ(received.end, End::endOfStream);

    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/mcp");
    EXPECT_EQ(sent.body, "{\"jsonrpc\":\"2.0\"}");
    // The client's own Bearer value must be replaced by the profile token.
    EXPECT_EQ(sent.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(sent.header("accept"), "application/json, text/event-stream");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("mcp-session-id"), "s-1");
    EXPECT_EQ(sent.header("mcp-protocol-version"), "2025-06-18");
    EXPECT_EQ(sent.header("last-event-id"), "7");
    // Cookie and User-Agent from the client are absent from this set, so forwarding either one
    // fails the loop below.
    const std::set<std::string> allowed{"host", "accept", "content-type", "mcp-protocol-version",
                                        "mcp-session-id", "last-event-id", "authorization", "content-length"};
    const auto names = sent.headerNames();
    for (const auto& name : names) {
        EXPECT_TRUE(allowed.contains(name)) << name;
    }
    // Exactly one Authorization header, so the client's value is not sent next to the token.
    EXPECT_EQ(std::count(names.begin(), names.end(), "authorization"), 1);
}

TEST_F(YouTrackMCPGatewayTest, RelaysARedirectWithoutItsLocationAndDoesNotFollowIt) {
    answer = [](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n");
    };
    const auto handle = start();
    const auto received = exchange(handle, request("GET", handle.capability));
    // The Location header is stripped, and the single upstream request shows the redirect was not
    // followed.
    EXPECT_EQ(received.bytes, "HTTP/1.1 302 Found\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(upstream.requests().size(), 1U);
}

TEST_F(YouTrackMCPGatewayTest, StreamsALargeBodyInOrder) {
    std::string large(1 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The letter advances 7 per byte and shifts once every 251 bytes, so a dropped, repeated
        // or reordered chunk changes the bytes and fails the comparison.
        large[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    answer = [&large](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large);
    };
    const auto handle = start();
    const auto received = exchange(handle, request("GET", handle.capability));
    EXPECT_EQ(received.bytes, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + large);
    EXPECT_EQ(received.end, End::endOfStream);
}

// A failure before the upstream's response header becomes a fixed 502; once the status line has
// gone to the client, the only signal left is a reset.
TEST_F(YouTrackMCPGatewayTest, UpstreamFailuresBeforeTheHeaderGiveBadGatewayAndAfterItAReset) {
    struct Case {
        const char* name;
        LoopbackHttpsUpstream::Handler upstreamAnswer;
        std::chrono::milliseconds responseHeader;
        std::chrono::milliseconds ordinaryIdle;
        std::string expectedBytes;
        End expectedEnd;
    };
    const std::vector<Case> cases{
        {"silent", [](LoopbackHttpsUpstream::Exchange& exchange) { exchange.waitForClose(); }, 200ms, 60s,
         "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", End::endOfStream},
        {"dies_mid_body",
         [](LoopbackHttpsUpstream::Exchange& exchange) {
             // The handler returns after 5 of the announced 100 body bytes, so the upstream
             // connection ends mid-body.
             exchange.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"par");
         },
         30s, 60s, "", End::reset},
        {"falls_silent_mid_body",
         [](LoopbackHttpsUpstream::Exchange& exchange) {
             exchange.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"par");
             // Here the upstream stays connected but silent, so only the 200 ms ordinary idle
             // limit ends the relay.
             exchange.waitForClose();
         },
         30s, 200ms, "", End::reset},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // The previous exchange has ended, so its handler is no longer running.
        ASSERT_TRUE(upstream.waitForFinishedExchanges(i));
        answer = c.upstreamAnswer;
        timing.responseHeader = c.responseHeader;
        timing.ordinaryIdle = c.ordinaryIdle;
        // Dropping the supervisor makes the next start build a new one with this case's timing.
        supervisor.reset();
        const auto handle = start();
        const auto received = exchange(handle, request("GET", handle.capability));
        if (c.expectedEnd == End::reset) {
            // Whatever part of the answer arrived, it never ends like a complete one.
            EXPECT_EQ(received.end, End::reset) << received.bytes;
        } else {
            EXPECT_EQ(received.bytes, c.expectedBytes);
            EXPECT_EQ(received.end, c.expectedEnd);
        }
    }
}

TEST_F(YouTrackMCPGatewayTest, KeepsAnEventStreamOpenPastTheOrdinaryIdleLimit) {
    answer = [](LoopbackHttpsUpstream::Exchange& exchange) {
        // Mixed-case Text/Event-Stream with parameters must still be recognised as an event
        // stream.
        exchange.send("HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\n\r\ndata: 1\n\n");
        exchange.waitForRelease();
        exchange.send("data: 2\n\n");
    };
    timing.ordinaryIdle = 100ms;
    const auto handle = start();
    const auto client = connectTo(handle.port);
    sendAll(client.get(), request("GET", handle.capability));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\nConnection: close\r\n\r\ndata: 1\n\n";
    // Reads exactly the head so the second event, still held back, is not waited for.
    EXPECT_EQ(readFrom(client.get(), head.size()).bytes, head);
    // Several ordinary idle limits of silence; only the event-stream limit applies.
    std::this_thread::sleep_for(500ms);
    // Lets the handler send the second event and return, which ends the stream.
    upstream.release();
    const auto rest = readFrom(client.get());
    EXPECT_EQ(rest.bytes, "data: 2\n\n");
    EXPECT_EQ(rest.end, End::endOfStream);
}

TEST_F(YouTrackMCPGatewayTest, AClientByteOrStopDuringARelayCancelsTheUpstreamRequest) {
    answer = [](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n");
        exchange.waitForClose();
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: 1\n\n";
    const auto handle = start();
    {
        const auto client = connectTo(handle.port);
        sendAll(client.get(), request("GET", handle.capability));
        EXPECT_EQ(readFrom(client.get(), head.size()).bytes, head);
        // Any byte from the client after its request, while the relay is running, must end the
        // upstream exchange.
        sendAll(client.get(), "x");
        EXPECT_TRUE(upstream.waitForFinishedExchanges(1));
        EXPECT_NE(readFrom(client.get()).end, End::stillOpen);
    }
    {
        const auto client = connectTo(handle.port);
        sendAll(client.get(), request("GET", handle.capability));
        EXPECT_EQ(readFrom(client.get(), head.size()).bytes, head);
        // Stopping through the handle must also cancel a relay that is in progress.
        supervisor->stop(handle);
        EXPECT_TRUE(upstream.waitForFinishedExchanges(2));
        EXPECT_NE(readFrom(client.get()).end, End::stillOpen);
    }
}

TEST_F(YouTrackMCPGatewayTest, LeavesNoDescriptorBehindOnceStopped) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}";
    // One full round first, so the HTTP client's and TLS library's own one-time state is
    // not counted.
    auto handle = start();
    EXPECT_EQ(exchange(handle, request("GET", handle.capability)).bytes, ok);
    supervisor->stop(handle);
    ASSERT_TRUE(upstream.waitForFinishedExchanges(1));
    const int before = testing::openDescriptorCount();

    answer = [](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n");
        exchange.waitForClose();
    };
    handle = start();
    // A PUT without a capability still gets the 405 response, and that connection must be closed
    // too.
    EXPECT_EQ(exchange(handle, "PUT /mcp HTTP/1.1\r\n\r\n").bytes, gatewayErrorResponse(405));
    const auto idle = connectTo(handle.port);
    const auto streaming = connectTo(handle.port);
    sendAll(streaming.get(), request("GET", handle.capability));
    EXPECT_FALSE(readFrom(streaming.get(), 10).bytes.empty());
    supervisor->stop(handle);
    ASSERT_TRUE(upstream.waitForFinishedExchanges(2));
    // Only `idle` and `streaming` stay open; the clients made inside `exchange` were closed when
    // it returned.
    EXPECT_EQ(testing::openDescriptorCount(), before + 2);  // the test's own two clients
}

TEST_F(YouTrackMCPGatewayTest, TakesNoProxyFromTheEnvironment) {
    // These point at port 9 on loopback; the exchange below succeeds only if the gateway connects
    // to the upstream directly and ignores them.
    const testing::ScopedEnvironmentVariable https("HTTPS_PROXY", "http://127.0.0.1:9");
    const testing::ScopedEnvironmentVariable httpsLower("https_proxy", "http://127.0.0.1:9");
    const testing::ScopedEnvironmentVariable all("ALL_PROXY", "socks5h://127.0.0.1:9");
    const auto handle = start();
    EXPECT_EQ(exchange(handle, request("GET", handle.capability)).bytes,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}");
}

TEST_F(YouTrackMCPGatewayTest, ClosesTheSeventeenthConnectionWithoutABytePerGateway) {
    const auto handle = start();
    std::vector<UniqueFd> open;
    // Sixteen idle connections fill the gateway's limit.
    for (int i = 0; i < 16; ++i) {
        open.push_back(connectTo(handle.port));
    }
    const auto refused = connectTo(handle.port);
    // The seventeenth connection is closed without a single byte of response.
    const auto received = readFrom(refused.get());
    EXPECT_EQ(received.bytes, "");
    EXPECT_EQ(received.end, End::endOfStream);

    // Once one of the sixteen is gone a newcomer is served; the gateway may take a moment
    // to notice the departure, so the newcomer tries again while it is turned away.
    open.pop_back();
    Received answered;
    // Up to 200 attempts, each ending when its connection closes; an empty read means the newcomer
    // was still turned away.
    for (int attempt = 0; attempt < 200 && answered.bytes.empty(); ++attempt) {
        answered = exchange(handle, request("GET", handle.capability));
    }
    EXPECT_EQ(answered.bytes, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}");
}

TEST_F(YouTrackMCPGatewayTest, ClosesSilentAndTricklingClientsAtTheirDeadlines) {
    timing.header = 200ms;
    const auto handle = start();
    const auto silent = connectTo(handle.port);
    // With a 200 ms header deadline, a client that never sends is closed without any response.
    const auto silence = readFrom(silent.get());
    EXPECT_EQ(silence.bytes, "");
    EXPECT_EQ(silence.end, End::endOfStream);
    supervisor.reset();

    // The body deadline runs from the read that carried the header's end, so a body that
    // keeps trickling in is still cut off; the header deadline is out of reach here.
    timing.header = 3600s;
    timing.body = 300ms;
    const auto restarted = start();
    const auto trickling = connectTo(restarted.port);
    sendAll(trickling.get(), request("POST", restarted.capability, "Content-Length: 100\r\n"));
    Received received;
    const auto guard = std::chrono::steady_clock::now() + testing::kEventWaitLimit;
    // Sends one body byte per 50 ms poll round, so the connection is never idle long; only the 300
    // ms body deadline can end it.
    while (received.end == End::stillOpen && received.bytes.empty() && std::chrono::steady_clock::now() < guard) {
        (void)::send(trickling.get(), "x", 1, MSG_NOSIGNAL);
        pollfd entry{trickling.get(), POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            received = readFrom(trickling.get());
        }
    }
    // A cut-off body gets no response bytes at all, only a close.
    EXPECT_EQ(received.bytes, "");
    EXPECT_NE(received.end, End::stillOpen);
}

TEST_F(YouTrackMCPGatewayTest, StartsOncePerProfileAndStopsOnlyTheGatewayAHandleNames) {
    const auto first = start();
    EXPECT_EQ(first.profileID, profileID);
    EXPECT_EQ(first.capability.size(), 64U);
    // The capability must be 64 lower-case hexadecimal digits.
    EXPECT_EQ(first.capability.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] { start(); }),
              "Profile " + profileID.upperString() + " already has a supervised run.");

    supervisor->stop(first);
    const auto second = start();
    EXPECT_NE(second.capability, first.capability);
    EXPECT_NE(second.generation, first.generation);
    // This handle names the first gateway, whose generation no longer matches, so the second
    // gateway keeps running.
    supervisor->stop(first);  // stale: the second gateway keeps serving
    EXPECT_EQ(exchange(second, request("GET", second.capability)).bytes,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}");
    supervisor->stop(profileID);
    // Stopping by profile closes the listener, so the connect fails and returns an empty fd.
    EXPECT_FALSE(connectTo(second.port));

    // Two starts at once: whatever the interleaving, exactly one gateway runs.
    std::vector<std::optional<YouTrackGatewayHandle>> started(2);
    // Each thread spins until both are ready, so the two starts reach the supervisor as close
    // together as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < 2; ++i) {
        starts.emplace_back([&, i] {
            ++ready;
            while (ready.load() < 2) {
            }
            try {
                started[i] = supervisor->start(profileID, kToken, std::nullopt);
            } catch (const MorvantaCoreError&) {
            }
        });
    }
    for (auto& start : starts) {
        start.join();
    }
    // One thread got a handle and the other got alreadyRunning.
    EXPECT_NE(started[0].has_value(), started[1].has_value());
}

TEST_F(YouTrackMCPGatewayTest, RefusesAnHttpsProxyAndAnUnfitTokenBeforeListening) {
    // An https proxy is refused with this message before any listener is opened.
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>(
                  [&] { start(ProfileProxyConfiguration(ProfileProxyScheme::https, "proxy.example", 443)); }),
              "HTTPS proxy transport is not supported by the YouTrack gateway.");
    EXPECT_EQ(testing::thrownMessage<MorvantaCoreError>([&] {
                  // A token holding CR LF is refused by the token rule.
                  supervisor->start(profileID, "token\r\nX-Injected: 1", std::nullopt);
              }),
              "The YouTrack token is invalid.");
    // Neither left the profile starting; a SOCKS5 route is accepted.
    const auto handle = start(ProfileProxyConfiguration(ProfileProxyScheme::socks5, "127.0.0.1", 1080));
    EXPECT_NE(handle.port, 0);
}

TEST(YouTrackMCPGatewaySupervisorTest, TakesOnlyAnHttpsUpstream) {
    // A plain http upstream and text that does not parse as a URL are both refused at
    // construction; the default constructor accepts its built-in https upstream.
    EXPECT_THROW(YouTrackMCPGatewaySupervisor(YouTrackGatewayUpstream{"http://127.0.0.1/mcp", std::nullopt}),
                 std::invalid_argument);
    EXPECT_THROW(YouTrackMCPGatewaySupervisor(YouTrackGatewayUpstream{"not a url", std::nullopt}),
                 std::invalid_argument);
    EXPECT_NO_THROW(YouTrackMCPGatewaySupervisor());
}

}  // namespace
}  // namespace morvanta

namespace morvanta {
namespace {

TEST_F(YouTrackMCPGatewayTest, ReachesTheUpstreamThroughTheProfilesProxy) {
    const std::string expected = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{}";
    for (const auto& [kind, scheme] : {std::pair{testing::LoopbackTunnelProxy::Kind::httpConnect, ProfileProxyScheme::http},
                                      std::pair{testing::LoopbackTunnelProxy::Kind::socks5, ProfileProxyScheme::socks5}}) {
        // toRaw gives the scheme's text, so a failure names which proxy kind it came from.
        SCOPED_TRACE(std::string(toRaw(scheme)));
        testing::LoopbackTunnelProxy proxy(kind);
        const auto handle = start(ProfileProxyConfiguration(scheme, "127.0.0.1", proxy.port()));
        EXPECT_EQ(exchange(handle, request("GET", handle.capability)).bytes, expected);
        // Each proxy is new for its iteration, so one recorded target equal to the upstream's
        // loopback address shows the gateway tunnelled through it.
        EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(upstream.port())});
        // Stopping frees the profile; without it, the next iteration's start would throw
        // alreadyRunning.
        supervisor->stop(handle);
    }
}

}  // namespace
}  // namespace morvanta
