#include "app/ErrorDescription.h"

#include <optional>
#include <string>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using Case = MorvantaCoreError::Case;

// Each core message that names Codex and reaches profiles of every application, with the
// text another application's profile reads: its name as {0}, the message's value as {1}.
struct ApplicationMessage {
    Case error;
    const char* otherApplication;
};
constexpr ApplicationMessage kApplicationMessages[] = {
    {Case::bundleNotFound, "The {0} bundle was not found at {1}."},
    {Case::untrustedCodeSignature, "Untrusted {0} code signature: {1}."},
    {Case::installationChanged, "The {0} installation changed after the launch plan was created."},
    {Case::proxyPreflightFailed, "The proxy connection could not be verified. {0} was not launched."},
    {Case::proxyDisconnected, "Proxy disconnected. The managed {0} profile is being stopped."},
};

// The value a message holds in place of its template's "{0}" ("" for a template without
// one), or none when the message is not that template's.
std::optional<std::string> matchedValue(std::string_view message, std::string_view pattern) {
    const std::size_t slot = pattern.find("{0}");
    if (slot == std::string_view::npos) {
        return message == pattern ? std::optional<std::string>("") : std::nullopt;
    }
    const std::string_view prefix = pattern.substr(0, slot);
    const std::string_view suffix = pattern.substr(slot + 3);
    if (message.size() < prefix.size() + suffix.size() || !message.starts_with(prefix) ||
        !message.ends_with(suffix)) {
        return std::nullopt;
    }
    return std::string(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
}

// What the seal check found, in words about the application, named as {0}; the team that
// made the seal as {1} where it is the finding.
using Finding = SealFinding::Kind;
struct SealFailure {
    Finding finding;
    const char* text;
};
constexpr SealFailure kSealFailures[] = {
    {Finding::notSealed, "The {0} installation is not sealed."},
    {Finding::sealDamaged, "The {0} installation's seal is damaged or not made with a trusted key."},
    {Finding::changedAfterSealing, "The {0} installation changed after it was sealed."},
    {Finding::sealedForAnother, "The {0} installation is sealed for another application or team."},
    {Finding::notFound, "The {0} installation was not found."},
    {Finding::processGone, "The {0} process is no longer running."},
    {Finding::sealedWithoutTeam, "The {0} installation is sealed without a team."},
    {Finding::sealedByAnotherTeam, "The {0} installation is sealed by another team: {1}."},
};

std::string sealFailureText(const SealFinding& seal, const std::string& name) {
    for (const SealFailure& failure : kSealFailures) {
        if (failure.finding == seal.kind) {
            return AppLocalization::format(failure.text, {name, seal.team}, AppLanguage::english);
        }
    }
    return {};  // unreachable: the table lists every finding
}

}  // namespace

std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "The operation could not be completed.";
    }
}

std::string errorDescription(const std::exception_ptr& error, ProfileDraft::Application application) {
    return applicationMessage(errorDescription(error), application, sealFinding(error));
}

std::optional<SealFinding> sealFinding(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MorvantaCoreError& thrown) {
        return thrown.sealFinding();
    } catch (...) {
        return std::nullopt;
    }
}

std::string applicationMessage(std::string_view message, ProfileDraft::Application application,
                               const std::optional<SealFinding>& seal) {
    if (seal) {
        return sealFailureText(*seal, productName(application));
    }
    if (application != ProfileDraft::Application::codex) {
        for (const ApplicationMessage& entry : kApplicationMessages) {
            if (auto value = matchedValue(message, MorvantaCoreError::messageTemplate(entry.error))) {
                return AppLocalization::format(entry.otherApplication, {productName(application), std::move(*value)},
                                               AppLanguage::english);
            }
        }
    }
    return std::string(message);
}

}  // namespace morvanta
