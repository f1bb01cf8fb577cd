#pragma once

#include <string>

namespace morvanta::platform {

// The C library's text for an errno value (strerror), read in a thread-safe way.
std::string systemErrorText(int error);

}  // namespace morvanta::platform
