#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/FileIdentity.h"
#include "core/foundation/FileMetadata.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfileRuntimeDirectoryHandles.h"
#include "platform/UniqueFd.h"

namespace morvanta {

// Stateless file-safety operations for everything Morvanta keeps on disk: paths are
// inspected without following links, directories are opened as descriptors that cannot
// be swapped for a link, and owner, kind, exact mode and ACLs are checked on the open
// descriptor.
//
// Paths in detail texts are the caller's path as given (without a trailing '/'). The
// operations that check a path for links act on the standardised form they checked
// ("." and ".." removed), never on the text as given: "a/link/../b" would otherwise pass
// the check as "a/b" and then open somewhere under the link's target.
class SecureFileSystem {
public:
    // Turns a detail text into the caller's error case, for example
    // MorvantaCoreError::unsafeProfileBase.
    using ErrorBuilder = std::function<MorvantaCoreError(std::string detail)>;
    // Called with a stage label before each directory of a new profile is created.
    using StageHook = std::function<void(const std::string& stage)>;
    // Must make the named directory durable (normally fsync) or throw.
    using SyncHook = std::function<void(int fd, const std::string& stage)>;

    SecureFileSystem() = delete;

    // Status record of `url` without following a final link; absent when it does not
    // exist. Other failures throw unsafeProfilePath("lstat failed for ...").
    static std::optional<FileMetadata> metadata(const std::filesystem::path& url);

    // Throws error("path contains a symbolic link: ...") when any component of the
    // standardised path is a link. Returns the standardised path it checked; callers
    // open that one.
    static std::filesystem::path requireNoSymlinkComponents(const std::filesystem::path& url,
                                                            const ErrorBuilder& error);

    // Opens a directory (no link anywhere in its path, O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC)
    // owned by the effective user and checks its mode and, unless the caller means to
    // clear it, that it has no extended ACL.
    static platform::UniqueFd openDirectoryFD(const std::filesystem::path& url,
                                              std::optional<std::uint16_t> exactPermissions,
                                              bool allowExtendedACLForCleanup,
                                              bool rejectGroupOrOtherWrite,
                                              const ErrorBuilder& error);

    // The same rules by path; with allowDenyOnlyACL an ACL of deny entries only passes.
    static void requireDirectory(const std::filesystem::path& url,
                                 std::optional<std::uint16_t> exactPermissions,
                                 bool allowGroupOrOtherWrite, bool allowDenyOnlyACL,
                                 const ErrorBuilder& error);

    // Creates a missing directory with mode 0700 and no ACL, then requires it (new or
    // found) to be a private directory with mode exactly 0700. Never creates through a
    // linked path; never repairs an existing directory.
    static void createDirectoryIfNeeded(const std::filesystem::path& url,
                                        const ErrorBuilder& error);

    // The `fd` forms use `path` only in detail texts; the path forms read the object
    // itself without following a final link.
    static void requireNoExtendedACL(int fd, const std::string& path, const ErrorBuilder& error);
    static void requireNoExtendedACL(const std::filesystem::path& url, const ErrorBuilder& error);
    static void requireNoAccessGrantingACL(int fd, const std::string& path,
                                           const ErrorBuilder& error);
    static void requireNoAccessGrantingACL(const std::filesystem::path& url,
                                           const ErrorBuilder& error);
    // Removes the access and default ACL of the descriptor.
    static void clearExtendedACL(int fd, const std::string& path, const ErrorBuilder& error);

    // Checks that `executable` is a regular, executable file inside `bundle` reached
    // without links; throws unsafeBundleMember or bundleMemberNotExecutable with the
    // executable's path as given.
    static FileIdentity requireRegularExecutable(const std::filesystem::path& executable,
                                                 const std::filesystem::path& bundle);

    // --- A profile's tree (every failure unsafeProfilePath unless stated) ---

    // Walks base -> Profiles -> <id> -> logs by descriptor.
    static ProfileRuntimeDirectoryHandles openProfileRuntimeDirectories(const ProfilePaths& paths);
    // Checks the whole existing tree; creates nothing.
    static void validateManagedHierarchy(const ProfilePaths& paths);
    // Creates what is missing (mode 0700, no ACL), then checks; refuses, never repairs,
    // an existing directory that breaks a rule.
    static void prepareManagedHierarchy(const ProfilePaths& paths);
    // Creates a new profile's root and children exclusively below the already validated
    // `baseFD` (which stays the caller's), then calls `sync` for each child, the root,
    // Profiles and the base, in that order. An existing root gives profileAlreadyExists;
    // the hooks' own errors pass through unchanged. Nothing created is removed on
    // failure.
    static void prepareNewManagedHierarchy(const ProfilePaths& paths, int baseFD,
                                           const StageHook& beforeCreate, const SyncHook& sync);
    // Validates the tree and creates home/.codex if missing.
    static void prepareCodexHome(const ProfilePaths& paths);

    // --- Private files ---
    //
    // A private file is a regular file owned by the effective user with permission bits
    // exactly 0600 (and, where a caller asks, exactly one link). Every caller words its
    // own failures, so the operations report what went wrong and let it build the error.

    enum class LinkCountRule { notExamined, exactlyOne };
    enum class PrivateFileProblem {
        unreadable,  // fstat failed
        notRegularFile,
        foreignOwner,
        wrongMode,
        extraLinks,
        tooLarge,
    };

    // The first rule `info` breaks, in the order kind, owner, mode, links; none when it
    // keeps them all.
    static std::optional<PrivateFileProblem> privateFileProblem(const struct stat& info,
                                                                LinkCountRule links);

    // A file the user keeps and may edit, of which this process manages a part (a
    // configuration file), follows looser rules: no exact mode, only no group or other
    // write bit (wrongMode); at most `maximumLinkCount` links and `maximumSize` bytes.
    struct UserFileRules {
        nlink_t maximumLinkCount = 1;
        std::uint64_t maximumSize = 0;
    };
    // The first of those rules `info` breaks, in the order kind, owner, links, mode,
    // size; none when it keeps them all.
    static std::optional<PrivateFileProblem> userFileProblem(const struct stat& info,
                                                             const UserFileRules& rules);

    struct PrivateFileRejection {
        PrivateFileProblem problem;
        struct stat info;  // what fstat gave (zeroed when it failed)
        int error;         // errno of a failed fstat, otherwise 0
    };
    // Each caller throws its own error from these; they never return normally.
    using RejectionThrower = std::function<void(const PrivateFileRejection&)>;
    using FailureThrower = std::function<void(int error)>;

    // fstat of `fd` and the rules above; fills `info` either way. None when it passes.
    static std::optional<PrivateFileRejection> findPrivateFileProblem(int fd, LinkCountRule links,
                                                                      struct stat& info);

    // The check every store applies to an open private file: the rules above (a broken
    // one goes to `reject`), then no extended ACL (failures through `aclError`, naming
    // `display`). Returns the file's status.
    static struct stat requirePrivateRegularFile(int fd, const std::string& display,
                                                 LinkCountRule links,
                                                 const RejectionThrower& reject,
                                                 const ErrorBuilder& aclError);

    // How a caller words each failure of a new private file.
    struct PrivateFileErrors {
        FailureThrower createFailed;  // the exclusive open or the rename to its name
        ErrorBuilder aclClearFailed;
        FailureThrower modeFailed;
        RejectionThrower rejected;
        ErrorBuilder aclCheckFailed;
    };

    // Creates `name` in `directoryFD` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC
    // plus `accessFlags`), removes any inherited ACL, sets mode 0600 and checks the
    // result. A file that fails a step after its creation is withdrawn. For names that
    // are themselves temporary; see createPrivateFile for the others.
    static platform::UniqueFd createPrivateFileInPlace(int directoryFD, const std::string& name,
                                                       const std::string& display, int accessFlags,
                                                       const PrivateFileErrors& errors);

    // Like createPrivateFileInPlace, but the file only appears under `name` once it is
    // complete: it is made under a temporary name in the same directory and then
    // renamed without replacing anything. When `name` already exists the result is an
    // empty descriptor and nothing is left behind. A kill at any point leaves either
    // nothing under `name` or the finished private file, never one with the umask's mode.
    // `beforePublication`, when given, runs on the private temporary's descriptor right
    // before the rename, so that the file is never seen without what it puts there (a
    // first line, a lock on the open file, which the rename keeps); when it throws, the
    // temporary is withdrawn and its error passes through unchanged.
    // The only possible leftover is a temporary ".<name>.<random>.creating", which blocks
    // nothing and nothing reads, empty unless `beforePublication` wrote to it; since
    // another process may be creating through it at that moment, it is removed only once it
    // is old (removeAbandonedCreations).
    static platform::UniqueFd createPrivateFile(
        int directoryFD, const std::string& name, const std::string& display, int accessFlags,
        const PrivateFileErrors& errors,
        const std::function<void(int fd)>& beforePublication = {});

    // Unlinks `name` in `directoryFD` only while it still is the regular file with the
    // device and inode of `created` (the other fields are not compared); anything else
    // there belongs to someone else and stays. Returns whether it unlinked. Never throws.
    static bool withdrawIfSameFile(int directoryFD, const std::string& name,
                                   const FileIdentity& created) noexcept;
    // The identity of a status record (device, inode, size, whole modification seconds).
    static FileIdentity identityOf(const struct stat& info);

    // --- Test seams (never set outside tests) ---

    struct TestHooks {
        // Right after this process created a new directory's temporary `name` in
        // `parentFD`, before its mode is set...
        std::function<void(int parentFD, const std::string& name)> afterDirectoryCreated;
        // ...and once private, right before its rename to the directory's own name.
        std::function<void(int parentFD, const std::string& temporary)> beforeDirectoryPublished;
        // A new private file (for createPrivateFile, its temporary) right after its
        // exclusive creation, before its mode is set...
        std::function<void(int directoryFD, const std::string& name)> afterFileCreated;
        // ...and createPrivateFile's temporary once private, right before its rename.
        std::function<void(int directoryFD, const std::string& temporary)> beforeFilePublished;
    };
    // Installs `hooks` for the life of the object, restoring the previous ones after.
    class ScopedTestHooks {
    public:
        explicit ScopedTestHooks(TestHooks hooks);
        ~ScopedTestHooks();
        ScopedTestHooks(const ScopedTestHooks&) = delete;
        ScopedTestHooks& operator=(const ScopedTestHooks&) = delete;

    private:
        TestHooks previous_;
    };

    // --- Directories this process creates ---

    // Creates the directory `name` in `parentFD` and returns a descriptor of it with mode
    // 0700 and no ACL; an empty descriptor when the name already existed (or appeared
    // meanwhile). Like createPrivateFile, the directory is made under a temporary name
    // (".<name>.<random>.creating"), made private and then renamed without replacing
    // anything, so a kill at any point leaves either nothing under `name` or the finished
    // private directory; the only possible leftover is a temporary that nothing reads and
    // that removeAbandonedCreations removes once it is old. The
    // mode is set only through a descriptor opened without following a link, so a name
    // swapped for a link right after the mkdir never changes anything outside the tree:
    // the open fails instead. Failures: error(systemCallDetail(<mkdirOperation> (also for
    // the rename) or <openOperation> or "fchmod", display, errno)) and the ACL texts.
    static platform::UniqueFd createPrivateDirectoryAt(int parentFD, const std::string& name,
                                                       const std::string& display,
                                                       std::string_view mkdirOperation,
                                                       std::string_view openOperation,
                                                       const ErrorBuilder& error);

    // --- What a killed creation or commit leaves ---

    // Entries of one folder that a killed process left: names `matches` accepts, regular
    // files (and, with `directories`, folders) of the effective user, and with
    // `changedBefore` only those whose status last changed before that moment.
    // With `onlyEmpty`, only empty ones: a folder rmdir takes, a file of no bytes.
    struct LeftoverPattern {
        bool (*matches)(std::string_view name) = nullptr;
        bool directories = false;
        std::optional<std::chrono::system_clock::time_point> changedBefore;
        bool onlyEmpty = false;
    };
    // Removes the entries of `directoryFD` that fit `pattern`, a folder with its contents
    // (DirectoryTreeRemoval) unless only empty ones go. A link is never followed nor removed.
    // Never throws: what could not go stays for the next attempt.
    static void removeLeftovers(int directoryFD, const LeftoverPattern& pattern) noexcept;

    // A creation's temporary lives for a moment; one whose status has not changed for this
    // long has no creator left, even one stopped in a debugger or on a suspended machine.
    static constexpr std::chrono::hours abandonedCreationAge{24};
    // Removes the temporaries of createPrivateFile and createPrivateDirectoryAt
    // (ProfilePaths::isTemporaryCreationName) older than abandonedCreationAge at `now`
    // from every folder under `baseFD` that only this program writes: the base,
    // ProxyConnections, and in the base and in each check base Profiles, every profile's
    // root and its logs; in a profile's home, which its application writes too, only those
    // of the Codex home. Only empty ones go (a creator publishes its file or folder before it
    // puts anything in), so one holding anything stays, whatever its name; but a run lease's
    // temporary in a profile root, which its launch fills before publishing it, goes whatever
    // it holds. Only folders of the
    // effective user are entered, none through a link. Never throws.
    static void removeAbandonedCreations(int baseFD,
                                         std::chrono::system_clock::time_point now) noexcept;

    // What undoing a cut creation of a profile's tree did.
    enum class NewHierarchyRemoval {
        removed,  // nothing of it is left (or nothing was made)
        kept,     // the tree holds more than a creation makes: it stays whole
        failed,   // a removal failed; what is left stays for the next attempt
    };
    // Undoes the creation of the profile `profileID`'s tree below <base>/Profiles: removes its
    // root only while it holds no more than a creation makes (the five children, each empty,
    // the sidecar record's files, and the empty temporaries of those names), and the empty
    // temporaries of the root itself and of Profiles. Anything else there (a file a user put
    // in, even one named like a temporary, a lease of a run) keeps the whole tree. Only folders
    // of the effective user, none through a link. For a caller that knows the creation is dead
    // (its record, under the catalog's lock). Never throws.
    static NewHierarchyRemoval removeNewManagedHierarchy(int baseFD, const Uuid& profileID) noexcept;

    // --- Detail texts shared with the other stores ---

    // "<operation> failed for <path>: <strerror(error)>".
    static std::string systemCallDetail(std::string_view operation, const std::string& path,
                                        int error);
    // "expected mode <M>, got <A>: <path>", both as three octal digits.
    static std::string expectedModeDetail(mode_t expected, mode_t actual, const std::string& path);
};

}  // namespace morvanta
