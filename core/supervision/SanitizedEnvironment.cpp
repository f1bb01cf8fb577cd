/*
 * Builds the environment for managed applications from an allow-list of host variables, a default
 * PATH and caller overrides, applied in that order. `currentHostEnvironment` turns this process's
 * `environ` into the map that serves as the host input.
 */
#include "core/supervision/SanitizedEnvironment.h"

#include <array>
#include <string_view>

extern char** environ;

namespace morvanta {
namespace {

// The declared size must equal the number of names. More initialisers than the size fail to
// compile.
constexpr std::array<std::string_view, 20> kKeptHostVariables{
    "LANG", "LC_ALL", "LC_CTYPE", "LOGNAME", "PATH", "SHELL", "TERM", "TMPDIR", "TZ", "USER",
    // The user's graphical session: without these a desktop application finds no display,
    // no session bus and no input method (people typing Russian or Chinese need the last
    // three).
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE",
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
    // Used only when the host has no PATH. A host PATH is kept as it is, even if empty.
    environment.try_emplace("PATH", kDefaultPath);
    for (const auto& [name, value] : overrides) {
        // Overrides come last and replace kept or default values, so an override can also set
        // PATH.
        environment.insert_or_assign(name, value);
    }
    return environment;
}

EnvironmentMap currentHostEnvironment() {
    EnvironmentMap environment;
    // Guards against a null `environ` as well as stopping at the terminating null entry.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // Split at the first '=', so "X=a=b" gives X → "a=b". `try_emplace` keeps the first of
        // repeated names.
        environment.try_emplace(std::string(text.substr(0, equals)),
                                std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace morvanta
