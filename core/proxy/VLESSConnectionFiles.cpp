#include "core/proxy/VLESSConnectionFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/foundation/Uuid.h"

namespace morvanta::vlessfiles {
namespace {

constexpr std::string_view kTemporaryPrefix = ".tmp-";
constexpr std::size_t kChunkBytes = 4096;

bool isPrivate(const struct stat& status) noexcept {
    return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

MorvantaCoreError storageFailure() {
    return MorvantaCoreError::proxyConnectionStorageFailed(
        "Proxy connection storage is unavailable or unsafe.");
}

platform::UniqueFd openPrivateDirectory(int parentFD, const char* name) {
    platform::UniqueFd fd(
        ::openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) || !isPrivate(status)) {
        throw storageFailure();
    }
    return fd;
}

platform::UniqueFd openOrCreatePrivateDirectory(int parentFD, const char* name) {
    struct stat status {};
    if (::fstatat(parentFD, name, &status, 0) == 0 || errno != ENOENT) {
        return openPrivateDirectory(parentFD, name);
    }
    if (::mkdirat(parentFD, name, 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), std::string("mkdir ") + name);
    }
    platform::UniqueFd fd(
        ::openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The umask may have taken bits away; the directory must be exactly 0700.
    if (!fd || ::fchmod(fd.get(), 0700) != 0) {
        throw storageFailure();
    }
    return openPrivateDirectory(parentFD, name);
}

std::string readPrivateFile(int directoryFD, const std::string& name, std::size_t maximumBytes) {
    // Non-blocking, so a FIFO in place of the file is refused instead of waited on.
    const platform::UniqueFd fd(
        ::openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !isPrivate(status) ||
        status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maximumBytes) {
        throw storageFailure();
    }
    std::string content;
    char buffer[kChunkBytes];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw storageFailure();
        }
        if (count == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(count));
        if (content.size() > maximumBytes) {
            throw storageFailure();
        }
    }
}

void writePrivateFile(int directoryFD, const std::string& name, std::string_view bytes,
                      const WriteFault& fault) {
    const std::string temporary = std::string(kTemporaryPrefix) + Uuid::random().upperString();
    platform::UniqueFd fd(::openat(directoryFD, temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        throw storageFailure();
    }
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        // An interrupted write fails too: this store never retries half a record.
        const ssize_t count = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (count <= 0) {
            written = false;
        } else {
            done += static_cast<std::size_t>(count);
        }
    }
    // The rename must come after the data is on disk, so that a crash can never leave
    // the name pointing at a file with partial content.
    if (!written || ::fsync(fd.get()) != 0 || (fault && fault(name)) ||
        ::renameat(directoryFD, temporary.c_str(), directoryFD, name.c_str()) != 0) {
        fd.reset();
        ::unlinkat(directoryFD, temporary.c_str(), 0);
        throw storageFailure();
    }
}

void removeFile(int directoryFD, const std::string& name) {
    if (::unlinkat(directoryFD, name.c_str(), 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "unlink " + name);
    }
}

bool isTemporaryName(std::string_view name) {
    if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) {
        return false;
    }
    const std::string_view id = name.substr(kTemporaryPrefix.size());
    return Uuid::parse(id).has_value() && Uuid::parse(id)->upperString() == id;
}

void removeLeftovers(int directoryFD, const std::function<bool(std::string_view)>& isLeftover) {
    const int listFD = ::openat(directoryFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFD < 0) {
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(listFD), &::closedir);
    if (!directory) {
        ::close(listFD);
        return;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        struct stat status {};
        if (isLeftover(name) &&
            ::fstatat(directoryFD, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            ::unlinkat(directoryFD, entry->d_name, 0);
        }
    }
}

}  // namespace morvanta::vlessfiles
