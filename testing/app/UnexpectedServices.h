#pragma once

#include <filesystem>
#include <memory>

#include "app/AppModelServices.h"

namespace morvanta::testing {

// A complete set of model services in which every call the test did not plan for fails
// loudly: each stub throws std::logic_error naming the operation. A test replaces the
// services it exercises with its own fakes. The two notifiers are no-ops, the activity journal
// the real one, and the credential coordinator a fresh one of this set's own.
[[nodiscard]] AppModelServices unexpectedServices(const std::filesystem::path& baseDirectory);

}  // namespace morvanta::testing
