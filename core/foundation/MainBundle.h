#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace morvanta {

// The running program and its bundle. The build lays the bundle out as
// Morvanta.app/Contents/Info.plist, Morvanta.app/Contents/MacOS/<programs> and
// Morvanta.app/Contents/Resources/<resources> (the guardian among them; the user adds
// Xray there as "xray").

// Morvanta's own bundle identifier, as the build writes it into Contents/Info.plist.
inline constexpr std::string_view kMainBundleIdentifier = "io.github.lumenfold.morvanta";

// The running program's own executable (/proc/self/exe), or absent when it cannot be read.
std::optional<std::filesystem::path> runningExecutable();

// The resources folder of the bundle whose program `executable` is:
// <bundle>/Contents/MacOS/<program> -> <bundle>/Contents/Resources.
std::filesystem::path bundleResourcesDirectory(const std::filesystem::path& executable);

// The running program's bundle resources folder; absent when the running program cannot
// be found.
std::optional<std::filesystem::path> mainBundleResourcesDirectory();

// Where the bundle resource `fileName` of the running program is, whether or not it is
// there; absent when the running program cannot be found.
std::optional<std::filesystem::path> mainBundleResource(std::string_view fileName);

// Where the running program's bundle information (Morvanta.app/Contents/Info.plist) is,
// whether or not it is there; absent when the running program cannot be found.
std::optional<std::filesystem::path> mainBundleInfoPlist();

}  // namespace morvanta
