/*
 * Forwards section-to-text conversion, in both directions, to the shared section table.
 */
#include "app/AppViewStates.h"

namespace morvanta {

std::string_view toRaw(AppSection section) noexcept { return kAppSectionTable.toRaw(section); }

std::optional<AppSection> appSectionFromRaw(std::string_view raw) noexcept {
    return kAppSectionTable.fromRaw(raw);
}

}  // namespace morvanta
