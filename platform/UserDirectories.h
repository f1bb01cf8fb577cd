#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace morvanta::platform {

// Looks up one environment variable; absent when it is not set. Injected so tests can
// run against a temporary home without touching the process environment.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (secure_getenv: nothing is taken from it in a set-id process).
std::optional<std::string> processEnvironmentValue(const std::string& name);

// The effective user's home directory: an absolute $HOME wins, otherwise the user
// database entry of geteuid(). Absent when neither gives an absolute path.
std::optional<std::filesystem::path> userHomeDirectory(
    const EnvironmentLookup& environment = processEnvironmentValue);

// The home directory text of `uid`'s entry in the user database, unchanged (it may be
// relative). Absent when there is no entry or it names no home directory.
std::optional<std::string> accountHomeDirectory(uid_t uid);

// Whether `path` is a directory (not a link) of the effective user that no one else may enter.
// False with errno set: EPERM when it is there but fails the check.
bool isPrivateUserDirectory(const std::filesystem::path& path);

// The effective user's runtime directory: an absolute $XDG_RUNTIME_DIR, otherwise the
// private fallback `fallbackParent`/morvanta-runtime-<uid>, made with mode 0700 when
// missing. The fallback is used only while it is a directory (not a link) of the effective
// user that no one else may enter: in a shared parent another user could have made it
// first. Absent (errno set; EPERM for a fallback that fails the check) otherwise.
std::optional<std::filesystem::path> userRuntimeDirectory(
    const EnvironmentLookup& environment = processEnvironmentValue,
    const std::filesystem::path& fallbackParent = "/tmp");

}  // namespace morvanta::platform
