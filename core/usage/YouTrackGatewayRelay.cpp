/*
 * Relays one client request to the upstream over HTTPS on its own thread. It uses libcurl's multi
 * interface so the loop can check cancellation and an idle deadline between waits. Only the listed
 * client headers go out, plus the bearer token. The Transfer callbacks parse the upstream's status
 * and headers, send the listed ones to the client when the final header block ends, and stream the
 * body in slices, refreshing the deadline as data moves. cancel() may come from another thread;
 * when the transfer ends, run() closes the client side according to the outcome and calls the
 * completion.
 */
#include "core/usage/YouTrackGatewayRelay.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/usage/HttpClientLibrary.h"
#include "core/usage/YouTrackGatewayConnection.h"
#include "platform/EventDescriptors.h"

namespace morvanta {
namespace {

using Clock = std::chrono::steady_clock;

// Body data goes to the client at most this much per send, so each send has its own time-out and
// the idle deadline is refreshed between sends; a 600000-byte piece goes as 262144, 262144 and
// 75712 bytes.
constexpr std::size_t kSliceBytes = 262144;
// The transfer loop looks at its deadline and cancellation at least this often.
constexpr long kLongestPollMilliseconds = 1000;

// Client headers that reach the upstream, in this order; no other does.
constexpr std::array<std::string_view, 5> kForwardedRequestHeaders{
    "accept", "content-type", "mcp-protocol-version", "mcp-session-id", "last-event-id"};
// Upstream headers that reach the client, under these names; no other does.
constexpr std::array<std::string_view, 5> kRelayedResponseHeaders{
    "Content-Type", "MCP-Protocol-Version", "Mcp-Session-Id", "Retry-After", "Cache-Control"};

// ASCII-only case folding, enough for header names; strings of different lengths differ without
// any character being compared.
bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::string_view trimSpacesAndTabs(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Owns the request header list. On a failed append libcurl returns null and leaves the old list
// intact, so list keeps what was built and the destructor frees it.
struct CurlHeaders {
    curl_slist* list = nullptr;
    ~CurlHeaders() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            return false;
        }
        list = grown;
        return true;
    }
};

}  // namespace

// The state of the one upstream exchange, seen by the HTTP client's callbacks.
struct YouTrackGatewayRelay::Transfer {
    YouTrackGatewayRelay& relay;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        std::string_view line(data, length);
        // sentHeaders_ is set by sendResponseHeader, so nothing after the first final header block
        // reaches the client.
        if (transfer.relay.sentHeaders_) {
            return length;  // trailers of a chunked body
        }
        if (line.starts_with("HTTP/")) {
            // A new response begins (an interim one may come first).
            const auto space = line.find(' ');
            transfer.status = 0;
            // Digits after the first space form the status, capped at 1000 so an endless run of
            // digits cannot overflow. "HTTP/1.1 204 No Content" gives 204, and a line with no
            // space gives 0.
            for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
                 i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                transfer.status = std::min(transfer.status * 10 + (line[i] - '0'), 1000);
            }
            transfer.headers.clear();
            return length;
        }
        if (line.ends_with("\r\n")) {
            line.remove_suffix(2);
        } else if (line.ends_with('\n')) {
            line.remove_suffix(1);
        }
        // A blank line ends a header block. Only a final status (200 or above) sends headers to
        // the client, so a 100 Continue block just ends. Returning 0 instead of length makes
        // libcurl fail the transfer.
        if (line.empty()) {
            if (transfer.status >= 200 &&
                !transfer.relay.sendResponseHeader(transfer.status, transfer.headers)) {
                return 0;
            }
            return length;
        }
        const auto colon = line.find(':');
        // Lines with no colon, an empty name, or leading whitespace (a folded continuation) are
        // dropped.
        if (colon != std::string_view::npos && colon > 0 && line.front() != ' ' && line.front() != '\t') {
            transfer.headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trimSpacesAndTabs(line.substr(colon + 1))));
        }
        return length;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& transfer = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        // Returning 0 instead of length makes libcurl stop with a write error once the client side
        // fails.
        return transfer.relay.sendBody(std::string_view(data, length)) ? length : 0;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->relay.shouldAbort() ? 1 : 0;
    }
};

YouTrackGatewayRelay::YouTrackGatewayRelay(GatewayHTTPRequest request,
                                           std::shared_ptr<YouTrackGatewayConnection> connection,
                                           std::shared_ptr<const YouTrackGatewayRelaySettings> settings,
                                           std::function<void()> completion)
    : request_(std::move(request)),
      connection_(std::move(connection)),
      settings_(std::move(settings)),
      completion_(std::move(completion)),
      idleSeconds_(settings_->timing.ordinaryIdle),
      idleDeadline_(std::numeric_limits<Clock::rep>::max()) {}

YouTrackGatewayRelay::~YouTrackGatewayRelay() {
    // cancel() first, so a running transfer stops instead of running until its deadline while
    // join() waits.
    cancel();
    join();
}

void YouTrackGatewayRelay::start() {
    thread_ = platform::CountedThread([this] { run(); });
}

void YouTrackGatewayRelay::join() {
    // Skips the join when called on the relay's own thread, since a thread cannot wait for itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void YouTrackGatewayRelay::cancel() noexcept {
    // The flag is set before the lock, so a run() that has not yet published multi_ still sees it
    // at its next shouldAbort(). The lock keeps multi_ from being cleaned up while it is woken.
    cancelled_.store(true);
    const std::lock_guard guard(multiLock_);
    if (multi_ != nullptr) {
        // Wakes curl_multi_poll so the loop checks shouldAbort() without waiting up to a second.
        curl_multi_wakeup(static_cast<CURLM*>(multi_));
    }
}

std::string YouTrackGatewayRelay::proxyURL(const ProfileProxyConfiguration& proxy) {
    // socks5h: the upstream's name is resolved by the proxy, as the profile's route would.
    const std::string_view scheme = proxy.scheme() == ProfileProxyScheme::socks5 ? "socks5h" : "http";
    return fmt::format("{}://{}", scheme, proxy.endpoint());
}

bool YouTrackGatewayRelay::isHttpsURL(const std::string& url) {
    initialiseHttpClientLibrary();
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return false;
    }
    // A URL libcurl cannot parse, or any scheme but https, gives false; curl_free accepts the null
    // left when the scheme was never read.
    char* scheme = nullptr;
    const bool https = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                       curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       std::string_view(scheme) == "https";
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return https;
}

void YouTrackGatewayRelay::resetTimer(std::chrono::duration<double> seconds) noexcept {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
    idleDeadline_.store(deadline.time_since_epoch().count());
}

void YouTrackGatewayRelay::cancelTimer() noexcept {
    idleDeadline_.store(std::numeric_limits<Clock::rep>::max());
}

bool YouTrackGatewayRelay::shouldAbort() const noexcept {
    // With the maximum tick count the time test never holds, so only cancellation can abort.
    return cancelled_.load() || Clock::now().time_since_epoch().count() >= idleDeadline_.load();
}

bool YouTrackGatewayRelay::sendResponseHeader(
    int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string block = fmt::format("HTTP/1.1 {} {}\r\n", status, httpReasonPhrase(status));
    std::string contentType;
    // Each listed name is matched case-insensitively and sent under the listed spelling; only the
    // first matching upstream header of each name is used.
    for (const std::string_view name : kRelayedResponseHeaders) {
        const auto found = std::find_if(headers.begin(), headers.end(),
                                        [&](const auto& header) { return equalIgnoringCase(header.first, name); });
        if (found == headers.end()) {
            continue;
        }
        if (name == "Content-Type") {
            contentType = found->second;
        }
        // A value with CR or LF is dropped so it cannot begin another header line in the client's
        // response. Its Content-Type is still used for the idle choice below.
        if (found->second.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        block += fmt::format("{}: {}\r\n", name, found->second);
    }
    block += "Connection: close\r\n\r\n";
    // Set before the send, so if this send fails, run() treats the headers as sent and ends with a
    // reset rather than a 502.
    sentHeaders_ = true;
    std::transform(contentType.begin(), contentType.end(), contentType.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    // Lower-cased first, so "Text/Event-Stream; charset=utf-8" still selects the event-stream idle
    // time.
    idleSeconds_ = contentType.find("text/event-stream") != std::string::npos
                       ? settings_->timing.sseIdle
                       : settings_->timing.ordinaryIdle;
    resetTimer(idleSeconds_);
    return connection_->send(block, settings_->timing.send);
}

bool YouTrackGatewayRelay::sendBody(std::string_view piece) {
    // Reset before the first slice and after each one, so the idle period counts from the last
    // slice delivered.
    resetTimer(idleSeconds_);
    while (!piece.empty()) {
        const auto slice = piece.substr(0, kSliceBytes);
        if (!connection_->send(slice, settings_->timing.send)) {
            return false;
        }
        piece.remove_prefix(slice.size());
        resetTimer(idleSeconds_);
    }
    return true;
}

void YouTrackGatewayRelay::run() noexcept {
    // The TLS layer writes to the upstream socket without MSG_NOSIGNAL.
    platform::blockBrokenPipeSignalOnThisThread();
    initialiseHttpClientLibrary();

    // Stays CURLE_FAILED_INIT if setup fails, which leads to a 502 below because no headers were
    // sent.
    CURLcode result = CURLE_FAILED_INIT;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    CurlHeaders requestHeaders;
    Transfer transfer{*this, 0, {}};
    // Turns false on the first failed handle or header allocation, and the && chain then skips
    // every later append.
    bool prepared = easy != nullptr && multi != nullptr;
    for (const std::string_view name : kForwardedRequestHeaders) {
        const auto found = request_.headers.find(std::string(name));
        if (found != request_.headers.end()) {
            // "name;" is how the client library is told to send an empty value.
            prepared = prepared && requestHeaders.append(found->second.empty()
                                                             ? fmt::format("{};", name)
                                                             : fmt::format("{}: {}", name, found->second));
        }
    }
    if (!request_.headers.contains("content-type")) {
        // Otherwise a body would go out labelled as a form.
        prepared = prepared && requestHeaders.append("Content-Type:");
    }
    // The relay adds the token itself; a client's Authorization header is not in the forwarded
    // list.
    prepared = prepared && requestHeaders.append("Authorization: Bearer " + settings_->token);
    // An empty Expect: keeps libcurl from sending Expect: 100-continue and waiting before a larger
    // body.
    prepared = prepared && requestHeaders.append("Expect:");

    if (prepared) {
        const auto& upstream = settings_->upstream;
        curl_easy_setopt(easy, CURLOPT_URL, upstream.url.c_str());
        // Only https is allowed and redirects are not followed, so a redirect cannot move the
        // request to plain HTTP or to another location.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // An explicit proxy, or explicitly none: the client library would otherwise take
        // one from the environment.
        const std::string proxy = settings_->proxy ? proxyURL(*settings_->proxy) : std::string();
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
        // An empty no-proxy list also overrides any NO_PROXY setting from the environment.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        // Without this, the proxy's reply to CONNECT would reach onHeader as a status line and a
        // blank line. Its 200 would then send headers to the client before the upstream answered.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (upstream.certificateAuthorities) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, upstream.certificateAuthorities->c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders.list);
        // POSTFIELDS is not copied by libcurl; request_ lives as long as the relay, so the body
        // outlives the transfer. A DELETE with a body gets both the body and the custom method.
        if (request_.method == "POST" || !request_.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
        }
        if (request_.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        // Progress callbacks are off by default; turning them on lets onProgress stop a moving
        // transfer.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

        // Until the first final header block, the deadline bounds the wait for the upstream's
        // response headers.
        resetTimer(settings_->timing.responseHeader);
        {
            const std::lock_guard guard(multiLock_);
            multi_ = multi;
        }
        curl_multi_add_handle(multi, easy);
        bool abortedHere = false;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi, &running);
            if (running == 0) {
                break;
            }
            // The progress callback aborts a transfer that is moving; one still
            // connecting may not call it, so the deadline is also enforced here.
            if (shouldAbort()) {
                abortedHere = true;
                break;
            }
            // Milliseconds left, rounded up and never negative: a deadline 250.3 ms away gives
            // 251, and one already passed gives 0. With no deadline the value is huge and is
            // clamped to 1000.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  Clock::duration(idleDeadline_.load() -
                                                  std::min(idleDeadline_.load(),
                                                           Clock::now().time_since_epoch().count())))
                                  .count();
            curl_multi_poll(multi, nullptr, 0,
                            static_cast<int>(std::clamp<long long>(left, 0, kLongestPollMilliseconds)),
                            nullptr);
        }
        if (abortedHere) {
            // libcurl did not finish the transfer itself, so no CURLMSG_DONE would be read; the
            // result is set as for a callback abort.
            result = CURLE_ABORTED_BY_CALLBACK;
        } else {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
        }
        curl_multi_remove_handle(multi, easy);
    }
    {
        const std::lock_guard guard(multiLock_);
        // Cleared before cleanup so a late cancel() cannot wake a freed handle.
        multi_ = nullptr;
    }
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }

    cancelTimer();
    // A complete answer ends with an orderly end of stream. A failure after the headers ends with
    // a reset so a truncated body cannot pass for a whole one. A failure before any header gets a
    // 502 answer.
    if (result == CURLE_OK) {
        connection_->finishSending();
    } else if (sentHeaders_) {
        connection_->abort();
    } else {
        connection_->send(gatewayErrorResponse(502), settings_->timing.send);
    }
    // After finishSending() or the 502 this shuts both directions; after abort() it does nothing.
    connection_->cancel();
    // Drops this relay's share; the descriptor closes once the gateway's loop lets go as well.
    connection_.reset();
    // The owner joins a finished relay; the join waits for this function to return.
    const auto completion = std::move(completion_);
    // Set before the completion runs, so an owner told by it finds the relay marked finished.
    finished_.store(true);
    completion();
}

}  // namespace morvanta
