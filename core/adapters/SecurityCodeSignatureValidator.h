#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/adapters/CodeSignatureValidating.h"
#include "core/adapters/CodeSigningAnchors.h"

namespace morvanta {

// The code-signature check of every managed application, over Morvanta's own bundle seal
// (see CodeSeal): the seal must be signed by the anchor key of the team the requirement
// names, list exactly the regular files under Contents/ with their current bytes, and
// name the requirement's identifier and team. It is a check Morvanta makes before it
// launches something, not a guarantee the system enforces.
//
// Failures read "<step>: <status>" with the step and status numbers that callers and
// users know from the platform's signing services:
//   -67068  nothing at the path
//   -67062  not sealed
//   -67061  seal or signature invalid, or no anchor for the team
//   -67054  the files under Contents/ are not those sealed (changed, added, removed), or
//           a running image is no longer the sealed file (deleted or replaced)
//   -67050  identifier or team not as required
//   -67065  no such process
//   -67052  requirement text not of the accepted form
// Code sealed without a team gives "SecCodeCopySigningInformation: 0". Every failure but
// -67052 also carries what it found as a SealFinding (MorvantaCoreError::sealFinding).
//
// Nothing is cached: every call reads the anchors, the seal and every member again.
class SecurityCodeSignatureValidator final : public CodeSignatureValidating {
public:
    enum Status : std::int32_t {
        noSuchPath = -67068,
        notSigned = -67062,
        signatureInvalid = -67061,
        contentsChanged = -67054,
        requirementFailed = -67050,
        noSuchProcess = -67065,
        requirementInvalid = -67052,
    };

    // Anchors from the installed anchor file, read at every check.
    SecurityCodeSignatureValidator();
    // Fixed anchors, for tests and tools.
    explicit SecurityCodeSignatureValidator(CodeSigningAnchors anchors);

    // `url` is a bundle directory, or the sealed main executable of one (the nearest
    // enclosing "Contents" directory's parent is the bundle).
    [[nodiscard]] CodeSignatureIdentity validateCode(const std::filesystem::path& url,
                                                     std::string_view requirement) const override;
    // The process's running image (/proc/<pid>/exe) must be the very file, by device and
    // inode, that its enclosing bundle seals as its main executable, and that bundle must
    // pass the static check. A deleted or replaced image fails.
    [[nodiscard]] CodeSignatureIdentity validateRunningCode(
        pid_t pid, std::string_view requirement) const override;

    // A process that runs a sealed member of a bundle other than its main executable (a
    // helper program among its resources).
    struct MemberProcess {
        pid_t pid = 0;
        std::string relativePath;  // below Contents/, for example "Resources/xray"
    };
    // The bundle's seal names `identifier`, was made by the anchor key of the team it
    // names (no particular team is required; code sealed without one fails), and lists
    // exactly the bundle's current files; each process runs the very file (device and
    // inode) the seal lists at its path, reached as <bundle>/Contents/<path>. A deleted or
    // replaced image fails. Failures as above.
    [[nodiscard]] CodeSignatureIdentity validateRunningMembers(
        const std::filesystem::path& bundle, std::string_view identifier,
        const std::vector<MemberProcess>& processes) const;

private:
    std::function<CodeSigningAnchors()> anchors_;
};

}  // namespace morvanta
