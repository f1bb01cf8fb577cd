#pragma once

#include <sys/stat.h>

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
// With `info`, the file's status is given too.
[[nodiscard]] std::string readPrivateFile(int directoryFD, const std::string& name,
                                          std::size_t maximumBytes, struct stat* info = nullptr);

// Writes `bytes` to a new private ".tmp-<UUID>" file through `writer`, syncs it and
// renames it over `name`. On failure the temporary file is withdrawn and `name` is
// untouched.
void writePrivateFile(int directoryFD, const std::string& name, std::string_view bytes,
                      const platform::FileWriter& writer);

// writePrivateFile in two steps, for a change whose record must name the new file before its
// content exists: `stage` creates the empty private temporary (its status in `info`),
// `publish` writes, syncs and renames it over `name`, withdrawing it on failure.
struct StagedFile {
    platform::UniqueFd fd;
    std::string name;
    struct stat info {};
};
[[nodiscard]] StagedFile stage(int directoryFD);
void publish(int directoryFD, StagedFile staged, const std::string& name, std::string_view bytes,
             const platform::FileWriter& writer);
// Withdraws a staged file that is not to be published. Never throws.
void withdraw(int directoryFD, StagedFile staged) noexcept;

// Removes `name`; a refusal throws std::system_error with the system's error.
void removeFile(int directoryFD, const std::string& name);

// Whether `name` is one of the temporary names writePrivateFile makes.
[[nodiscard]] bool isTemporaryName(std::string_view name);

// Best effort: removes every regular-file entry of the directory (of the effective user)
// for which `isLeftover` says true. Failures are ignored; the next sweep tries again.
void removeLeftovers(int directoryFD, const std::function<bool(std::string_view)>& isLeftover);

}  // namespace morvanta::vlessfiles
