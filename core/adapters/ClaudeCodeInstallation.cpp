/*
 * Finds the newest usable app executable under a home directory by listing version folders,
 * keeping only dotted-digit names, sorting them newest first and, within each, trying entries in
 * descending name order. visibleEntries supplies the listings; compareNumerically orders versions
 * by the value of their digit runs. Each candidate goes to isUsable, which rejects linked paths,
 * non-directories, a failing executable check and any signature from another team. The first
 * candidate that passes is returned. The signature validator is the only state, and every call
 * shares it.
 */
#include "core/adapters/ClaudeCodeInstallation.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/adapters/DesignatedRequirement.h"
#include "core/adapters/ManagedBundleInspectors.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/SecureFileSystem.h"
#include "platform/DirectoryStream.h"
#include "platform/PathResolution.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The visible entries of a directory; none when it cannot be listed.
std::vector<std::string> visibleEntries(const fs::path& directory) {
    std::vector<std::string> names;
    auto stream = platform::DirectoryStream::openAt(AT_FDCWD, directory.c_str());
    // A missing root or version folder lands here, so an absent directory yields no candidates
    // instead of an error.
    if (!stream || stream->readAllNames(names) != 0) {
        return {};
    }
    // Also drops "." and "..", so dot entries are never tried as versions or entries.
    std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
    return names;
}

// Compares two texts with their digit runs taken as numbers: <0, 0 or >0.
int compareNumerically(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t startA = i;
            const std::size_t startB = j;
            while (i < a.size() && isDigit(a[i])) {
                ++i;
            }
            while (j < b.size() && isDigit(b[j])) {
                ++j;
            }
            std::string_view runA = a.substr(startA, i - startA);
            std::string_view runB = b.substr(startB, j - startB);
            // Leading zeros are stripped so "007" equals "7"; an all-zero run has no non-zero
            // character, min caps at its size and the run becomes empty, so "000" equals "0".
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            // Once zeros are gone, the longer run is the larger number: "14" beats "9" although
            // '1' < '9'.
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size() ? -1 : 1;
            }
            if (const int order = runA.compare(runB); order != 0) {
                return order;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

}  // namespace

ClaudeCodeInstallation::ClaudeCodeInstallation(std::shared_ptr<const CodeSignatureValidating> signatureValidator)
    : signatureValidator_(signatureValidator ? std::move(signatureValidator)
                                             : std::make_shared<SecurityCodeSignatureValidator>()) {}

bool ClaudeCodeInstallation::isVersionName(std::string_view name) noexcept {
    if (name.empty()) {
        return false;
    }
    std::size_t pieceLength = 0;
    for (const char c : name) {
        if (c == '.') {
            if (pieceLength == 0) {
                return false;
            }
            pieceLength = 0;
        } else if (isDigit(c)) {
            ++pieceLength;
        } else {
            return false;
        }
    }
    return pieceLength > 0;
}

bool ClaudeCodeInstallation::isNewerVersion(std::string_view a, std::string_view b) noexcept {
    const int order = compareNumerically(a, b);
    // Names of equal value, such as "2.1" and "2.01", fall back to text order so the sort gets a
    // strict ordering; "2.1" > "2.01", so it comes first.
    return order != 0 ? order > 0 : a > b;
}

std::optional<fs::path> ClaudeCodeInstallation::executable(const fs::path& homeDirectory) const noexcept {
    try {
        const fs::path root = homeDirectory / rootRelativePath;
        std::vector<std::string> versions = visibleEntries(root);
        std::erase_if(versions, [](const std::string& name) { return !isVersionName(name); });
        std::sort(versions.begin(), versions.end(), isNewerVersion);
        for (const auto& version : versions) {
            std::vector<std::string> entries = visibleEntries(root / version);
            // Descending plain text order: entry "y" is tried before "x".
            std::sort(entries.begin(), entries.end(), std::greater<>());
            for (const auto& entry : entries) {
                const fs::path bundle = platform::standardizedPath(root / version / entry / bundleName);
                const fs::path candidate = bundle / executableRelativePath;
                if (isUsable(bundle, candidate)) {
                    return candidate;
                }
            }
        }
    } catch (...) {
        // Only an allocation can fail out here; no Claude Code then.
    }
    return std::nullopt;
}

bool ClaudeCodeInstallation::isUsable(const fs::path& bundle, const fs::path& executable) const {
    try {
        // A symbolic link anywhere on the way, whether an entry or the bundle itself, makes the
        // resolved path differ and rules the candidate out.
        if (platform::resolvedPath(bundle.string()) != bundle.string()) {
            return false;
        }
        const auto metadata = SecureFileSystem::metadata(bundle);
        if (!metadata || metadata->kind() != FileKind::directory) {
            return false;
        }
        (void)SecureFileSystem::requireRegularExecutable(executable, bundle);
        const auto signature = signatureValidator_->validateCode(bundle, DesignatedRequirement::claudeCode);
        // A valid signature is not enough: a bundle signed by another team is skipped and the
        // search moves on.
        return signature.teamIdentifier == ClaudeBundleInspector::expectedTeamIdentifier;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace morvanta
