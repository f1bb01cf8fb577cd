#include "app/ErrorDescription.h"

namespace morvanta {

std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "The operation could not be completed.";
    }
}

}  // namespace morvanta
