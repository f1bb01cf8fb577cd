#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace morvanta {

// A bounded read of a file the user picked for an import. The user chose the path, so a
// symbolic link is followed to the file it names, as any program opening a chosen file
// does. The file may still be a FIFO (which would block), a device (which may never end)
// or a directory: the open never waits, only a regular file is read, and never more than
// `limit` + 1 bytes, whatever size the file system reports.
struct ImportedFile {
    enum class Outcome {
        read,            // `bytes` holds the whole file, at most `limit` bytes
        tooLarge,        // the file holds more than `limit` bytes
        notRegularFile,  // a directory, FIFO, socket or device
        unreadable,      // missing, not permitted, or a read failed (`errorNumber`)
    };

    Outcome outcome = Outcome::unreadable;
    std::string bytes;
    int errorNumber = 0;

    [[nodiscard]] static ImportedFile read(const std::filesystem::path& path, std::size_t limit);
};

}  // namespace morvanta
