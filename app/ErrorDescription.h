#pragma once

#include <exception>
#include <string>

namespace morvanta {

// The text the user sees for a caught failure: what() of a std::exception (for a
// MorvantaCoreError its English message), a fixed sentence for anything else.
[[nodiscard]] std::string errorDescription(const std::exception_ptr& error);

}  // namespace morvanta
