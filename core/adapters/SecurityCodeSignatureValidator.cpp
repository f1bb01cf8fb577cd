#include "core/adapters/SecurityCodeSignatureValidator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/adapters/CodeSeal.h"
#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/SealCryptography.h"
#include "core/adapters/SealedContents.h"
#include "core/foundation/MorvantaCoreError.h"
#include "platform/FileIo.h"
#include "platform/PathResolution.h"
#include "platform/ProcessDirectory.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

using Status = SecurityCodeSignatureValidator::Status;

// The steps of a running process's check, as the platform's signing services name them.
constexpr std::string_view kGuestStep = "SecCodeCopyGuestWithAttributes";
constexpr std::string_view kRunningCheckStep = "SecCodeCheckValidity";

constexpr std::size_t kMaximumSealSize = 1024 * 1024;
// The code-directory hash is as long as the platform's: 20 bytes.
constexpr std::size_t kCodeDirectoryHashBytes = 20;

// What a refusal's status says the check found; none for a requirement text of the wrong
// form, which is ours to fix and nothing to tell a user about the installation.
std::optional<SealFinding::Kind> findingOf(Status status) {
    using Kind = SealFinding::Kind;
    switch (status) {
    case Status::noSuchPath:
        return Kind::notFound;
    case Status::notSigned:
        return Kind::notSealed;
    case Status::signatureInvalid:
        return Kind::sealDamaged;
    case Status::contentsChanged:
        return Kind::changedAfterSealing;
    case Status::requirementFailed:
        return Kind::sealedForAnother;
    case Status::noSuchProcess:
        return Kind::processGone;
    case Status::requirementInvalid:
        break;
    }
    return std::nullopt;
}

[[noreturn]] void refuse(std::string_view step, Status status) {
    std::string detail = fmt::format("{}: {}", step, static_cast<std::int32_t>(status));
    if (const auto finding = findingOf(status)) {
        throw MorvantaCoreError::untrustedCodeSignature(std::move(detail), SealFinding{*finding, {}});
    }
    throw MorvantaCoreError::untrustedCodeSignature(std::move(detail));
}

DesignatedRequirement compile(std::string_view requirement) {
    auto parsed = DesignatedRequirement::parse(requirement);
    if (!parsed) {
        refuse("SecRequirementCreateWithString", Status::requirementInvalid);
    }
    return std::move(*parsed);
}

// A file a bundle's seal must list, by the device and inode of the very file it is: the
// running or named main executable, or a running helper among the bundle's members.
struct ExpectedMember {
    std::string relativePath;  // below Contents/
    dev_t device = 0;
    ino_t inode = 0;
    bool mainExecutable = false;  // the one the seal names as its main executable
};

struct VerifiedSeal {
    CodeSeal seal;
    std::string codeDirectoryHash;
};

platform::UniqueFd openSealPart(int directoryFD, const char* name, int flags,
                                std::string_view step) {
    platform::UniqueFd fd(
        ::openat(directoryFD, name, flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        refuse(step, errno == ENOENT ? Status::notSigned : Status::signatureInvalid);
    }
    return fd;
}

// `requirement` without a team (which no requirement text gives) asks for the team the
// seal names itself: any team, as long as its anchor key made the seal.
VerifiedSeal verifyBundle(int bundleFD, const DesignatedRequirement& requirement,
                          const CodeSigningAnchors& anchors,
                          const std::vector<ExpectedMember>& expected, std::string_view step) {
    const auto contents = openSealPart(bundleFD, "Contents", O_DIRECTORY, step);
    const auto signatureDirectory =
        openSealPart(contents.get(), std::string(CodeSeal::directoryName).c_str(), O_DIRECTORY, step);
    const auto sealFile =
        openSealPart(signatureDirectory.get(), std::string(CodeSeal::fileName).c_str(), 0, step);
    struct stat status {};
    if (::fstat(sealFile.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        refuse(step, Status::signatureInvalid);
    }
    const auto read = platform::readBounded(sealFile.get(), kMaximumSealSize);
    if (read.error != 0 || read.exceeded) {
        refuse(step, Status::signatureInvalid);
    }
    const std::string& bytes = read.bytes;
    auto seal = CodeSeal::parse(bytes);
    if (!seal) {
        refuse(step, Status::signatureInvalid);
    }
    // The requirement names the team whose key must have made the seal, as a Developer
    // ID requirement names the team its certificate must be issued to.
    const std::string& team =
        requirement.teamIdentifier.empty() ? seal->teamIdentifier : requirement.teamIdentifier;
    const auto key = anchors.key(team);
    if (!key || !seal_crypto::ed25519Verify(*key, seal->canonicalForm(), seal->signature)) {
        refuse(step, Status::signatureInvalid);
    }

    // A trusted seal whose files differ from the bundle's: the bundle changed after sealing.
    std::map<std::string, SealedMember> members;
    try {
        members = SealedContents::scan(contents.get());
    } catch (const SealedContentsError&) {
        refuse(step, Status::contentsChanged);
    }
    if (members.size() != seal->files.size()) {
        refuse(step, Status::contentsChanged);  // an added or a missing file
    }
    for (const auto& [path, member] : members) {
        const auto sealed = seal->files.find(path);
        if (sealed == seal->files.end() || sealed->second != member.digest) {
            refuse(step, Status::contentsChanged);
        }
    }
    for (const ExpectedMember& member : expected) {
        if (member.mainExecutable && member.relativePath != seal->executable) {
            refuse(step, Status::signatureInvalid);
        }
        // A sealed path that reaches another file than the one running was replaced.
        const auto found = members.find(member.relativePath);
        if (found == members.end() || found->second.device != member.device ||
            found->second.inode != member.inode) {
            refuse(step, Status::contentsChanged);
        }
    }

    if (seal->identifier != requirement.identifier ||
        (!seal->teamIdentifier.empty() && seal->teamIdentifier != team)) {
        refuse(step, Status::requirementFailed);
    }
    return VerifiedSeal{std::move(*seal),
                        seal_crypto::lowerHex(seal_crypto::sha256(bytes).substr(0, kCodeDirectoryHashBytes))};
}

// The bundle around an executable: the parent of the nearest enclosing "Contents"
// directory, and the executable's path below Contents/. `path` is absolute and
// standardized (no ".", ".." or repeated separators).
std::optional<std::pair<std::string, std::string>> enclosingBundle(const std::string& path) {
    constexpr std::string_view kContents = "/Contents/";
    const auto at = path.rfind(kContents);
    if (at == std::string::npos || at == 0) {
        return std::nullopt;
    }
    std::string relative = path.substr(at + kContents.size());
    if (!CodeSeal::isMemberPath(relative)) {
        return std::nullopt;
    }
    return std::make_pair(path.substr(0, at), std::move(relative));
}

VerifiedSeal verifyExecutable(const std::string& absolutePath, dev_t device, ino_t inode,
                              const DesignatedRequirement& requirement,
                              const CodeSigningAnchors& anchors, std::string_view step) {
    const auto bundle = enclosingBundle(absolutePath);
    if (!bundle) {
        refuse(step, Status::notSigned);
    }
    const platform::UniqueFd bundleFD(
        ::open(bundle->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!bundleFD) {
        refuse(step, Status::notSigned);
    }
    return verifyBundle(bundleFD.get(), requirement, anchors,
                        {ExpectedMember{bundle->second, device, inode, /*mainExecutable=*/true}}, step);
}

// The image a process runs: its path and status, both taken through the one /proc
// directory, so they belong to the same process even if the pid were reused meanwhile.
struct RunningImage {
    std::string path;
    struct stat status {};
};

RunningImage runningImage(pid_t pid, std::string_view guestStep) {
    if (pid <= 0) {
        refuse(guestStep, Status::noSuchProcess);
    }
    const auto process = platform::ProcessDirectory::open(pid);
    const auto processStatus = process ? process->status() : std::nullopt;
    if (!processStatus || processStatus->threadGroup != pid) {
        refuse(guestStep, Status::noSuchProcess);
    }
    const platform::UniqueFd image(::openat(process->descriptor(), "exe", O_PATH | O_CLOEXEC));
    RunningImage running{std::string(4096, '\0')};
    const ssize_t length =
        ::readlinkat(process->descriptor(), "exe", running.path.data(), running.path.size());
    if (!image || length <= 0 || static_cast<std::size_t>(length) >= running.path.size() ||
        ::fstat(image.get(), &running.status) != 0) {
        refuse(guestStep, Status::noSuchProcess);
    }
    running.path.resize(static_cast<std::size_t>(length));
    return running;
}

// An image whose file was deleted or replaced is no longer what any seal describes.
void requireCurrentImage(const RunningImage& image, std::string_view step) {
    if (image.path.front() != '/') {
        refuse(step, Status::signatureInvalid);
    }
    if (image.path.ends_with(" (deleted)") || image.status.st_nlink == 0) {
        refuse(step, Status::contentsChanged);
    }
}

CodeSignatureIdentity signingIdentity(const VerifiedSeal& verified) {
    if (verified.seal.teamIdentifier.empty()) {
        throw MorvantaCoreError::untrustedCodeSignature("SecCodeCopySigningInformation: 0",
                                                        SealFinding{SealFinding::Kind::sealedWithoutTeam, {}});
    }
    return CodeSignatureIdentity{verified.seal.teamIdentifier, verified.codeDirectoryHash};
}

}  // namespace

SecurityCodeSignatureValidator::SecurityCodeSignatureValidator()
    : anchors_([] { return CodeSigningAnchors::loadInstalled(); }) {}

SecurityCodeSignatureValidator::SecurityCodeSignatureValidator(CodeSigningAnchors anchors)
    : anchors_([anchors = std::move(anchors)] { return anchors; }) {}

CodeSignatureIdentity SecurityCodeSignatureValidator::validateCode(
    const std::filesystem::path& url, std::string_view requirement) const {
    constexpr std::string_view kCreate = "SecStaticCodeCreateWithPath";
    constexpr std::string_view kCheck = "SecStaticCodeCheckValidity";
    const std::string path = platform::standardizedPath(url);
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 ||
        !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode))) {
        refuse(kCreate, Status::noSuchPath);
    }
    const auto compiled = compile(requirement);
    const auto anchors = anchors_();
    if (S_ISDIR(status.st_mode)) {
        return signingIdentity(verifyBundle(fd.get(), compiled, anchors, {}, kCheck));
    }
    return signingIdentity(
        verifyExecutable(path, status.st_dev, status.st_ino, compiled, anchors, kCheck));
}

CodeSignatureIdentity SecurityCodeSignatureValidator::validateRunningCode(
    pid_t pid, std::string_view requirement) const {
    const RunningImage image = runningImage(pid, kGuestStep);
    const auto compiled = compile(requirement);
    requireCurrentImage(image, kRunningCheckStep);
    return signingIdentity(verifyExecutable(image.path, image.status.st_dev, image.status.st_ino,
                                            compiled, anchors_(), kRunningCheckStep));
}

CodeSignatureIdentity SecurityCodeSignatureValidator::validateRunningMembers(
    const std::filesystem::path& bundle, std::string_view identifier,
    const std::vector<MemberProcess>& processes) const {
    const std::string bundlePath = platform::standardizedPath(bundle);
    std::vector<ExpectedMember> expected;
    for (const MemberProcess& process : processes) {
        const RunningImage image = runningImage(process.pid, kGuestStep);
        requireCurrentImage(image, kRunningCheckStep);
        if (!CodeSeal::isMemberPath(process.relativePath) ||
            image.path != bundlePath + "/Contents/" + process.relativePath) {
            refuse(kRunningCheckStep, Status::signatureInvalid);
        }
        expected.push_back({process.relativePath, image.status.st_dev, image.status.st_ino});
    }
    const platform::UniqueFd bundleFD(
        ::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bundleFD) {
        refuse(kRunningCheckStep, Status::notSigned);
    }
    // No team is named: the seal's own must have an anchor.
    const DesignatedRequirement requirement{std::string(identifier), std::string()};
    return signingIdentity(verifyBundle(bundleFD.get(), requirement, anchors_(), expected, kRunningCheckStep));
}

}  // namespace morvanta
