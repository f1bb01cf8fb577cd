#include "core/adapters/SealedContents.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "core/adapters/CodeSeal.h"
#include "core/adapters/SealCryptography.h"
#include "platform/DirectoryStream.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

[[noreturn]] void fail(std::string_view what, const std::string& path, int error = 0) {
    std::string message = std::string(what) + ": " + path;
    if (error != 0) {
        message += ": " + platform::systemErrorText(error);
    }
    throw SealedContentsError(message);
}

// Opens `name` below `directoryFD` and checks that it is still the object `expected`
// describes, so an entry swapped between the look and the open is refused.
platform::UniqueFd openExamined(int directoryFD, const std::string& name, int flags,
                                const struct stat& expected, const std::string& path) {
    platform::UniqueFd fd(
        ::openat(directoryFD, name.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        fail("cannot open bundle member", path, errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        fail("cannot examine bundle member", path, errno);
    }
    if (opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino ||
        (opened.st_mode & S_IFMT) != (expected.st_mode & S_IFMT)) {
        fail("bundle member changed while it was read", path);
    }
    return fd;
}

void scanDirectory(platform::DirectoryStream& stream, const std::string& prefix,
                   std::map<std::string, SealedMember>& members) {
    const int directoryFD = stream.descriptor();
    while (const auto entry = stream.next()) {
        const std::string name(*entry);
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (path == CodeSeal::relativePath) {
            continue;  // read and checked on its own
        }
        struct stat status {};
        if (::fstatat(directoryFD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            fail("cannot examine bundle member", path, errno);
        }
        if (S_ISDIR(status.st_mode)) {
            auto child = platform::DirectoryStream::adopt(
                openExamined(directoryFD, name, O_DIRECTORY, status, path));
            if (!child) {
                fail("cannot list bundle directory", path, errno);
            }
            scanDirectory(*child, path, members);
        } else if (S_ISREG(status.st_mode)) {
            const auto file = openExamined(directoryFD, name, 0, status, path);
            seal_crypto::Sha256 digest;
            const int error = platform::readInChunks(
                file.get(), [&digest](std::string_view chunk) { digest.update(chunk); });
            if (error != 0) {
                fail("cannot read bundle member", path, error);
            }
            members[path] = SealedMember{seal_crypto::lowerHex(digest.finish()), status.st_dev,
                                         status.st_ino};
        } else {
            // A link could lead outside the bundle; a FIFO or device has no fixed bytes.
            fail("bundle member is not a regular file or directory", path);
        }
    }
    if (stream.error() != 0) {
        fail("cannot list bundle directory", prefix.empty() ? "." : prefix, stream.error());
    }
}

}  // namespace

std::map<std::string, SealedMember> SealedContents::scan(int contentsFD) {
    std::map<std::string, SealedMember> members;
    // "." gives the stream a descriptor of its own, so the caller's stays untouched.
    auto stream = platform::DirectoryStream::openAt(contentsFD, ".");
    if (!stream) {
        fail("cannot list bundle directory", ".", errno);
    }
    scanDirectory(*stream, "", members);
    return members;
}

}  // namespace morvanta
