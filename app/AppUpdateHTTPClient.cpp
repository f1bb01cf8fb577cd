#include "app/AppUpdateHTTPClient.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "core/usage/HttpClientLibrary.h"
#include "platform/EventDescriptors.h"

namespace morvanta {
namespace {

constexpr long kStatusOK = 200;

// What the callbacks of one transfer share with the fetch.
struct Transfer {
    CURL* easy;
    const CancellationToken& cancellation;
    std::string body;
    bool refused = false;    // status, declared length or body size: transport
    bool cancelled = false;  // the task was cancelled

    // At the end of each response head: only a 200 with an acceptable declared length
    // goes on to its body. An interim head (1xx) is skipped.
    static size_t onHeader(char* data, size_t size, size_t count, void* context) {
        auto& transfer = *static_cast<Transfer*>(context);
        const size_t bytes = size * count;
        const std::string_view line(data, bytes);
        if (line != "\r\n" && line != "\n") {
            return bytes;
        }
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            return bytes;
        }
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (status != kStatusOK || declared > static_cast<curl_off_t>(kAppUpdateEnvelopeMaximumBytes)) {
            transfer.refused = true;
            return 0;
        }
        return bytes;
    }

    // The body up to the cap; the byte past it ends the transfer unread.
    static size_t onBody(char* data, size_t size, size_t count, void* context) {
        auto& transfer = *static_cast<Transfer*>(context);
        const size_t bytes = size * count;
        if (transfer.cancellation.isCancelled()) {
            transfer.cancelled = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (bytes > kAppUpdateEnvelopeMaximumBytes - transfer.body.size()) {
            transfer.refused = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.body.append(data, bytes);
        return bytes;
    }

    // Called often (also while nothing arrives), so cancellation ends a stalled transfer.
    static int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& transfer = *static_cast<Transfer*>(context);
        if (transfer.cancellation.isCancelled()) {
            transfer.cancelled = true;
            return 1;
        }
        return 0;
    }
};

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

AppUpdateHTTPClient::AppUpdateHTTPClient(AppUpdateHTTPClientOptions options) : options_(std::move(options)) {}

std::string AppUpdateHTTPClient::fetch(const std::string& url, const CancellationToken& cancellation) const {
    // Checked on the text as written: the client library treats an empty query or
    // fragment as absent.
    if (!AppUpdateConfiguration::isSafeURL(url)) {
        throw AppUpdateFailure(AppUpdateError::transport);
    }
    if (cancellation.isCancelled()) {
        throw CancellationError();
    }
    // The TLS layer writes to the socket without MSG_NOSIGNAL.
    platform::blockBrokenPipeSignalOnThisThread();
    initialiseHttpClientLibrary();
    const EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
        throw AppUpdateTransferError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    }
    CURL* handle = easy.get();
    Transfer transfer{handle, cancellation, {}};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(options_.totalTimeout).count()));
    // "Without data": less than one byte per second for that long.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stallTimeout.count()));
    if (options_.certificateAuthorities) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, options_.certificateAuthorities->c_str());
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl_easy_perform(handle);
    if (transfer.cancelled) {
        throw CancellationError();
    }
    if (transfer.refused) {
        throw AppUpdateFailure(AppUpdateError::transport);
    }
    if (result != CURLE_OK) {
        throw AppUpdateTransferError(result, errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    long status = 0;
    long redirects = -1;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    if (status != kStatusOK || redirects != 0) {
        throw AppUpdateFailure(AppUpdateError::transport);
    }
    return std::move(transfer.body);
}

}  // namespace morvanta
