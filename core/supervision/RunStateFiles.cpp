#include "core/supervision/RunStateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/SystemErrorText.h"

namespace morvanta::runstate {

platform::UniqueFd createExclusiveFile(int directoryFD, const std::string& name,
                                       const std::filesystem::path& displayPath,
                                       const SecureFileSystem::ErrorBuilder& error) {
    if (name.empty() || name.find('/') != std::string::npos) {
        throw error("invalid managed filename: " + name);
    }
    const std::string path = displayPath.string();
    platform::UniqueFd fd(::openat(directoryFD, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw error(path + ": " + platform::systemErrorText(errno));
    }
    // From here on the name is ours: a file that fails a check must not stay behind.
    try {
        SecureFileSystem::clearExtendedACL(fd.get(), path, error);
        if (::fchmod(fd.get(), 0600) != 0) {
            throw error("could not set mode 600 for " + path + ": " +
                        platform::systemErrorText(errno));
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() ||
            !S_ISREG(info.st_mode) || (info.st_mode & 0777) != 0600) {
            throw error("created file failed owner/type/mode validation: " + path);
        }
        SecureFileSystem::requireNoExtendedACL(fd.get(), path, error);
    } catch (...) {
        fd.reset();
        ::unlinkat(directoryFD, name.c_str(), 0);
        throw;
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

namespace {

// A "/" can only occur inside a string in JSON text, so escaping every one of them is exact.
std::string escapingSlashes(const std::string& compact) {
    std::string out;
    out.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Up to 2^53 a double holds every whole number exactly, so the integer is the same value.
void wholeNumbersAsIntegers(nlohmann::ordered_json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0) {
            value = static_cast<std::int64_t>(number);
        }
    } else if (value.is_structured()) {
        for (auto& element : value) {
            wholeNumbersAsIntegers(element);
        }
    }
}

}  // namespace

std::string compactSortedJSON(const nlohmann::json& value) {
    // nlohmann::json keeps object keys sorted.
    return escapingSlashes(value.dump());
}

std::string compactUnsortedJSON(nlohmann::ordered_json value) {
    wholeNumbersAsIntegers(value);
    return escapingSlashes(value.dump());
}

void writeLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MorvantaCoreError::logCreationFailed(platform::systemErrorText(errno));
        }
        if (n == 0) {
            throw MorvantaCoreError::logCreationFailed(platform::systemErrorText(EIO));
        }
        written += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> readBoundedFile(int fd, std::size_t byteCount) {
    std::string data(byteCount, '\0');
    std::size_t done = 0;
    while (done < byteCount) {
        const ssize_t n = ::pread(fd, data.data() + done, byteCount - done,
                                  static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return data;
}

}  // namespace morvanta::runstate
