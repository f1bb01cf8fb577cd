/*
 * Seals a bundle on disk. sealBundle checks the identity, opens Contents/ and its _CodeSignature
 * folder by descriptor, and removes a leftover partial seal. It then collects the file digests
 * from SealedContents::scan, signs the canonical form, and confirms that CodeSeal::parse would
 * read the result back unchanged. writeSeal then stores the document under a temporary name and
 * renames it into place. After Contents/ is opened, every file operation is made relative to these
 * descriptors, and each failure becomes a SealingError that names the path and the system error
 * text.
 */
#include "core/adapters/CodeSealing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/adapters/SealCryptography.h"
#include "core/adapters/SealedContents.h"
#include "platform/FileIo.h"
#include "platform/SystemErrorText.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// The new seal's name until it is complete.
constexpr const char* kPartialSeal = ".seal.json.new";

// The message reads "<what> <path>", followed by ": <system error text>" when error is not zero.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error = 0) {
    std::string message = what + " " + path.string();
    if (error != 0) {
        message += ": " + platform::systemErrorText(error);
    }
    throw SealingError(message);
}

platform::UniqueFd openDirectory(int parentFD, const char* name, const fs::path& display) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_DIRECTORY refuses anything
    // that is not a folder.
    platform::UniqueFd fd(::openat(parentFD, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        fail("cannot open the folder", display, errno);
    }
    return fd;
}

void writeSeal(int directoryFD, const std::string& document, const fs::path& display) {
    platform::UniqueFd file(
        ::openat(directoryFD, kPartialSeal, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file) {
        fail("cannot create the seal in", display, errno);
    }
    // The mode given at creation is filtered by the umask, so fchmod sets 0644 explicitly.
    int error = ::fchmod(file.get(), 0644) == 0 ? 0 : errno;
    if (error == 0) {
        error = platform::writeAll(file.get(), document);
    }
    if (error == 0) {
        error = platform::syncFile(file.get());
    }
    // Each step runs only if the previous ones succeeded, so error holds the first failure.
    // renameat then replaces any existing seal.json in one step.
    if (error == 0 && ::renameat(directoryFD, kPartialSeal, directoryFD, std::string(CodeSeal::fileName).c_str()) != 0) {
        error = errno;
    }
    // The partial file is removed on failure. The result of unlinkat is ignored so that the
    // original error is the one reported.
    if (error != 0) {
        ::unlinkat(directoryFD, kPartialSeal, 0);
        fail("cannot write the seal in", display, error);
    }
}

}  // namespace

CodeSeal sealBundle(const fs::path& bundle, const SealIdentity& identity, std::string_view privateKey) {
    if (identity.identifier.empty()) {
        throw SealingError("the seal needs an identifier");
    }
    // This is the same path rule parse applies to the executable, so a seal with a bad executable
    // path is refused before any file is touched.
    if (!CodeSeal::isMemberPath(identity.executable)) {
        throw SealingError("the main executable must be a path below Contents/, not " + identity.executable);
    }
    const fs::path contentsPath = bundle / "Contents";
    const auto contents = openDirectory(AT_FDCWD, contentsPath.c_str(), contentsPath);
    const std::string directoryName(CodeSeal::directoryName);
    // An existing folder is reused. Opening it next with O_NOFOLLOW refuses a link standing in its
    // place.
    if (::mkdirat(contents.get(), directoryName.c_str(), 0755) != 0 && errno != EEXIST) {
        fail("cannot create the folder", contentsPath / directoryName, errno);
    }
    const auto signatureDirectory = openDirectory(contents.get(), directoryName.c_str(), contentsPath / directoryName);
    // A seal left unfinished by an interrupted run is no member of the bundle.
    if (::unlinkat(signatureDirectory.get(), kPartialSeal, 0) != 0 && errno != ENOENT) {
        fail("cannot remove an unfinished seal in", contentsPath / directoryName, errno);
    }

    CodeSeal seal;
    seal.identifier = identity.identifier;
    seal.teamIdentifier = identity.teamIdentifier;
    seal.executable = identity.executable;
    try {
        for (const auto& [path, member] : SealedContents::scan(contents.get())) {
            seal.files.emplace(path, member.digest);
        }
    } catch (const SealedContentsError& error) {
        throw SealingError(std::string("cannot seal ") + bundle.string() + ": " + error.what());
    }
    // parse would refuse a seal whose executable is not among its files, so this case is reported
    // here with a clearer message.
    if (!seal.files.contains(seal.executable)) {
        fail("the main executable " + seal.executable + " is not a file in", contentsPath);
    }
    try {
        seal.signature = seal_crypto::ed25519Sign(privateKey, seal.canonicalForm());
    } catch (const std::runtime_error& error) {
        throw SealingError(error.what());
    }
    const std::string document = seal.document();
    // What the check will read back: a seal it refuses is never written.
    if (CodeSeal::parse(document) != seal) {
        throw SealingError("the seal of " + bundle.string() + " would not be readable");
    }
    writeSeal(signatureDirectory.get(), document, contentsPath / directoryName);
    return seal;
}

}  // namespace morvanta
