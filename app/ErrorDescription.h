#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/ProfileDraft.h"
#include "core/foundation/SealFinding.h"

namespace morvanta {

// The text the user sees for a caught failure: what() of a std::exception (for a
// MorvantaCoreError its English message), a fixed sentence for anything else.
[[nodiscard]] std::string errorDescription(const std::exception_ptr& error);

// The same about a profile (or a draft) of one application.
[[nodiscard]] std::string errorDescription(const std::exception_ptr& error, ProfileDraft::Application application);

// What a caught failure's code-signature check found, where it was one that said.
[[nodiscard]] std::optional<SealFinding> sealFinding(const std::exception_ptr& error);

// A failure's message, as the model keeps it, shown about a profile of one application.
// The core's messages name Codex, whichever application failed; those a profile of any
// application can meet (a missing bundle, an untrusted signature, a changed installation,
// a proxy that could not be verified or was lost) read with the profile's own application
// in texts of their own. The model keeps and compares the core's texts; only what is
// shown changes. An untrusted code signature reads, for every application, what its seal
// check found (`seal`, kept beside the message where the failure was caught: "The Claude
// installation is not sealed."), since the check's step and status mean nothing to a
// user; without a finding it keeps the general text. Any other message, and every other
// message about Codex, is returned as it is.
[[nodiscard]] std::string applicationMessage(std::string_view message, ProfileDraft::Application application,
                                             const std::optional<SealFinding>& seal);

}  // namespace morvanta
