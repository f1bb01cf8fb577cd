#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/adapters/CodeSeal.h"

namespace morvanta {

// What a seal names besides its files.
struct SealIdentity {
    std::string identifier;
    std::string teamIdentifier;  // may be empty: code sealed without a team
    std::string executable;      // the main executable, relative to Contents/
};

// Why a bundle could not be sealed, in words for the person sealing it.
class SealingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sealing side of CodeSeal. Lists every regular file under <bundle>/Contents/ with
// the very walk the check makes (so a link, FIFO or device is refused here, not later at
// launch), signs the seal with the raw Ed25519 `privateKey` and writes it to
// Contents/_CodeSignature/seal.json (mode 0644), replacing an earlier seal only once the
// new one is complete on disk. Returns the seal; throws SealingError.
CodeSeal sealBundle(const std::filesystem::path& bundle, const SealIdentity& identity,
                    std::string_view privateKey);

}  // namespace morvanta
