/*
 * Wraps an owned descriptor in a DIR stream; openAt opens a subdirectory without following a final
 * symlink and hands it to adopt. next skips "." and ".." and records errno when readdir returns
 * null; readAllNames appends whatever next yields and returns that record.
 */
#include "platform/DirectoryStream.h"

#include <fcntl.h>

#include <cerrno>

namespace morvanta::platform {

std::optional<DirectoryStream> DirectoryStream::adopt(UniqueFd fd) {
    if (!fd) {
        errno = EBADF;
        return std::nullopt;
    }
    DIR* stream = ::fdopendir(fd.get());
    if (stream == nullptr) {
        return std::nullopt;  // `fd` closes on the way out, errno kept
    }
    (void)fd.release();  // closedir closes it now
    return DirectoryStream(stream);
}

std::optional<DirectoryStream> DirectoryStream::openAt(int directoryFD, const char* name) {
    UniqueFd fd(::openat(directoryFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    return adopt(std::move(fd));
}

DirectoryStream& DirectoryStream::operator=(DirectoryStream&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) {
            ::closedir(stream_);
        }
        stream_ = std::exchange(other.stream_, nullptr);
        // The source keeps its error_ but no longer owns a stream.
        error_ = other.error_;
    }
    return *this;
}

DirectoryStream::~DirectoryStream() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
    }
}

std::optional<std::string_view> DirectoryStream::next() {
    for (;;) {
        // readdir tells the end from a failure only through errno.
        errno = 0;
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            error_ = errno;
            return std::nullopt;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            // The view points into readdir's buffer, which a later next on this stream may
            // overwrite and closedir frees; copy it before that.
            return name;
        }
    }
}

int DirectoryStream::readAllNames(std::vector<std::string>& names) {
    // Appends without clearing, so names already in the vector stay.
    while (const auto name = next()) {
        names.emplace_back(*name);
    }
    return error_;
}

}  // namespace morvanta::platform
