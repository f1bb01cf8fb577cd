/*
 * Locates per-user directories. The home directory comes from HOME or else the password entry of
 * the effective user, and the runtime directory from XDG_RUNTIME_DIR or else a per-uid directory
 * created under a given parent. Environment values are read through an EnvironmentLookup passed in
 * by the caller, and processEnvironmentValue is one such lookup, backed by secure_getenv. Only
 * absolute values are accepted, and the fallback runtime directory must pass
 * isPrivateUserDirectory.
 */
#include "platform/UserDirectories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace morvanta::platform {

std::optional<std::string> processEnvironmentValue(const std::string& name) {
    // secure_getenv yields null in secure-execution mode, so such a process sees every variable as
    // unset.
    if (const char* value = ::secure_getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> userHomeDirectory(const EnvironmentLookup& environment) {
    // An unset, empty or relative HOME falls through to the account database.
    if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
        return std::filesystem::path(*home);
    }
    const auto account = accountHomeDirectory(::geteuid());
    if (!account || account->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*account);
}

std::optional<std::string> accountHomeDirectory(uid_t uid) {
    // sysconf may give -1 for no limit, which selects 4096 bytes. The buffer doubles on ERANGE
    // until it reaches 1 MiB, after which ERANGE ends in nullopt.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
            return std::nullopt;
        }
        return std::string(result->pw_dir);
    }
}

std::optional<std::filesystem::path> userRuntimeDirectory(const EnvironmentLookup& environment,
                                                          const std::filesystem::path& fallbackParent) {
    if (const auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty() &&
                                                              runtime->front() == '/') {
        return std::filesystem::path(*runtime);
    }
    const uid_t user = ::geteuid();
    // For example, uid 1000 gives fallbackParent/morvanta-runtime-1000. An existing directory is
    // accepted only after the ownership and mode check below.
    const std::filesystem::path fallback = fallbackParent / ("morvanta-runtime-" + std::to_string(user));
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!isPrivateUserDirectory(fallback)) {
        return std::nullopt;
    }
    return fallback;
}

bool isPrivateUserDirectory(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return false;
    }
    // lstat makes a symlink fail the directory test. Modes such as 0700 pass, while 0750 fails.
    // errno is set to EPERM so callers can tell this apart from a failed lstat.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

}  // namespace morvanta::platform
