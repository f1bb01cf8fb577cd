/*
 * Finds the user's running app instances by scanning every process ID. It keeps processes of the
 * effective user whose image is a bundle's main executable with the given identifier and, when a
 * lease file is set, only those holding a lock on it. Each executable path's bundle check is done
 * once per scan and reused.
 */
#include "app/RunningInstances.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <exception>
#include <map>
#include <string>

#include "core/adapters/InfoPlist.h"
#include "platform/ProcessDirectory.h"

namespace morvanta {

std::optional<std::filesystem::path> bundleOfMainExecutable(const std::filesystem::path& executable,
                                                            std::string_view bundleIdentifier) {
    const std::filesystem::path macOS = executable.parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    // The path layout is checked before any file is read: /x/A.app/Contents/MacOS/A passes and
    // yields /x/A.app.
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") {
        return std::nullopt;
    }
    try {
        const InfoPlist information = InfoPlist::read(contents / "Info.plist");
        if (information.string("CFBundleIdentifier") != bundleIdentifier ||
            information.string("CFBundleExecutable") != executable.filename().string()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // An unreadable or malformed Info.plist counts as no bundle rather than failing the scan.
        return std::nullopt;
    }
    return contents.parent_path();
}

std::vector<RunningInstance> ProcessInstanceFinder::runningInstances() const {
    const uid_t user = ::geteuid();
    std::vector<RunningInstance> instances;
    std::optional<std::vector<pid_t>> leaseHolders;
    if (leaseFile_) {
        struct stat lease {};
        if (::stat(leaseFile_->c_str(), &lease) != 0) {
            // A lease file that cannot be stat'ed leaves no holder to match, so nothing is listed.
            return instances;
        }
        // Holders are looked up by the file's device and inode numbers.
        leaseHolders = platform::fileLockHolders(lease.st_dev, lease.st_ino);
    }
    // One answer per executable: a user's processes mostly share a few images.
    std::map<std::string, bool> isMainExecutable;
    for (const pid_t pid : platform::listProcesses()) {
        // Without a lease file, leaseHolders stays empty and every process is examined.
        if (leaseHolders && std::find(leaseHolders->begin(), leaseHolders->end(), pid) == leaseHolders->end()) {
            continue;
        }
        const auto directory = platform::ProcessDirectory::open(pid);
        if (!directory || directory->effectiveUser() != user) {
            continue;
        }
        const auto stat = directory->stat();
        if (!stat) {
            continue;
        }
        // A zombie leader still has an image while a thread of it runs: an instance whose main
        // thread has ended, its last write holding the lease. Nothing is left of a whole zombie.
        const auto executable = directory->executablePath();
        if (!executable) {
            continue;
        }
        // The first sighting stores false, then the real answer, so later processes with the same
        // image skip the Info.plist read.
        auto [entry, inserted] = isMainExecutable.try_emplace(*executable, false);
        if (inserted) {
            entry->second = bundleOfMainExecutable(*executable, bundleIdentifier_).has_value();
        }
        if (entry->second) {
            // A zombie leader that still has an image is listed, flagged as terminated.
            instances.push_back({pid, stat->isZombie()});
        }
    }
    return instances;
}

}  // namespace morvanta
