#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/AppUpdateFeed.h"

namespace morvanta {

// A transfer that failed below HTTP (no connection, TLS, a time-out), as the HTTP client
// library reported it.
class AppUpdateTransferError final : public std::runtime_error {
public:
    AppUpdateTransferError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The library's own result code (CURLcode).
    [[nodiscard]] int code() const noexcept { return code_; }

private:
    int code_;
};

struct AppUpdateHTTPClientOptions {
    // For the whole transfer, and without receiving any data.
    std::chrono::seconds totalTimeout{30};
    std::chrono::seconds stallTimeout{30};
    // Tests only: the certificate authorities to trust in place of the system's.
    std::optional<std::filesystem::path> certificateAuthorities;
};

// Fetches the envelope with one plain GET over HTTPS, one client-library handle per
// fetch: no cookies, no stored credentials, no cache, no redirects, at most
// kAppUpdateEnvelopeMaximumBytes. Blocking; concurrent fetches do not interact.
//
// Throws AppUpdateFailure(transport) for an unsafe address (before any connection), a
// status other than 200 (a redirect included), a declared length over the cap (before the
// body) or a body over it; AppUpdateTransferError when the transfer fails; and
// CancellationError when `cancellation` fires during the transfer.
class AppUpdateHTTPClient final : public AppUpdateFetching {
public:
    explicit AppUpdateHTTPClient(AppUpdateHTTPClientOptions options = {});

    [[nodiscard]] std::string fetch(const std::string& url, const CancellationToken& cancellation) const override;

private:
    AppUpdateHTTPClientOptions options_;
};

}  // namespace morvanta
