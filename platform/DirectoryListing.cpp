/*
 * Lists entry names by opening "." again through the given descriptor and reading that new
 * descriptor as a DIR stream, which closedir closes on every return.
 */
#include "platform/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace morvanta::platform {

int listDirectoryNames(int directoryFD, std::vector<std::string>& names) {
    names.clear();
    const int listFD = ::openat(directoryFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFD < 0) {
        return errno;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listFD), &::closedir);
    if (!stream) {
        // Saved before close, which may overwrite errno; the stream never took listFD over.
        const int error = errno;
        ::close(listFD);
        return error;
    }
    for (;;) {
        // Zeroed so a null readdir returns 0 at the end and the errno on failure.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            return errno;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
}

}  // namespace morvanta::platform
