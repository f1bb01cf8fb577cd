#include "core/supervision/ProfileRuntimeObserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/supervision/DurableProcessLease.h"
#include "core/supervision/JournalTime.h"
#include "core/supervision/RunStateFiles.h"
#include "platform/PathResolution.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

constexpr const char* kLeaseName = ".launch.lock";
constexpr std::string_view kUserDataSwitch = "--user-data-dir=";

// A process title (arguments joined by spaces) split at its spaces, keeping `whole` as one
// argument where it begins the title or follows a space and is followed by a space or the
// end.
std::vector<std::string> splitProcessTitle(std::string_view title, std::string_view whole) {
    const auto wholeAt = [&](std::size_t position) {
        const std::size_t after = position + whole.size();
        return title.compare(position, whole.size(), whole) == 0 &&
               (after == title.size() || title[after] == ' ');
    };
    std::vector<std::string> arguments;
    for (std::size_t position = 0;;) {
        const std::size_t end =
            wholeAt(position) ? position + whole.size() : title.find(' ', position);
        arguments.emplace_back(title.substr(position, end - position));
        if (end >= title.size()) {
            return arguments;
        }
        position = end + 1;
    }
}

// Thrown inside the observation for any doubt about the run; the caller words it.
struct NotTheRecordedRun {};

// The lease as examined once: its file and its size.
struct ExaminedFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t size = 0;
};

// The open lease must be the name's file (no link, no swap), the user's private regular
// file with exactly one link, no extended ACL, and between 1 and 16384 bytes.
ExaminedFile examineLease(int rootFD, int leaseFD) {
    const struct stat opened = SecureFileSystem::requirePrivateRegularFile(
        leaseFD, kLeaseName, SecureFileSystem::LinkCountRule::exactlyOne,
        [](const SecureFileSystem::PrivateFileRejection&) { throw NotTheRecordedRun{}; },
        [](std::string detail) { return MorvantaCoreError::logCreationFailed(std::move(detail)); });
    struct stat named {};
    if (::fstatat(rootFD, kLeaseName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        throw NotTheRecordedRun{};
    }
    if (opened.st_size < 1 ||
        opened.st_size > static_cast<off_t>(ProfileRuntimeObserver::kMaximumLeaseBytes)) {
        throw NotTheRecordedRun{};
    }
    return {opened.st_dev, opened.st_ino, static_cast<std::size_t>(opened.st_size)};
}

std::string readLease(int leaseFD, std::size_t size) {
    auto bytes = runstate::readBoundedFile(leaseFD, size);
    if (!bytes) {
        throw NotTheRecordedRun{};
    }
    return std::move(*bytes);
}

double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

ProfileRuntimeObservation observeLease(const ProfilePaths& paths, int rootFD,
                                       const std::filesystem::path& executableURL) {
    const platform::UniqueFd leaseFD(
        ::openat(rootFD, kLeaseName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!leaseFD) {
        throw NotTheRecordedRun{};
    }
    const ExaminedFile first = examineLease(rootFD, leaseFD.get());
    const std::string bytes = readLease(leaseFD.get(), first.size);
    const auto lease = parseDurableProcessLease(bytes);
    // A finite time the clock cannot hold (1e300) is refused like an infinite one.
    const auto startedAt = lease ? JournalTime::fromSecondsSince1970(lease->startedAt) : std::nullopt;
    if (!lease || lease->rootPID < 2 || lease->processGroupID != lease->rootPID ||
        !std::isfinite(lease->startedAt) || !startedAt) {
        throw NotTheRecordedRun{};
    }

    const auto identity = LiveProcessIdentity::capture(lease->rootPID);
    if (!identity || identity->group != lease->rootPID) {
        throw NotTheRecordedRun{};
    }
    const auto executable =
        platform::resolvedPath(platform::standardizedPath(executableURL));
    if (!executable || identity->executable != *executable) {
        throw NotTheRecordedRun{};
    }
    const auto live = liveArguments(identity->pid);
    const auto arguments = live ? profileApplicationArguments(*live, paths.userData) : std::nullopt;
    if (!arguments) {
        throw NotTheRecordedRun{};
    }
    if (lease->identity) {
        if (*lease->identity != *identity) {
            throw NotTheRecordedRun{};
        }
    } else if (!ProfileRuntimeObserver::startFitsLease(
                   secondsSince1970(identity->approximateStartTime()), lease->startedAt)) {
        // The live start counts from boot; only its wall-clock form compares with a lease.
        throw NotTheRecordedRun{};
    }

    // The same file with the same bytes, and the same process, at the end as at the start.
    const ExaminedFile second = examineLease(rootFD, leaseFD.get());
    if (second.device != first.device || second.inode != first.inode ||
        readLease(leaseFD.get(), second.size) != bytes || !identity->isCurrent()) {
        throw NotTheRecordedRun{};
    }

    ProcessSnapshot snapshot;
    snapshot.profileID = paths.profileID;
    snapshot.runID = lease->runID;
    snapshot.rootPID = identity->pid;
    snapshot.processGroupID = lease->rootPID;
    snapshot.state = ProcessRunState::running;
    snapshot.startedAt = *startedAt;
    snapshot.logURL = paths.logs / ("launch-" + lease->runID.lowerString() + ".jsonl");
    return {std::move(snapshot), ProfileUsageRoute::observed(*arguments), *identity};
}

}  // namespace

bool namesOnlyUserDataDirectory(const std::vector<std::string>& arguments,
                                const std::filesystem::path& userData) {
    const std::string expected = std::string(kUserDataSwitch) + userData.string();
    int found = 0;
    for (const auto& argument : arguments) {
        if (argument.starts_with(kUserDataSwitch)) {
            if (++found > 1 || argument != expected) {
                return false;
            }
        }
    }
    return found == 1;
}

std::optional<std::vector<std::string>> profileApplicationArguments(
    const std::vector<std::string>& liveArguments, const std::filesystem::path& userData) {
    auto arguments = liveArguments.size() == 1
                         ? splitProcessTitle(liveArguments.front(),
                                             std::string(kUserDataSwitch) + userData.string())
                         : liveArguments;
    if (!namesOnlyUserDataDirectory(arguments, userData)) {
        return std::nullopt;
    }
    return arguments;
}

bool ProfileRuntimeObserver::startFitsLease(double processStart, double startedAt) noexcept {
    return processStart >= startedAt - 0.01 && processStart <= startedAt + 60.0;
}

ProfileRuntimeObservation ProfileRuntimeObserver::observeWithRoute(
    const ProfilePaths& paths, const std::filesystem::path& executableURL) const {
    const auto defaultBase =
        ProfilePaths::currentUserDefaultBaseDirectory().value_or(paths.baseDirectory);
    ProfilePreparer(defaultBase).validateBase(paths.baseDirectory);
    SecureFileSystem::validateManagedHierarchy(paths);
    // The logs descriptor only proves the directory is there and safe; both close on return.
    const ProfileRuntimeDirectoryHandles directories =
        SecureFileSystem::openProfileRuntimeDirectories(paths);
    try {
        return observeLease(paths, directories.root.get(), executableURL);
    } catch (const NotTheRecordedRun&) {
    } catch (const MorvantaCoreError&) {
        // An ACL that cannot be read leaves the run as unproven as any other doubt.
    }
    throw MorvantaCoreError::profileRecoveryRequired(paths.profileID);
}

ProcessSnapshot ProfileRuntimeObserver::observe(const ProfilePaths& paths,
                                                const std::filesystem::path& executableURL) const {
    return observeWithRoute(paths, executableURL).snapshot;
}

}  // namespace morvanta
