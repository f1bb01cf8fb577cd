#include "core/foundation/ApplicationInstanceLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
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

MorvantaCoreError leaseFileError(std::string detail) {
    return MorvantaCoreError::unsafeProfilePath(std::move(detail));
}

UniqueFd openLeaseFile(int base, const std::string& leasePath) {
    const std::string name(ApplicationInstanceLease::fileName);
    UniqueFd fd(
        ::openat(base, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
        try {
            SecureFileSystem::clearExtendedACL(fd.get(), leasePath, leaseFileError);
        } catch (const MorvantaCoreError& error) {
            throw unsafe(error.errorDescription());
        }
        if (::fchmod(fd.get(), 0600) != 0) {
            const int chmodError = errno;
            throw unsafe("could not set .instance.lock mode: " +
                         platform::systemErrorText(chmodError));
        }
        return fd;
    }
    if (errno == EEXIST) {
        // Left by an earlier process (or created by a concurrent one): reuse it. A link
        // in its place fails here with ELOOP.
        fd.reset(::openat(base, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd) {
        const int openError = errno;
        throw unsafe("could not open .instance.lock: " + platform::systemErrorText(openError));
    }
    return fd;
}

void validateLeaseFile(int fd, const std::string& leasePath) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int statError = errno;
        throw unsafe(SecureFileSystem::systemCallDetail("fstat", leasePath, statError));
    }
    if (!S_ISREG(status.st_mode)) {
        throw unsafe("lease is not a regular file: " + leasePath);
    }
    if (status.st_uid != ::geteuid()) {
        throw unsafe(fmt::format("lease is owned by uid {}: {}", status.st_uid, leasePath));
    }
    if ((status.st_mode & 0777) != 0600) {
        throw unsafe(SecureFileSystem::expectedModeDetail(0600, status.st_mode, leasePath));
    }
    try {
        SecureFileSystem::requireNoExtendedACL(fd, leasePath, leaseFileError);
    } catch (const MorvantaCoreError& error) {
        throw unsafe(error.errorDescription());
    }
}

}  // namespace

ApplicationInstanceLease::ApplicationInstanceLease(UniqueFd fileDescriptor) noexcept
    : fileDescriptor_(std::move(fileDescriptor)) {}

ApplicationInstanceLease::~ApplicationInstanceLease() {
    if (fileDescriptor_) {
        ::flock(fileDescriptor_.get(), LOCK_UN);
    }
}

ApplicationInstanceAcquisition ApplicationInstanceLease::acquire(
    const platform::EnvironmentLookup& environment) {
    const auto base = ProfilePaths::currentUserDefaultBaseDirectory(environment);
    if (!base) {
        throw unsafe("could not determine the home directory");
    }
    return acquire(*base, *base);
}

ApplicationInstanceAcquisition ApplicationInstanceLease::acquire(
    const std::filesystem::path& baseDirectory, const std::filesystem::path& defaultBaseDirectory) {
    UniqueFd base;
    try {
        ProfilePreparer(defaultBaseDirectory).prepareBase(baseDirectory);
        base =
            SecureFileSystem::openDirectoryFD(baseDirectory, std::nullopt, false, true, baseError);
    } catch (const MorvantaCoreError& error) {
        throw unsafe(error.errorDescription());
    }

    const std::string leasePath =
        platform::displayPath(baseDirectory) + "/" + std::string(fileName);
    UniqueFd lease = openLeaseFile(base.get(), leasePath);
    base.reset();
    validateLeaseFile(lease.get(), leasePath);

    for (;;) {
        if (::flock(lease.get(), LOCK_EX | LOCK_NB) == 0) {
            ApplicationInstanceAcquisition acquisition;
            acquisition.value =
                ApplicationInstanceAcquisition::Acquired{std::unique_ptr<ApplicationInstanceLease>(
                    new ApplicationInstanceLease(std::move(lease)))};
            return acquisition;
        }
        const int lockError = errno;
        if (lockError == EINTR) {
            continue;
        }
        if (lockError == EWOULDBLOCK) {
            return ApplicationInstanceAcquisition{ApplicationInstanceAcquisition::AlreadyRunning{}};
        }
        throw unsafe("flock failed: " + platform::systemErrorText(lockError));
    }
}

}  // namespace morvanta
