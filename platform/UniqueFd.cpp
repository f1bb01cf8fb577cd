#include "platform/UniqueFd.h"

#include <unistd.h>

namespace morvanta::platform {

void UniqueFd::reset(int fd) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) {
        // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
        ::close(old);
    }
}

}  // namespace morvanta::platform
