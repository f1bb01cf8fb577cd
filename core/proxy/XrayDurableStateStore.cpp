#include "core/proxy/XrayDurableStateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using platform::UniqueFd;

constexpr std::size_t kDigestOffset = XrayDurableStateStore::kPageSize - SHA256_DIGEST_LENGTH;
constexpr std::size_t kJSONOffset = 12;
constexpr int kNoPage = -1;

// ---- Pages ----

struct PageContent {
    std::uint64_t sequence = 0;
    XrayDurableState record;
};

struct CurrentRecord {
    std::uint64_t sequence = 0;
    int page = kNoPage;
    XrayDurableState record;
};

template <typename T>
T littleEndianAt(const std::string& bytes, std::size_t offset) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

template <typename T>
void putLittleEndian(std::string& bytes, std::size_t offset, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void digestOf(const std::string& page, unsigned char* out) {
    ::SHA256(reinterpret_cast<const unsigned char*>(page.data()), kDigestOffset, out);
}

std::uint64_t pageOffset(int page) {
    return static_cast<std::uint64_t>(page) * XrayDurableStateStore::kPageSize;
}

// Every fault makes the page absent.
std::optional<PageContent> readPage(int fd, int page) {
    std::string bytes(XrayDurableStateStore::kPageSize, '\0');
    if (platform::readExactlyAt(fd, pageOffset(page), bytes) != 0) {
        return std::nullopt;
    }
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    digestOf(bytes, digest.data());
    if (std::memcmp(digest.data(), bytes.data() + kDigestOffset, digest.size()) != 0) {
        return std::nullopt;
    }
    const auto sequence = littleEndianAt<std::uint64_t>(bytes, 0);
    const auto length = littleEndianAt<std::uint32_t>(bytes, 8);
    if (sequence == 0 || length < 1 || length > XrayDurableStateStore::kMaximumJSONBytes) {
        return std::nullopt;
    }
    try {
        return PageContent{sequence, decodeXrayDurableState(
                                         std::string_view(bytes.data() + kJSONOffset, length))};
    } catch (...) {
        return std::nullopt;
    }
}

CurrentRecord readCurrent(int fd, const Uuid& profileID) {
    const auto failure = [&] { return MorvantaCoreError::profileRecoveryRequired(profileID); };
    std::vector<std::pair<int, PageContent>> valid;
    for (const int page : {0, 1}) {
        if (auto content = readPage(fd, page)) {
            valid.emplace_back(page, std::move(*content));
        }
    }
    if (valid.empty()) {
        throw failure();
    }
    // The greatest sequence wins; on a tie the first (page 0) does.
    const auto current = std::max_element(valid.begin(), valid.end(), [](const auto& a, const auto& b) {
        return a.second.sequence < b.second.sequence;
    });
    if (current->second.record.profileID != profileID) {
        throw failure();
    }
    for (const auto& [page, content] : valid) {
        if (content.sequence == current->second.sequence && !(content.record == current->second.record)) {
            throw failure();
        }
    }
    return CurrentRecord{current->second.sequence, current->first, current->second.record};
}

void writePage(const XrayDurableState& state, std::uint64_t sequence, int fd, int page) {
    const auto failure = [&] { return MorvantaCoreError::profileRecoveryRequired(state.profileID); };
    std::string json;
    try {
        json = encodeXrayDurableState(state);
    } catch (...) {
        throw failure();  // a text that is not UTF-8 has no JSON form
    }
    if (json.size() > XrayDurableStateStore::kMaximumJSONBytes) {
        throw failure();
    }
    std::string bytes(XrayDurableStateStore::kPageSize, '\0');
    putLittleEndian<std::uint64_t>(bytes, 0, sequence);
    putLittleEndian<std::uint32_t>(bytes, 8, static_cast<std::uint32_t>(json.size()));
    std::copy(json.begin(), json.end(), bytes.begin() + kJSONOffset);
    digestOf(bytes, reinterpret_cast<unsigned char*>(bytes.data() + kDigestOffset));
    if (platform::writeAllAt(fd, pageOffset(page), bytes) != 0 || platform::syncFile(fd) != 0) {
        throw failure();
    }
}

// ---- Checks ----

// A private file (the user's own regular file, mode 0600, one link) of exactly `size` bytes.
void validate(int fd, std::size_t size, const Uuid& profileID) {
    struct stat status {};
    if (SecureFileSystem::findPrivateFileProblem(fd, SecureFileSystem::LinkCountRule::exactlyOne,
                                                 status) ||
        status.st_size != static_cast<off_t>(size)) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name still names the open file.
void validatePath(const std::filesystem::path& path, int fd, const Uuid& profileID) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || !sameFile(opened, named)) {
        throw MorvantaCoreError::profileRecoveryRequired(profileID);
    }
}

UniqueFd openAt(int directoryFD, const char* name, int accessFlags) {
    return UniqueFd(::openat(directoryFD, name, accessFlags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

// Opens `name` in the profile root, creating it when missing. A new file only appears
// under its name once it is private, so a crash while creating it never leaves one that
// every later operation refuses.
UniqueFd openOrCreate(int rootFD, const char* name, const std::filesystem::path& display,
                      int accessFlags, const Uuid& profileID) {
    const auto failure = [&] { return MorvantaCoreError::profileRecoveryRequired(profileID); };
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = [&](int) { throw failure(); },
        .aclClearFailed = [&](const std::string&) { return failure(); },
        .modeFailed = [&](int) { throw failure(); },
        .rejected = [&](const SecureFileSystem::PrivateFileRejection&) { throw failure(); },
        .aclCheckFailed = [&](const std::string&) { return failure(); },
    };
    for (;;) {
        UniqueFd fd = openAt(rootFD, name, accessFlags);
        if (fd || errno != ENOENT) {
            return fd;
        }
        fd = SecureFileSystem::createPrivateFile(rootFD, name, display.string(), accessFlags, errors);
        if (fd) {
            return fd;
        }
        // Someone else created it meanwhile: open theirs.
    }
}

bool isAllZero(int fd) {
    std::string bytes(XrayDurableStateStore::kFileSize, '\0');
    return platform::readExactlyAt(fd, 0, bytes) == 0 &&
           std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

}  // namespace

void XrayDurableStateStore::runLocked(const ProfilePaths& paths, bool allowBootstrap,
                                      const LockedBody& body) {
    const Uuid& profileID = paths.profileID;
    const auto failure = [&] { return MorvantaCoreError::profileRecoveryRequired(profileID); };
    const std::lock_guard processLock(processLock_);

    // The three files are opened through one descriptor of the root, never through a link.
    const UniqueFd root(::open(paths.root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        throw failure();
    }
    const UniqueFd lock = openOrCreate(root.get(), ProfilePaths::xrayOperationLockFileName,
                                       paths.xrayOperationLockFile(), O_RDWR, profileID);
    platform::FileLock fileLock;
    if (!lock || fileLock.lock(lock.get(), platform::LockMode::exclusive,
                               platform::LockWait::untilGranted) != 0) {
        throw failure();
    }
    validate(lock.get(), 0, profileID);
    validatePath(paths.xrayOperationLockFile(), lock.get(), profileID);

    UniqueFd marker = openAt(root.get(), ProfilePaths::xrayManagedMarkerFileName, O_RDONLY);
    if (!marker && errno == ENOENT && allowBootstrap) {
        marker = openOrCreate(root.get(), ProfilePaths::xrayManagedMarkerFileName,
                              paths.xrayManagedMarkerFile(), O_RDONLY, profileID);
        if (marker && platform::syncFile(marker.get()) != 0) {
            throw failure();
        }
    }
    if (!marker) {
        throw failure();
    }
    validate(marker.get(), 0, profileID);
    validatePath(paths.xrayManagedMarkerFile(), marker.get(), profileID);

    const UniqueFd state = openOrCreate(root.get(), ProfilePaths::xrayStateFileName,
                                        paths.xrayStateFile(), O_RDWR, profileID);
    struct stat status {};
    if (!state || ::fstat(state.get(), &status) != 0) {
        throw failure();
    }
    // An empty file is new, or was cut short before its size was set; an all-zero one
    // was sized but its first page never written. Either holds no record yet.
    if (status.st_size == 0) {
        if (::ftruncate(state.get(), static_cast<off_t>(kFileSize)) != 0) {
            throw failure();
        }
        writePage(XrayDurableState::emptyRecord(profileID), 1, state.get(), 0);
    } else if (status.st_size == static_cast<off_t>(kFileSize) && isAllZero(state.get())) {
        writePage(XrayDurableState::emptyRecord(profileID), 1, state.get(), 0);
    }
    validate(state.get(), kFileSize, profileID);
    validatePath(paths.xrayStateFile(), state.get(), profileID);

    CurrentRecord current = readCurrent(state.get(), profileID);
    const Commit commit = [&](const XrayDurableState& next) {
        if (next.profileID != profileID) {
            throw MorvantaCoreError::profileIdentifierMismatch();
        }
        if (current.sequence == std::numeric_limits<std::uint64_t>::max()) {
            throw failure();
        }
        const std::uint64_t sequence = current.sequence + 1;
        const int page = static_cast<int>(sequence % 2);
        const auto write = [&](const XrayDurableState& record, std::uint64_t number, int into) {
            if (beforeCommitWrite) {
                beforeCommitWrite(into);
            }
            writePage(record, number, state.get(), into);
        };
        if (page == current.page) {
            // Only after a bootstrap (sequence 1 in page 0) does the next record go over
            // the current one. Copy the current record into the other page first, so a
            // torn write here still leaves a valid page behind.
            write(current.record, current.sequence, 1 - page);
        }
        write(next, sequence, page);
        validatePath(paths.xrayOperationLockFile(), lock.get(), profileID);
        validatePath(paths.xrayStateFile(), state.get(), profileID);
        const CurrentRecord written = readCurrent(state.get(), profileID);
        if (written.sequence != sequence || !(written.record == next)) {
            throw failure();
        }
        current = written;
    };
    body(current.record, commit);
}

void XrayDurableStateStore::initializeManaged(const ProfilePaths& paths) {
    withLockedState(paths, /*allowBootstrap=*/true,
                    [](const XrayDurableState&, const Commit&) {});
}

std::optional<XrayDurableState> XrayDurableStateStore::read(const ProfilePaths& paths) {
    struct stat status {};
    if (::lstat(paths.xrayStateFile().c_str(), &status) != 0 && errno == ENOENT) {
        return std::nullopt;
    }
    return withLockedState(paths, /*allowBootstrap=*/false,
                           [](const XrayDurableState& state, const Commit&) { return state; });
}

XrayDurableState XrayDurableStateStore::readOnly(const ProfilePaths& paths) const {
    const Uuid& profileID = paths.profileID;
    const auto failure = [&] { return MorvantaCoreError::profileRecoveryRequired(profileID); };
    const ProfileRuntimeDirectoryHandles directories =
        SecureFileSystem::openProfileRuntimeDirectories(paths);
    const int root = directories.root.get();

    const auto openChecked = [&](const char* name, std::size_t size) {
        UniqueFd fd(::openat(root, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            throw failure();
        }
        validate(fd.get(), size, profileID);
        SecureFileSystem::requireNoExtendedACL(fd.get(), (paths.root / name).string(),
                                               [&](const std::string&) { return failure(); });
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) != 0 ||
            ::fstatat(root, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named)) {
            throw failure();
        }
        return fd;
    };

    const UniqueFd lock = openChecked(ProfilePaths::xrayOperationLockFileName, 0);
    platform::FileLock sharedLock;
    if (sharedLock.lock(lock.get(), platform::LockMode::shared, platform::LockWait::failIfHeld) != 0) {
        throw failure();  // a locked operation is under way: never wait for it
    }
    const UniqueFd marker = openChecked(ProfilePaths::xrayManagedMarkerFileName, 0);
    const UniqueFd state = openChecked(ProfilePaths::xrayStateFileName, kFileSize);
    CurrentRecord current = readCurrent(state.get(), profileID);
    validatePath(paths.xrayStateFile(), state.get(), profileID);
    validatePath(paths.xrayOperationLockFile(), lock.get(), profileID);
    return std::move(current.record);
}

}  // namespace morvanta
