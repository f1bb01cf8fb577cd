/*
 * Runs libcurl's global setup at most once per process, however many threads call it together.
 */
#include "core/usage/HttpClientLibrary.h"

#include <curl/curl.h>

#include <mutex>

namespace morvanta {

void initialiseHttpClientLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace morvanta
