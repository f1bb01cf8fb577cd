/*
 * Helpers shared by the run-state files. `createExclusiveFile` wraps
 * `SecureFileSystem::createPrivateFile`, turning each of its failure callbacks, and a missing
 * descriptor, into an exception built by the caller's `ErrorBuilder`. `metadataAt` is a
 * directory-relative status query that does not follow links. The two JSON functions fix one
 * serialised form for sorted and ordered objects. `writeLine` and `readBoundedFile` write a whole
 * line and read an exact byte count through the platform file helpers.
 */
#include "core/supervision/RunStateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/StrictJson.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"

namespace morvanta::runstate {

platform::UniqueFd createExclusiveFile(int directoryFD, const std::string& name,
                                       const std::filesystem::path& displayPath,
                                       const SecureFileSystem::ErrorBuilder& error,
                                       const std::function<void(int fd)>& beforePublication) {
    // Only a single path component is accepted. An empty name or one with '/' fails before
    // anything touches the disk, with the name in the message.
    if (name.empty() || name.find('/') != std::string::npos) {
        throw error("invalid managed filename: " + name);
    }
    const std::string path = displayPath.string();
    // The lambdas capture `path` by reference. It is a local that outlives the `createPrivateFile`
    // call, which is the only place they run. The two ACL callbacks use `error` directly.
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed =
            [&](int failure) { throw error(path + ": " + platform::systemErrorText(failure)); },
        .aclClearFailed = error,
        .modeFailed =
            [&](int failure) {
                throw error("could not set mode 600 for " + path + ": " +
                            platform::systemErrorText(failure));
            },
        .rejected =
            [&](const SecureFileSystem::PrivateFileRejection&) {
                throw error("created file failed owner/type/mode validation: " + path);
            },
        .aclCheckFailed = error,
    };
    platform::UniqueFd fd =
        SecureFileSystem::createPrivateFile(directoryFD, name, path, O_WRONLY, errors,
                                            beforePublication);
    // An empty descriptor with no callback thrown is reported as an existing name, with the EEXIST
    // text.
    if (!fd) {
        throw error(path + ": " + platform::systemErrorText(EEXIST));
    }
    return fd;
}

std::optional<FileMetadata> metadataAt(const std::string& name, int directoryFD) {
    FileMetadata metadata;
    // `AT_SYMLINK_NOFOLLOW` makes a link report itself, even when its target is missing.
    if (::fstatat(directoryFD, name.c_str(), &metadata.info, AT_SYMLINK_NOFOLLOW) == 0) {
        return metadata;
    }
    // Only a missing entry means absent. Any other failure, such as ENOTDIR for "data/x" under a
    // regular file, throws.
    if (errno == ENOENT) {
        return std::nullopt;
    }
    throw MorvantaCoreError::unsafeProfilePath("fstatat failed for " + name + ": " +
                                               platform::systemErrorText(errno));
}

namespace {

// Up to 2^53 a double holds every whole number exactly, so the integer is the same value.
void wholeNumbersAsIntegers(nlohmann::ordered_json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Converts only whole values within ±2^53. For example 725760000.0 becomes 725760000,
        // while 2.5 and 1e300 stay floating.
        if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0) {
            value = static_cast<std::int64_t>(number);
        }
    } else if (value.is_structured()) {
        // Iterating a structured value visits array elements and object values, so nested numbers
        // are converted too.
        for (auto& element : value) {
            wholeNumbersAsIntegers(element);
        }
    }
}

}  // namespace

// `nlohmann::json` keeps object keys in a sorted map, which gives the sorted order. Invalid UTF-8
// throws, as the test checks.
std::string compactSortedJSON(const nlohmann::json& value) {
    return compactSortedJsonEscapingSlashes(value);
}

// Taken by value because `wholeNumbersAsIntegers` rewrites the numbers before dumping.
std::string compactUnsortedJSON(nlohmann::ordered_json value) {
    wholeNumbersAsIntegers(value);
    // Texts such as a raw file name may hold bytes that are not UTF-8: they are written as
    // U+FFFD rather than losing the whole event.
    return escapingJsonSlashes(
        value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace));
}

void writeLine(int fd, const std::string& text, const platform::FileWriter& writer) {
    // The line and its line feed go out in one write call.
    if (const int error = writer.write(fd, text + "\n"); error != 0) {
        throw MorvantaCoreError::logCreationFailed(platform::systemErrorText(error));
    }
}

std::optional<std::string> readBoundedFile(int fd, std::size_t byteCount) {
    // The buffer is sized first, so any failure of `readExactlyAt`, including a file shorter than
    // `byteCount`, yields absent rather than a short string.
    std::string data(byteCount, '\0');
    if (platform::readExactlyAt(fd, 0, data) != 0) {
        return std::nullopt;
    }
    return data;
}

}  // namespace morvanta::runstate
