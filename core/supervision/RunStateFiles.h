#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/foundation/FileMetadata.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

// Routines shared by the launch lease, the launch journal and the recovery journal:
// files created exclusively inside an already validated directory, and JSON lines
// written in one fixed form.
namespace morvanta::runstate {

// Creates `name` inside `directoryFD` exclusively (never through a link), mode 0600,
// owned by the effective user, with no extended ACL, and returns its descriptor
// (write-only, close-on-exec); see SecureFileSystem::createPrivateFile. `displayPath`
// appears in detail texts; failures, an existing name among them, are reported through
// `error`. Nothing that fails a check stays behind. `beforePublication` runs on the new
// file's descriptor before it appears under `name` (see SecureFileSystem::createPrivateFile).
platform::UniqueFd createExclusiveFile(
    int directoryFD, const std::string& name, const std::filesystem::path& displayPath,
    const SecureFileSystem::ErrorBuilder& error,
    const std::function<void(int fd)>& beforePublication = {});

// Status record of `name` inside `directoryFD`, without following a link; absent when
// it does not exist. Other failures throw unsafeProfilePath("fstatat failed for ...").
std::optional<FileMetadata> metadataAt(const std::string& name, int directoryFD);

// One compact JSON object with sorted keys, every "/" written as "\/".
// Throws nlohmann::json::exception when the value cannot be serialised (invalid UTF-8).
std::string compactSortedJSON(const nlohmann::json& value);

// One compact JSON object with its keys in the order given, written as a default JSON
// encoder writes it: a whole number without a fraction (725760000, not 725760000.0) and
// every "/" as "\/". Bytes that are not UTF-8 become U+FFFD.
std::string compactUnsortedJSON(nlohmann::ordered_json value);

// Appends `text` and a line feed through `writer` (platform::writeAll). A failure
// throws logCreationFailed with the system's error text alone.
void writeLine(int fd, const std::string& text,
               const platform::FileWriter& writer = platform::FileWriter::system());

// Reads exactly `byteCount` bytes from the start of `fd` (platform::readExactlyAt).
// Returns absent on a read error or when the file holds fewer bytes.
std::optional<std::string> readBoundedFile(int fd, std::size_t byteCount);

}  // namespace morvanta::runstate
