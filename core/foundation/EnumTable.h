#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/DecodingError.h"

namespace morvanta {

// One case of an enumeration and the text that stands for it in files and messages.
template <typename Enum>
struct EnumCase {
    Enum value;
    std::string_view raw;
};

// The one table between an enumeration and its texts: every to-text, from-text and JSON
// conversion of the enumeration goes through it, so a case cannot be spelled two ways.
// Build it with makeEnumTable; a repeated case or text does not compile.
template <typename Enum, std::size_t N>
class EnumTable {
public:
    consteval EnumTable(std::string_view typeName, const EnumCase<Enum> (&cases)[N])
        : typeName_(typeName) {
        for (std::size_t i = 0; i < N; ++i) {
            cases_[i] = cases[i];
        }
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t j = i + 1; j < N; ++j) {
                if (cases_[i].value == cases_[j].value || cases_[i].raw == cases_[j].raw) {
                    throw "an enumeration table lists a case or a text twice";
                }
            }
        }
    }

    // Every case, in the table's order.
    [[nodiscard]] constexpr std::array<Enum, N> allCases() const noexcept {
        std::array<Enum, N> values{};
        for (std::size_t i = 0; i < N; ++i) {
            values[i] = cases_[i].value;
        }
        return values;
    }

    // Empty only for a value outside the enumeration.
    [[nodiscard]] constexpr std::string_view toRaw(Enum value) const noexcept {
        for (const auto& entry : cases_) {
            if (entry.value == value) {
                return entry.raw;
            }
        }
        return {};
    }

    // Exact, case-sensitive match.
    [[nodiscard]] constexpr std::optional<Enum> fromRaw(std::string_view raw) const noexcept {
        for (const auto& entry : cases_) {
            if (entry.raw == raw) {
                return entry.value;
            }
        }
        return std::nullopt;
    }

    // The JSON form is the text.
    template <typename Json>
    void toJson(Json& json, Enum value) const {
        json = std::string(toRaw(value));
    }

    // Not a string: typeMismatch("a string"); an unknown text: dataCorrupted("Cannot
    // initialize <type> from invalid String value <text>."). The path is left empty for
    // the caller to prefix.
    template <typename Json>
    [[nodiscard]] Enum fromJson(const Json& json) const {
        if (!json.is_string()) {
            throw DecodingError::typeMismatch("a string");
        }
        const auto& raw = json.template get_ref<const std::string&>();
        if (const auto value = fromRaw(raw)) {
            return *value;
        }
        throw DecodingError::dataCorrupted("Cannot initialize " + std::string(typeName_) +
                                           " from invalid String value " + raw + ".");
    }

private:
    std::string_view typeName_;
    std::array<EnumCase<Enum>, N> cases_{};
};

// makeEnumTable<Color>("Color", {{Color::red, "red"}, {Color::blue, "blue"}}); the type name
// is the one decoding errors mention.
template <typename Enum, std::size_t N>
consteval EnumTable<Enum, N> makeEnumTable(std::string_view typeName,
                                           const EnumCase<Enum> (&cases)[N]) {
    return EnumTable<Enum, N>(typeName, cases);
}

}  // namespace morvanta
