/*
 * Builds the lease error. The constructor stores the detail and composes the prefixed message
 * once, and the private constructor is reachable only through unsafe.
 */
#include "core/foundation/ApplicationInstanceLeaseError.h"

#include <utility>

namespace morvanta {

ApplicationInstanceLeaseError::ApplicationInstanceLeaseError(std::string detail)
    : detail_(std::move(detail)),
      message_("Morvanta could not establish single-instance ownership: " + detail_) {}

ApplicationInstanceLeaseError ApplicationInstanceLeaseError::unsafe(std::string detail) {
    return ApplicationInstanceLeaseError(std::move(detail));
}

}  // namespace morvanta
