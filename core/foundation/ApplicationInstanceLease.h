#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>

#include "core/foundation/ApplicationInstanceLeaseError.h"
#include "core/foundation/ProfilePaths.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"
#include "platform/UserDirectories.h"

namespace morvanta {

class ApplicationInstanceLease;

// The outcome of one acquisition: this process owns the base directory, or another
// process does.
struct ApplicationInstanceAcquisition {
    struct Acquired {
        std::unique_ptr<ApplicationInstanceLease> lease;
    };
    struct AlreadyRunning {};

    std::variant<Acquired, AlreadyRunning> value;

    [[nodiscard]] bool isAcquired() const noexcept {
        return std::holds_alternative<Acquired>(value);
    }
};

// Single-instance ownership of a base directory: an exclusive advisory lock (flock) on
// <base>/.instance.lock, held through an open descriptor for as long as this object
// lives. The file is never written to and never removed; a later process reuses it.
// Destroying the object releases the lock and closes the descriptor.
class ApplicationInstanceLease {
public:
    static constexpr std::string_view fileName = ProfilePaths::instanceLockFileName;

    ApplicationInstanceLease(const ApplicationInstanceLease&) = delete;
    ApplicationInstanceLease& operator=(const ApplicationInstanceLease&) = delete;
    ~ApplicationInstanceLease();

    [[nodiscard]] int fileDescriptor() const noexcept { return fileDescriptor_.get(); }

    // For the effective user's default base directory, found through `environment`
    // (see ProfilePaths::currentUserDefaultBaseDirectory).
    static ApplicationInstanceAcquisition acquire(
        const platform::EnvironmentLookup& environment = platform::processEnvironmentValue);

    // Prepares `baseDirectory` (created only when it equals `defaultBaseDirectory`),
    // opens or creates the lease file in it and tries the lock once. A lock held
    // elsewhere gives AlreadyRunning and leaves no descriptor open; every other problem
    // throws ApplicationInstanceLeaseError.
    static ApplicationInstanceAcquisition acquire(
        const std::filesystem::path& baseDirectory,
        const std::filesystem::path& defaultBaseDirectory);

private:
    ApplicationInstanceLease(platform::UniqueFd fileDescriptor, platform::FileLock lock) noexcept;

    platform::UniqueFd fileDescriptor_;
    platform::FileLock lock_;  // released before the descriptor closes
};

}  // namespace morvanta
