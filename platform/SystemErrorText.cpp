#include "platform/SystemErrorText.h"

#include <cstring>

namespace morvanta::platform {

std::string systemErrorText(int error) {
    char buffer[256] = {};
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace morvanta::platform
