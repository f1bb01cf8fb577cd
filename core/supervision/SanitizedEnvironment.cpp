#include "core/supervision/SanitizedEnvironment.h"

#include <array>
#include <string_view>

extern char** environ;

namespace morvanta {
namespace {

constexpr std::array<std::string_view, 11> kKeptHostVariables{
    "LANG", "LC_ALL", "LC_CTYPE", "LOGNAME", "PATH", "SHELL",
    "TERM", "TMPDIR", "TZ", "USER", "__CF_USER_TEXT_ENCODING",
};

constexpr std::string_view kDefaultPath = "/usr/bin:/bin:/usr/sbin:/sbin";

}  // namespace

EnvironmentMap sanitizedEnvironment(const EnvironmentMap& host, const EnvironmentMap& overrides) {
    EnvironmentMap environment;
    for (const auto name : kKeptHostVariables) {
        if (const auto found = host.find(std::string(name)); found != host.end()) {
            environment.emplace(found->first, found->second);
        }
    }
    environment.try_emplace("PATH", kDefaultPath);
    for (const auto& [name, value] : overrides) {
        environment.insert_or_assign(name, value);
    }
    return environment;
}

EnvironmentMap currentHostEnvironment() {
    EnvironmentMap environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        environment.try_emplace(std::string(text.substr(0, equals)),
                                std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace morvanta
