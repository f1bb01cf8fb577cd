#include "app/ErrorDescription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/adapters/SecurityCodeSignatureValidator.h"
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

// What the seal check found, by the status that ends its detail ("<step>: <status>"), in
// words about the application, named as {0}.
using SealStatus = SecurityCodeSignatureValidator::Status;
struct SealFailure {
    std::int32_t status;
    const char* text;
};
constexpr SealFailure kSealFailures[] = {
    {SealStatus::notSigned, "The {0} installation is not sealed."},
    {SealStatus::signatureInvalid, "The {0} installation's seal is damaged or not made with a trusted key."},
    {SealStatus::contentsChanged, "The {0} installation changed after it was sealed."},
    {SealStatus::requirementFailed, "The {0} installation is sealed for another application or team."},
    {SealStatus::noSuchPath, "The {0} installation was not found."},
    {SealStatus::noSuchProcess, "The {0} process is no longer running."},
};
// Code sealed without a team; a team other than the application's (its identifier as {1}).
constexpr std::string_view kSealWithoutTeam = "SecCodeCopySigningInformation: 0";
constexpr std::string_view kUnexpectedTeam = "unexpected team identifier ";

// The signature failure's detail in words about `name`; none for a detail of no known form.
std::optional<std::string> sealFailureText(std::string_view detail, const std::string& name) {
    const auto english = [&name](const char* text, std::vector<std::string> more = {}) {
        more.insert(more.begin(), name);
        return AppLocalization::format(text, more, AppLanguage::english);
    };
    if (detail == kSealWithoutTeam) {
        return english("The {0} installation is sealed without a team.");
    }
    if (detail.starts_with(kUnexpectedTeam)) {
        return english("The {0} installation is sealed by another team: {1}.",
                       {std::string(detail.substr(kUnexpectedTeam.size()))});
    }
    const std::size_t separator = detail.rfind(": ");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view status = detail.substr(separator + 2);
    for (const SealFailure& failure : kSealFailures) {
        if (status == std::to_string(failure.status)) {
            return english(failure.text);
        }
    }
    return std::nullopt;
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
    return applicationMessage(errorDescription(error), application);
}

std::string applicationMessage(std::string_view message, ProfileDraft::Application application) {
    if (auto detail = matchedValue(message, MorvantaCoreError::messageTemplate(Case::untrustedCodeSignature))) {
        if (auto text = sealFailureText(*detail, productName(application))) {
            return std::move(*text);
        }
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
