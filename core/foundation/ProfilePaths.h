#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/foundation/Uuid.h"
#include "platform/UserDirectories.h"

namespace morvanta {

// The fixed places of one profile's private tree under a base directory:
//
//   <base>/Profiles/<id in lower case>/{home,config,cache,user-data,logs}
//
// All members are absolute paths without "." or ".." and without a trailing '/'
// (the JSON form marks the directories). Computing them touches no file.
struct ProfilePaths {
    Uuid profileID;
    std::filesystem::path baseDirectory;
    std::filesystem::path profilesDirectory;
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path config;
    std::filesystem::path cache;
    std::filesystem::path userData;
    std::filesystem::path logs;

    ProfilePaths(const Uuid& profileID, const std::filesystem::path& baseDirectory);

    // home/.codex: the Codex configuration home of a Codex profile.
    [[nodiscard]] std::filesystem::path codexHome() const;
    // root/.launch.lock: the durable launch lease.
    [[nodiscard]] std::filesystem::path leaseFile() const;

    // The durable sidecar record's files, directly in the root (not in logs): its lock,
    // the marker that the profile was initialised for it, and the two-page record.
    static constexpr const char* kXrayOperationLockName = ".xray-operation-lock";
    static constexpr const char* kXrayManagedMarkerName = ".xray-managed-v1";
    static constexpr const char* kXrayStateName = ".xray-state";
    [[nodiscard]] std::filesystem::path xrayOperationLockFile() const;
    [[nodiscard]] std::filesystem::path xrayManagedMarkerFile() const;
    [[nodiscard]] std::filesystem::path xrayStateFile() const;

    // The default base for a home directory: $XDG_DATA_HOME/Morvanta when that variable
    // is an absolute path, else <home>/.local/share/Morvanta.
    static std::filesystem::path defaultBaseDirectory(
        const std::filesystem::path& homeDirectory,
        const std::optional<std::string>& xdgDataHome = std::nullopt);

    // The default base of the effective user, from the given environment. Absent when
    // no home directory can be found.
    static std::optional<std::filesystem::path> currentUserDefaultBaseDirectory(
        const platform::EnvironmentLookup& environment = platform::processEnvironmentValue);

    bool operator==(const ProfilePaths&) const = default;
};

}  // namespace morvanta

// JSON form: an object with the nine member names as keys; the identifier as its
// upper-case text, each place as a file URL ("file:///...", percent-encoded, directories
// ending in '/'). Decoding reads the nine keys and derives nothing.
template <>
struct nlohmann::adl_serializer<morvanta::ProfilePaths, void> {
    static morvanta::ProfilePaths from_json(const nlohmann::json& json);
    static void to_json(nlohmann::json& json, const morvanta::ProfilePaths& paths);
};
