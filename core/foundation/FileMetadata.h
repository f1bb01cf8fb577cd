#pragma once

#include <sys/stat.h>

namespace morvanta {

// The kind of a file system object, from the type bits of its status record.
enum class FileKind {
    directory,
    regularFile,
    symbolicLink,
    socket,
    other,  // devices, pipes and anything else
};

// The status record of one path, read without following a final symbolic link.
struct FileMetadata {
    struct stat info {};

    [[nodiscard]] FileKind kind() const noexcept {
        switch (info.st_mode & S_IFMT) {
            case S_IFDIR:
                return FileKind::directory;
            case S_IFREG:
                return FileKind::regularFile;
            case S_IFLNK:
                return FileKind::symbolicLink;
            case S_IFSOCK:
                return FileKind::socket;
            default:
                return FileKind::other;
        }
    }

    // The low nine permission bits; the rules compare these and nothing else.
    [[nodiscard]] mode_t permissions() const noexcept { return info.st_mode & 0777; }
};

}  // namespace morvanta
