#pragma once

#include <dirent.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvanta::platform {

// Sole owner of one directory stream; walks its entries with "." and ".." left out.
class DirectoryStream {
public:
    // Streams the directory `fd` refers to and takes the descriptor over: it is closed with
    // the stream, and at once when no stream can be made (absent, errno set).
    static std::optional<DirectoryStream> adopt(UniqueFd fd);
    // Opens the directory `name` below `directoryFD` (AT_FDCWD for a path) without
    // following a final link, close-on-exec. "." streams `directoryFD`'s own directory
    // through a descriptor of its own, so the caller's stays open and keeps its position.
    // Absent with errno set on failure.
    static std::optional<DirectoryStream> openAt(int directoryFD, const char* name);

    DirectoryStream(DirectoryStream&& other) noexcept
        : stream_(std::exchange(other.stream_, nullptr)), error_(other.error_) {}
    DirectoryStream& operator=(DirectoryStream&& other) noexcept;
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream();

    // The stream's descriptor, for opening entries relative to it.
    [[nodiscard]] int descriptor() const noexcept { return ::dirfd(stream_); }

    // The next entry's name, valid until the next call; absent at the end or when a read
    // failed, which error() tells apart.
    std::optional<std::string_view> next();
    // 0 after the end was reached; the errno of the read that failed otherwise.
    [[nodiscard]] int error() const noexcept { return error_; }

    // Appends every remaining name to `names`. Returns 0 or the errno of a failed read.
    int readAllNames(std::vector<std::string>& names);

private:
    explicit DirectoryStream(DIR* stream) noexcept : stream_(stream) {}

    DIR* stream_ = nullptr;
    int error_ = 0;
};

}  // namespace morvanta::platform
