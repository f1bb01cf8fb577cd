#include "core/proxy/RestoredProxyStatus.h"

#include <array>
#include <utility>

namespace morvanta {
namespace {

constexpr std::array<std::pair<RestoredProxyStatus, std::string_view>, 4> kNames = {{
    {RestoredProxyStatus::notApplicable, "notApplicable"},
    {RestoredProxyStatus::available, "available"},
    {RestoredProxyStatus::unverified, "unverified"},
    {RestoredProxyStatus::unavailable, "unavailable"},
}};

}  // namespace

std::string_view toRaw(RestoredProxyStatus status) noexcept {
    for (const auto& [value, name] : kNames) {
        if (value == status) {
            return name;
        }
    }
    return "notApplicable";
}

std::optional<RestoredProxyStatus> restoredProxyStatusFromRaw(std::string_view raw) noexcept {
    for (const auto& [value, name] : kNames) {
        if (name == raw) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace morvanta
