#pragma once

namespace morvanta {

// Sets up the HTTP client library (libcurl) once per process, before the first handle of
// any of its users; safe from any thread.
void initialiseHttpClientLibrary();

}  // namespace morvanta
