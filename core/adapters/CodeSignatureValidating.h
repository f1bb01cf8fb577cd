#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace morvanta {

// What a code-signature check reports: the signing team and the code-directory hash in
// lower-case hexadecimal, two digits per byte.
struct CodeSignatureIdentity {
    std::string teamIdentifier;
    std::string codeDirectoryHash;

    bool operator==(const CodeSignatureIdentity&) const = default;
};

// Checks code against a designated requirement text. Every failure throws
// MorvantaCoreError::untrustedCodeSignature with "<step>: <status>".
class CodeSignatureValidating {
public:
    virtual ~CodeSignatureValidating() = default;

    // Static check of the code at a path: an application bundle, or the main executable
    // of one.
    [[nodiscard]] virtual CodeSignatureIdentity validateCode(const std::filesystem::path& url,
                                                             std::string_view requirement) const = 0;
    // Dynamic check of a running process, also one still held suspended after its spawn.
    [[nodiscard]] virtual CodeSignatureIdentity validateRunningCode(
        pid_t pid, std::string_view requirement) const = 0;
};

}  // namespace morvanta
