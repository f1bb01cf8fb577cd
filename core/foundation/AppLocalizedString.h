#pragma once

#include <fmt/format.h>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvanta {

// A text to show the user: its English key and the run-time values for the key's
// placeholders "{0}", "{1}", ... in order.
struct AppLocalizedString {
    std::string key;
    std::vector<std::string> arguments;

    class Builder;

    AppLocalizedString() = default;
    // A fixed text: the key is the text itself and there are no arguments.
    AppLocalizedString(const char* text) : key(text) {}  // NOLINT(google-explicit-constructor)
    AppLocalizedString(std::string text) : key(std::move(text)) {}  // NOLINT(google-explicit-constructor)
    AppLocalizedString(std::string k, std::vector<std::string> args)
        : key(std::move(k)), arguments(std::move(args)) {}

    bool operator==(const AppLocalizedString&) const = default;
};

// Builds a text the way an interpolated literal reads, left to right: literal segments
// go into the key unchanged, and each value puts the next placeholder into the key and
// its text into the arguments, so
//   Builder().literal("Profile ").value(name).literal(" was not found.").build()
// gives the key "Profile {0} was not found." with the name as its one argument.
class AppLocalizedString::Builder {
public:
    Builder& literal(std::string_view segment) {
        result_.key.append(segment);
        return *this;
    }

    // Strings are taken as they are; anything else as {fmt} writes it (numbers in
    // decimal, bool as true or false).
    template <typename T>
    Builder& value(const T& v) {
        result_.key += fmt::format("{{{}}}", result_.arguments.size());
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            result_.arguments.emplace_back(std::string_view(v));
        } else {
            result_.arguments.push_back(fmt::to_string(v));
        }
        return *this;
    }

    [[nodiscard]] AppLocalizedString build() const& { return result_; }
    [[nodiscard]] AppLocalizedString build() && { return std::move(result_); }

private:
    AppLocalizedString result_;
};

}  // namespace morvanta
