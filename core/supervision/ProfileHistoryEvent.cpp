#include "core/supervision/ProfileHistoryEvent.h"

#include <nlohmann/json.hpp>

#include "core/foundation/DecodingError.h"

namespace morvanta {

std::string_view toRaw(ProfileHistoryKind kind) noexcept {
    switch (kind) {
        case ProfileHistoryKind::launch:
            return "Launch";
        case ProfileHistoryKind::stop:
            return "Stop";
        case ProfileHistoryKind::recovery:
            return "Recovery";
        case ProfileHistoryKind::proxy:
            return "Proxy";
        case ProfileHistoryKind::error:
            return "Error";
    }
    return {};
}

std::optional<ProfileHistoryKind> profileHistoryKindFromRaw(std::string_view raw) noexcept {
    for (const auto kind : kProfileHistoryKindAllCases) {
        if (toRaw(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, ProfileHistoryKind kind) {
    json = std::string(toRaw(kind));
}

void from_json(const nlohmann::json& json, ProfileHistoryKind& kind) {
    if (!json.is_string()) {
        throw DecodingError::typeMismatch("a string");
    }
    const auto parsed = profileHistoryKindFromRaw(json.get_ref<const std::string&>());
    if (!parsed) {
        throw DecodingError::dataCorrupted(
            "Cannot initialize ProfileHistoryKind from invalid String value " +
            json.get<std::string>());
    }
    kind = *parsed;
}

}  // namespace morvanta
