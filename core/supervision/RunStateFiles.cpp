#include "core/supervision/RunStateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"

namespace morvanta::runstate {

platform::UniqueFd createExclusiveFile(int directoryFD, const std::string& name,
                                       const std::filesystem::path& displayPath,
                                       const SecureFileSystem::ErrorBuilder& error) {
    if (name.empty() || name.find('/') != std::string::npos) {
        throw error("invalid managed filename: " + name);
    }
    const std::string path = displayPath.string();
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = [&](int failure) { throw error(path + ": " + platform::systemErrorText(failure)); },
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
        SecureFileSystem::createPrivateFile(directoryFD, name, path, O_WRONLY, errors);
    if (!fd) {
        throw error(path + ": " + platform::systemErrorText(EEXIST));
    }
    return fd;
}

std::optional<FileMetadata> metadataAt(const std::string& name, int directoryFD) {
    FileMetadata metadata;
    if (::fstatat(directoryFD, name.c_str(), &metadata.info, AT_SYMLINK_NOFOLLOW) == 0) {
        return metadata;
    }
    if (errno == ENOENT) {
        return std::nullopt;
    }
    throw MorvantaCoreError::unsafeProfilePath("fstatat failed for " + name + ": " +
                                               platform::systemErrorText(errno));
}

std::string compactSortedJSON(const nlohmann::json& value) {
    // nlohmann::json keeps object keys sorted. A "/" can only occur inside a string in
    // JSON text, so escaping every one of them is exact.
    const std::string compact = value.dump();
    std::string out;
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void writeLine(int fd, const std::string& text, const platform::FileWriter& writer) {
    if (const int error = writer.write(fd, text + "\n"); error != 0) {
        throw MorvantaCoreError::logCreationFailed(platform::systemErrorText(error));
    }
}

std::optional<std::string> readBoundedFile(int fd, std::size_t byteCount) {
    std::string data(byteCount, '\0');
    if (platform::readExactlyAt(fd, 0, data) != 0) {
        return std::nullopt;
    }
    return data;
}

}  // namespace morvanta::runstate
