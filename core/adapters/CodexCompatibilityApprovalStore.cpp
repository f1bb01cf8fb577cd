/*
 * Keeps the list of builds approved on this machine in one JSON file inside a profile base. load
 * checks that the base is safe, opens the file without following links, requires a private regular
 * file of bounded size, and decodes it strictly. isApproved loads on every call and looks for a
 * matching entry. approve first checks the identity and prepares the base. It then loads, drops
 * the entry for the same version pair, appends the new one, encodes and size-checks the result,
 * replaces the file by rename, and re-reads it through the same checks.
 */
#include "core/adapters/CodexCompatibilityApprovalStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/foundation/Iso8601.h"
#include "core/foundation/ManagedApplicationSupport.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/Uuid.h"
#include "platform/FileIo.h"
#include "platform/PathResolution.h"
#include "platform/UniqueFd.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using platform::UniqueFd;

// approve accepts only this kind's bundle and team identifiers.
constexpr auto kCodex = ManagedApplicationSupport::kinds[0];
// The only version written, and the only one decode accepts.
constexpr int kSchemaVersion = 1;

MorvantaCoreError approvalError(std::string detail) {
    return MorvantaCoreError::compatibilityApprovalFailed(std::move(detail));
}

MorvantaCoreError baseError(std::string detail) {
    return MorvantaCoreError::unsafeProfileBase(std::move(detail));
}

// The rejection detail is dropped, so all private-file refusals give one message.
[[noreturn]] void failValidation(const SecureFileSystem::PrivateFileRejection& /*rejection*/) {
    throw approvalError("approval file failed owner, type, mode, or size validation");
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Any shape but exactly the documented one is "invalid approval file"; the schema is
// judged only once the whole document decoded.
std::vector<CodexCompatibilityApproval> decode(const std::string& bytes) {
    // Every structural fault gives this one message, so a caller cannot tell which field was bad.
    const auto invalid = [] { return approvalError("invalid approval file"); };
    nlohmann::json document;
    try {
        // A repeated key is a parse error here, so it also becomes "invalid approval file".
        document = parseJsonRejectingDuplicateKeys(bytes);
    } catch (const std::exception&) {
        throw invalid();
    }
    if (!document.is_object() || !document.contains("schemaVersion") ||
        !document["schemaVersion"].is_number_integer() || !document.contains("approvals") ||
        !document["approvals"].is_array()) {
        throw invalid();
    }
    std::vector<CodexCompatibilityApproval> approvals;
    for (const auto& entry : document["approvals"]) {
        if (!entry.is_object()) {
            throw invalid();
        }
        // A missing key or a value that is not a string is invalid; for example "buildVersion":
        // 8109 written as a number fails.
        const auto text = [&](const char* key) {
            const auto found = entry.find(key);
            if (found == entry.end() || !found->is_string()) {
                throw invalid();
            }
            return found->get<std::string>();
        };
        CodexCompatibilityApproval approval;
        approval.bundleIdentifier = text("bundleIdentifier");
        approval.marketingVersion = text("marketingVersion");
        approval.buildVersion = text("buildVersion");
        approval.signingTeamIdentifier = text("signingTeamIdentifier");
        approval.codeDirectoryHash = text("codeDirectoryHash");
        // approvedAt must be a parseable ISO 8601 text; any other text rejects the whole file.
        const auto approvedAt = Iso8601::parse(text("approvedAt"));
        if (!approvedAt) {
            throw invalid();
        }
        approval.approvedAt = *approvedAt;
        approvals.push_back(std::move(approval));
    }
    // A schemaVersion 2 file with a malformed entry reports "invalid approval file", not
    // "unsupported approval schema".
    if (document["schemaVersion"].get<std::int64_t>() != kSchemaVersion) {
        throw approvalError("unsupported approval schema");
    }
    return approvals;
}

std::string encode(const std::vector<CodexCompatibilityApproval>& approvals) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& approval : approvals) {
        // nlohmann::json keeps object keys sorted.
        list.push_back({
            {"approvedAt", Iso8601::format(approval.approvedAt)},
            {"buildVersion", approval.buildVersion},
            {"bundleIdentifier", approval.bundleIdentifier},
            {"codeDirectoryHash", approval.codeDirectoryHash},
            {"marketingVersion", approval.marketingVersion},
            {"signingTeamIdentifier", approval.signingTeamIdentifier},
        });
    }
    const nlohmann::json document = {{"approvals", list}, {"schemaVersion", kSchemaVersion}};
    // Two-space indent plus a trailing newline; together with sorted keys, the same list always
    // encodes to the same bytes.
    return document.dump(2) + "\n";
}

}  // namespace

CodexCompatibilityApproval::CodexCompatibilityApproval(
    const CodexInstallation& installation, std::chrono::system_clock::time_point approvedAtTime)
    : bundleIdentifier(installation.bundleIdentifier),
      marketingVersion(installation.marketingVersion),
      buildVersion(installation.buildVersion),
      signingTeamIdentifier(installation.signingTeamIdentifier),
      codeDirectoryHash(installation.codeDirectoryHash),
      approvedAt(approvedAtTime) {}

// The approval's identifier, version pair, team and hash must all be equal.
bool CodexCompatibilityApproval::matches(const CodexInstallation& installation) const {
    return bundleIdentifier == installation.bundleIdentifier &&
           marketingVersion == installation.marketingVersion &&
           buildVersion == installation.buildVersion &&
           signingTeamIdentifier == installation.signingTeamIdentifier &&
           codeDirectoryHash == installation.codeDirectoryHash;
}

// The default base comes from the current user; when there is none, the stored default is an empty
// path.
CodexCompatibilityApprovalStore::CodexCompatibilityApprovalStore(const fs::path& baseDirectory)
    : CodexCompatibilityApprovalStore(baseDirectory, ProfilePaths::currentUserDefaultBaseDirectory()) {}

CodexCompatibilityApprovalStore::CodexCompatibilityApprovalStore(
    const fs::path& baseDirectory, std::optional<fs::path> defaultBaseDirectory)
    : baseDirectory_(platform::standardizedPath(baseDirectory)),
      defaultBaseDirectory_(defaultBaseDirectory ? fs::path(platform::standardizedPath(*defaultBaseDirectory))
                                                 : fs::path()) {}

fs::path CodexCompatibilityApprovalStore::fileURL() const {
    return baseDirectory_ / ProfilePaths::compatibilityApprovalFileName;
}

// load throws on an unsafe base or a bad file, so this throws too rather than returning false.
bool CodexCompatibilityApprovalStore::isApproved(const CodexInstallation& installation) const {
    const auto approvals = load();
    return std::any_of(approvals.begin(), approvals.end(),
                       [&](const auto& approval) { return approval.matches(installation); });
}

// A missing base returns no approvals without validating anything; only an existing base is
// checked before the file is looked up.
std::vector<CodexCompatibilityApproval> CodexCompatibilityApprovalStore::load() const {
    if (!SecureFileSystem::metadata(baseDirectory_)) {
        return {};
    }
    // The same rules, order and texts as the preparer's check of a prepared base.
    ProfilePreparer(defaultBaseDirectory_).validateBase(baseDirectory_);
    if (!SecureFileSystem::metadata(fileURL())) {
        return {};
    }
    return decode(validatedFileData());
}

std::string CodexCompatibilityApprovalStore::validatedFileData() const {
    const std::string path = fileURL().string();
    // O_NONBLOCK: a FIFO planted under the name must not hang an inspection; fstat refuses it.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        throw approvalError("could not open approval file");
    }
    // The returned stat is of the open descriptor, so the checks apply to the file actually read
    // even if the name changes afterwards.
    const struct stat info = SecureFileSystem::requirePrivateRegularFile(
        fd.get(), path, SecureFileSystem::LinkCountRule::notExamined, failValidation, approvalError);
    // The size check runs before reading; for example a 300000-byte file fails here with the
    // validation message.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > maximumBytes) {
        failValidation({});
    }
    // The read is bounded again in case the file grew after fstat; that case reports "too large".
    auto read = platform::readBounded(fd.get(), maximumBytes);
    if (read.error != 0) {
        throw approvalError("could not read approval file");
    }
    if (read.exceeded) {
        throw approvalError("approval file is too large");
    }
    return std::move(read.bytes);
}

void CodexCompatibilityApprovalStore::approve(const CodexInstallation& installation,
                                              std::chrono::system_clock::time_point approvedAt) const {
    if (installation.bundleIdentifier != kCodex.bundleIdentifier ||
        installation.signingTeamIdentifier != kCodex.signingTeamIdentifier) {
        throw MorvantaCoreError::untrustedCodeSignature("approval identity is not Codex");
    }
    // The base is prepared before loading, so a missing default base is created and an unsafe one
    // throws before anything is written.
    ProfilePreparer(defaultBaseDirectory_).prepareBase(baseDirectory_);
    auto approvals = load();
    // Entries are matched on identifier and version pair only, so a new hash or team for the same
    // version replaces the old entry.
    std::erase_if(approvals, [&](const CodexCompatibilityApproval& approval) {
        return approval.bundleIdentifier == installation.bundleIdentifier &&
               approval.marketingVersion == installation.marketingVersion &&
               approval.buildVersion == installation.buildVersion;
    });
    approvals.emplace_back(installation, approvedAt);
    const std::string bytes = encode(approvals);
    // Checked before writing, so the file never holds more than load will read back.
    if (bytes.size() > maximumBytes) {
        throw approvalError("approval file is too large");
    }
    replaceFile(bytes);
}

// The new file is made private before it holds a byte and before it has the real name:
// created exclusively without following a link under a temporary name in the base, its
// ACL cleared and its mode set through the descriptor (the create mode is subject to the
// umask), synced, renamed over the old file and the base synced. A kill at any point
// leaves the old file or the new one, never a part of either.
void CodexCompatibilityApprovalStore::replaceFile(const std::string& bytes) const {
    const std::string path = fileURL().string();
    // Creation and rename are done relative to this descriptor, so both stay inside the directory
    // that was opened.
    const UniqueFd baseFD =
        SecureFileSystem::openDirectoryFD(baseDirectory_, std::nullopt, false, true, baseError);
    const std::string name = ProfilePaths::compatibilityApprovalFileName;
    // A random name per write keeps two writers from sharing a temporary file.
    const std::string temporary =
        ProfilePaths::temporaryCompatibilityApprovalFileName(Uuid::random());
    const auto writeFailed = [](const std::string& step, int error) {
        return approvalError("could not write approval file: " + step + ": " + errorText(error));
    };
    const SecureFileSystem::PrivateFileErrors errors{
        .createFailed = [&](int error) { throw writeFailed("create", error); },
        .aclClearFailed = approvalError,
        .modeFailed = [](int) { throw approvalError("could not set approval file mode"); },
        .rejected = failValidation,
        .aclCheckFailed = approvalError,
    };
    UniqueFd temporaryFD =
        SecureFileSystem::createPrivateFileInPlace(baseFD.get(), temporary, path, O_WRONLY, errors);
    // The identity recorded here lets cleanup remove the temporary name only if it still refers to
    // this file.
    struct stat created {};
    const bool identified = ::fstat(temporaryFD.get(), &created) == 0;
    try {
        if (const int error = platform::writeAll(temporaryFD.get(), bytes); error != 0) {
            throw writeFailed("write", error);
        }
        if (const int error = platform::syncFile(temporaryFD.get()); error != 0) {
            throw writeFailed("fsync", error);
        }
        if (::renameat(baseFD.get(), temporary.c_str(), baseFD.get(), name.c_str()) != 0) {
            throw writeFailed("rename", errno);
        }
    } catch (...) {
        // The descriptor is closed before withdrawing; the error is rethrown after cleanup.
        temporaryFD.reset();
        if (identified) {
            SecureFileSystem::withdrawIfSameFile(baseFD.get(), temporary,
                                                 SecureFileSystem::identityOf(created));
        }
        throw;
    }
    temporaryFD.reset();
    // Syncing the directory makes the rename itself durable.
    if (const int error = platform::syncFile(baseFD.get()); error != 0) {
        throw writeFailed("directory fsync", error);
    }
    // What stands under the name now must pass every check a later read makes.
    const UniqueFd published(
        ::openat(baseFD.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!published) {
        throw approvalError("could not reopen approval file");
    }
    // The ACL is cleared again on what now stands under the name, and the read that follows
    // applies every load check; its bytes are discarded, and only a thrown error matters.
    SecureFileSystem::clearExtendedACL(published.get(), path, approvalError);
    (void)validatedFileData();
}

}  // namespace morvanta
