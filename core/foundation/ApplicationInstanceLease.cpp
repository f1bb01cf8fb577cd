/*
 * Takes single-instance ownership of a profile base directory by trying, without waiting, an
 * exclusive lock on a lease file inside it. The public acquire first prepares the base and opens
 * it as a directory descriptor. openLeaseFile then opens or privately creates the lease relative
 * to that descriptor, and validateLeaseFile checks the result before any lock is tried. Errors
 * from the lower layers are caught and rethrown as ApplicationInstanceLeaseError. A lock held
 * elsewhere is returned as AlreadyRunning, not thrown.
 */
#include "core/foundation/ApplicationInstanceLease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/FileIo.h"
#include "platform/PathResolution.h"
#include "platform/SystemErrorText.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

ApplicationInstanceLeaseError unsafe(std::string detail) {
    return ApplicationInstanceLeaseError::unsafe(std::move(detail));
}

MorvantaCoreError baseError(std::string detail) {
    return MorvantaCoreError::unsafeProfileBase(std::move(detail));
}

// Used as the callback for ACL failures; its MorvantaCoreError is caught by the callers and
// rewrapped as a lease error.
MorvantaCoreError leaseFileError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

// Marked noreturn so it can serve both as createFailed and as the non-ENOENT exit in
// openLeaseFile.
[[noreturn]] void openFailed(int error) {
    throw unsafe("could not open .instance.lock: " + platform::systemErrorText(error));
}

// Loops until one open succeeds. Example: this process gets ENOENT, another start creates the
// file, our createPrivateFile then returns an empty descriptor, and the next pass opens the other
// process's file.
UniqueFd openLeaseFile(int base, const std::string& leasePath) {
    const std::string name(ApplicationInstanceLease::fileName);
    for (;;) {
        // Left by an earlier process: reuse it. A link in its place fails with ELOOP.
        UniqueFd fd(::openat(base, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (fd) {
            return fd;
        }
        // Only a missing file leads to creation; ELOOP, EACCES or any other errno throws at once.
        if (errno != ENOENT) {
            openFailed(errno);
        }
        // A kill at any point of the creation must not leave a file under the lease's
        // name that no later start can use, so it appears there only once private.
        const SecureFileSystem::PrivateFileErrors errors{
            .createFailed = openFailed,
            .aclClearFailed = leaseFileError,
            .modeFailed =
                [](int error) {
                    throw unsafe("could not set .instance.lock mode: " +
                                 platform::systemErrorText(error));
                },
            .rejected =
                [&](const SecureFileSystem::PrivateFileRejection&) {
                    throw unsafe("created lease failed owner/type/mode validation: " + leasePath);
                },
            .aclCheckFailed = leaseFileError,
        };
        // Rewraps MorvantaCoreError thrown by the creation or its ACL callbacks, so callers see a
        // single error type.
        try {
            fd = SecureFileSystem::createPrivateFile(base, name, leasePath, O_RDWR, errors);
        } catch (const MorvantaCoreError& error) {
            throw unsafe(error.errorDescription());
        }
        if (fd) {
            return fd;
        }
        // Created by a concurrent start in the meantime: open that one.
    }
}

// Checks the already-open descriptor rather than the path, so a later change at the path does not
// affect the result. Link count is not examined here.
void validateLeaseFile(int fd, const std::string& leasePath) {
    struct stat status {};
    const auto rejection = SecureFileSystem::findPrivateFileProblem(
        fd, SecureFileSystem::LinkCountRule::notExamined, status);
    if (rejection) {
        using Problem = SecureFileSystem::PrivateFileProblem;
        switch (rejection->problem) {
            case Problem::unreadable:
                throw unsafe(
                    SecureFileSystem::systemCallDetail("fstat", leasePath, rejection->error));
            case Problem::notRegularFile:
                throw unsafe("lease is not a regular file: " + leasePath);
            case Problem::foreignOwner:
                throw unsafe(fmt::format("lease is owned by uid {}: {}", status.st_uid, leasePath));
            case Problem::wrongMode:
            case Problem::extraLinks:
            case Problem::tooLarge:  // not a private-file rule
                throw unsafe(SecureFileSystem::expectedModeDetail(0600, status.st_mode, leasePath));
        }
    }
    // Extended ACLs are checked only after owner, type and mode pass.
    try {
        SecureFileSystem::requireNoExtendedACL(fd, leasePath, leaseFileError);
    } catch (const MorvantaCoreError& error) {
        throw unsafe(error.errorDescription());
    }
}

}  // namespace

ApplicationInstanceLease::ApplicationInstanceLease(UniqueFd fileDescriptor,
                                                   platform::FileLock lock) noexcept
    : fileDescriptor_(std::move(fileDescriptor)), lock_(std::move(lock)) {}

ApplicationInstanceLease::~ApplicationInstanceLease() = default;

ApplicationInstanceAcquisition ApplicationInstanceLease::acquire(
    const platform::EnvironmentLookup& environment) {
    const auto base = ProfilePaths::currentUserDefaultBaseDirectory(environment);
    if (!base) {
        throw unsafe("could not determine the home directory");
    }
    // The home default serves as both arguments, so prepareBase may create it.
    return acquire(*base, *base);
}

ApplicationInstanceAcquisition ApplicationInstanceLease::acquire(
    const std::filesystem::path& baseDirectory, const std::filesystem::path& defaultBaseDirectory) {
    UniqueFd base;
    try {
        // Preparation must come first so the directory exists before it is opened.
        ProfilePreparer(defaultBaseDirectory).prepareBase(baseDirectory);
        base =
            SecureFileSystem::openDirectoryFD(baseDirectory, std::nullopt, false, true, baseError);
    } catch (const MorvantaCoreError& error) {
        throw unsafe(error.errorDescription());
    }

    const std::string leasePath =
        platform::displayPath(baseDirectory) + "/" + std::string(fileName);
    UniqueFd lease = openLeaseFile(base.get(), leasePath);
    // The directory descriptor is no longer needed once the lease is open.
    base.reset();
    // Runs before locking, so a file that fails validation is never locked; on a throw, `lease`
    // closes its descriptor.
    validateLeaseFile(lease.get(), leasePath);

    platform::FileLock lock;
    const int lockError =
        lock.lock(lease.get(), platform::LockMode::exclusive, platform::LockWait::failIfHeld);
    // failIfHeld reports a lock held elsewhere as EWOULDBLOCK. Returning here destroys `lease`, so
    // no descriptor stays open.
    if (lockError == EWOULDBLOCK) {
        return ApplicationInstanceAcquisition{ApplicationInstanceAcquisition::AlreadyRunning{}};
    }
    if (lockError != 0) {
        throw unsafe("flock failed: " + platform::systemErrorText(lockError));
    }
    ApplicationInstanceAcquisition acquisition;
    // The constructor is private, so the lease is built with new rather than make_unique.
    acquisition.value =
        ApplicationInstanceAcquisition::Acquired{std::unique_ptr<ApplicationInstanceLease>(
            new ApplicationInstanceLease(std::move(lease), std::move(lock)))};
    return acquisition;
}

}  // namespace morvanta
