#include "core/profiles/ProfileNameRule.h"

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta::ProfileNameRule {

std::string_view trimmed(std::string_view name) noexcept {
    return UnicodeText::trimmingWhitespaceAndLineBreaks(name);
}

bool hasAcceptableLength(std::string_view trimmedName) {
    // A character is at least one byte: only a text of more than 60 bytes needs counting.
    if (trimmedName.empty()) {
        return false;
    }
    if (trimmedName.size() <= maximumCharacters) {
        return true;
    }
    return UnicodeText::characterCount(trimmedName) <= maximumCharacters;
}

std::string validated(std::string_view name) {
    const std::string_view result = trimmed(name);
    if (!hasAcceptableLength(result)) {
        throw MorvantaCoreError::invalidProfileName();
    }
    return std::string(result);
}

}  // namespace morvanta::ProfileNameRule
