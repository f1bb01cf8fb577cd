/*
 * Implements the connection library's file operations on already opened directory descriptors.
 * Private directories are opened without following a final link and checked for owner and mode,
 * and files are read under a size bound. Writes go to a fresh temporary file that is written,
 * synced and renamed over the target. stage, publish and withdraw split that write so a caller
 * learns the temporary's identity before its content exists; writePrivateFile runs stage and then
 * publish.
 */
#include "core/proxy/VLESSConnectionFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#include <system_error>

#include "core/foundation/ProfilePaths.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/Uuid.h"
#include "platform/DirectoryStream.h"

namespace morvanta::vlessfiles {
namespace {

// Drops the detail text, so no path or system message reaches the error.
MorvantaCoreError storageError(const std::string&) { return storageFailure(); }

[[noreturn]] void throwStorageFailure() { throw storageFailure(); }

// Each callback ends in storageFailure: the ones given an int or a rejection throw it, and the two
// given a message return it.
const SecureFileSystem::PrivateFileErrors kPrivateFileErrors{
    .createFailed = [](int) { throwStorageFailure(); },
    .aclClearFailed = storageError,
    .modeFailed = [](int) { throwStorageFailure(); },
    .rejected = [](const SecureFileSystem::PrivateFileRejection&) { throwStorageFailure(); },
    .aclCheckFailed = storageError,
};

}  // namespace

MorvantaCoreError storageFailure() {
    return MorvantaCoreError::proxyConnectionStorageFailed(
        "Proxy connection storage is unavailable or unsafe.");
}

platform::UniqueFd openPrivateDirectory(int parentFD, const char* name) {
    // O_NOFOLLOW refuses a link as the last component, and O_DIRECTORY refuses anything but a
    // directory.
    platform::UniqueFd fd(
        ::openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // The checks run on the opened descriptor, so they describe the object actually opened. A mode
    // of 0750 fails on its group bits, while 0700 passes.
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        throw storageFailure();
    }
    return fd;
}

platform::UniqueFd openOrCreatePrivateDirectory(int parentFD, const char* name) {
    // An existing directory is checked, never repaired.
    (void)SecureFileSystem::createPrivateDirectoryAt(parentFD, name, name, "mkdirat", "openat",
                                                     storageError);
    // The directory is reopened whether just created or already there, so both paths meet the same
    // checks.
    return openPrivateDirectory(parentFD, name);
}

std::string readPrivateFile(int directoryFD, const std::string& name, std::size_t maximumBytes,
                            struct stat* info) {
    // Non-blocking, so a FIFO in place of the file is refused instead of waited on.
    const platform::UniqueFd fd(
        ::openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        throw storageFailure();
    }
    const struct stat status = SecureFileSystem::requirePrivateRegularFile(
        fd.get(), name, SecureFileSystem::LinkCountRule::notExamined, kPrivateFileErrors.rejected,
        storageError);
    // The file is refused on its stated size before any byte is read, and a negative size is
    // refused too.
    if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maximumBytes) {
        throw storageFailure();
    }
    // info is filled only once the size check has passed.
    if (info != nullptr) {
        *info = status;
    }
    platform::BoundedRead read = platform::readBounded(fd.get(), maximumBytes);
    // exceeded covers a file that grew past maximumBytes after the fstat.
    if (read.error != 0 || read.exceeded) {
        throw storageFailure();
    }
    return std::move(read.bytes);
}

StagedFile stage(int directoryFD) {
    StagedFile staged;
    // A random UUID per call gives each temporary a fresh name of the form isTemporaryName
    // accepts.
    staged.name = ProfilePaths::temporaryProxyConnectionFileName(Uuid::random());
    staged.fd = SecureFileSystem::createPrivateFileInPlace(directoryFD, staged.name, staged.name, O_WRONLY,
                                                          kPrivateFileErrors);
    // This status is the identity withdraw uses and callers record. Without it, the file just made
    // is withdrawn at once.
    if (::fstat(staged.fd.get(), &staged.info) != 0) {
        withdraw(directoryFD, std::move(staged));
        throw storageFailure();
    }
    return staged;
}

void withdraw(int directoryFD, StagedFile staged) noexcept {
    // The descriptor is closed first; withdrawIfSameFile then gets the name together with the
    // identity taken at stage.
    staged.fd.reset();
    SecureFileSystem::withdrawIfSameFile(directoryFD, staged.name, SecureFileSystem::identityOf(staged.info));
}

void publish(int directoryFD, StagedFile staged, const std::string& name, std::string_view bytes,
             const platform::FileWriter& writer) {
    // The rename must come after the data is on disk, so that a crash can never leave
    // the name pointing at a file with partial content.
    if (writer.write(staged.fd.get(), bytes) != 0 || writer.sync(staged.fd.get()) != 0 ||
        ::renameat(directoryFD, staged.name.c_str(), directoryFD, name.c_str()) != 0) {
        // A failure in any of the three steps withdraws the temporary. If the rename was the step
        // that failed, `name` still holds its old file.
        withdraw(directoryFD, std::move(staged));
        throw storageFailure();
    }
}

void writePrivateFile(int directoryFD, const std::string& name, std::string_view bytes,
                      const platform::FileWriter& writer) {
    // The staged file never leaves this call, so no caller has to withdraw it.
    publish(directoryFD, stage(directoryFD), name, bytes, writer);
}

void removeFile(int directoryFD, const std::string& name) {
    if (::unlinkat(directoryFD, name.c_str(), 0) != 0) {
        // Unlike the other operations, this keeps errno, so a caller can tell ENOENT apart from
        // other refusals.
        throw std::system_error(errno, std::generic_category(), "unlink " + name);
    }
}

bool isTemporaryName(std::string_view name) {
    constexpr std::string_view prefix = ProfilePaths::proxyConnectionTemporaryPrefix;
    // A name passes only if rebuilding it from the parsed UUID gives back the same text. A UUID
    // that parses but is spelled or cased differently is therefore refused.
    if (name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const auto id = Uuid::parse(name.substr(prefix.size()));
    return id && ProfilePaths::temporaryProxyConnectionFileName(*id) == name;
}

void removeLeftovers(int directoryFD, const std::function<bool(std::string_view)>& isLeftover) {
    std::vector<std::string> names;
    // Opening "." relative to the descriptor lists the directory itself. If it cannot be opened,
    // names stays empty and nothing is removed.
    if (auto stream = platform::DirectoryStream::openAt(directoryFD, ".")) {
        // A partial listing still holds names worth removing.
        (void)stream->readAllNames(names);
    }
    for (const auto& name : names) {
        struct stat status {};
        // The predicate is tried first, then a status taken without following links. Only regular
        // files owned by the effective user are unlinked, and the unlink result is ignored.
        if (isLeftover(name) &&
            ::fstatat(directoryFD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
            ::unlinkat(directoryFD, name.c_str(), 0);
        }
    }
}

}  // namespace morvanta::vlessfiles
