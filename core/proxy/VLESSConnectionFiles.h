#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

// The file operations of the connection library, kept in one place. Every object is
// reached through an already opened directory descriptor and never through a link.
// Failures are the library's storage failure unless stated.
namespace morvanta::vlessfiles {

// MorvantaCoreError::proxyConnectionStorageFailed with the library's one detail text,
// which names no path.
[[nodiscard]] MorvantaCoreError storageFailure();

// Opens the directory `name` below `parentFD`: not a link, a directory owned by the
// effective user, no permission bit for group or others.
[[nodiscard]] platform::UniqueFd openPrivateDirectory(int parentFD, const char* name);

// The same, creating a missing directory with mode 0700 first.
[[nodiscard]] platform::UniqueFd openOrCreatePrivateDirectory(int parentFD, const char* name);

// The whole content of a private regular file (SecureFileSystem's one check) of at most
// `maximumBytes`; a file that grows past the bound while it is read fails too.
[[nodiscard]] std::string readPrivateFile(int directoryFD, const std::string& name,
                                          std::size_t maximumBytes);

// Writes `bytes` to a new private ".tmp-<UUID>" file through `writer`, syncs it and
// renames it over `name`. On failure the temporary file is withdrawn and `name` is
// untouched.
void writePrivateFile(int directoryFD, const std::string& name, std::string_view bytes,
                      const platform::FileWriter& writer);

// Removes `name`; a refusal throws std::system_error with the system's error.
void removeFile(int directoryFD, const std::string& name);

// Whether `name` is one of the temporary names writePrivateFile makes.
[[nodiscard]] bool isTemporaryName(std::string_view name);

// Best effort: removes every regular-file entry of the directory for which `isLeftover`
// says true. Failures are ignored; the next sweep tries again.
void removeLeftovers(int directoryFD, const std::function<bool(std::string_view)>& isLeftover);

}  // namespace morvanta::vlessfiles
