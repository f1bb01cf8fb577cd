/*
 * Wraps the callback in a std::stop_callback owned by the returned registration.
 */
#include "app/Cancellation.h"

namespace morvanta {

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    return CancellationRegistration(
        std::make_unique<CancellationRegistration::Callback>(token_, std::move(callback)));
}

}  // namespace morvanta
