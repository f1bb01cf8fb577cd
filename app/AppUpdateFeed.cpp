#include "app/AppUpdateFeed.h"

namespace morvanta {

const char* AppUpdateFailure::what() const noexcept {
    switch (error_) {
    case AppUpdateError::invalidConfiguration:
        return "The update feed is not configured correctly.";
    case AppUpdateError::invalidManifest:
        return "The update manifest is not valid.";
    case AppUpdateError::invalidSignature:
        return "The update manifest's signature is not valid.";
    case AppUpdateError::transport:
        return "The update feed could not be fetched.";
    }
    return "The update check failed.";
}

}  // namespace morvanta
