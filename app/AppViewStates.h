#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/foundation/CodexInstallation.h"
#include "core/foundation/EnumTable.h"
#include "core/foundation/SealFinding.h"

// The states the model publishes for its pages and workflows. Each compares its case, then
// its payload; none is ordered. A case without a payload carries empty payload fields, so
// the defaulted equality is the case-then-payload comparison.

namespace morvanta {

// The pages of the main window; the raw values are the English titles.
enum class AppSection : std::uint8_t { overview, profiles, applications, activity, compatibility, settings };

inline constexpr auto kAppSectionTable = makeEnumTable<AppSection>(
    "AppSection", {
        {AppSection::overview, "Overview"},
        {AppSection::profiles, "Profiles"},
        {AppSection::applications, "Applications"},
        {AppSection::activity, "Activity"},
        {AppSection::compatibility, "Compatibility"},
        {AppSection::settings, "Settings"},
    });
inline constexpr auto kAppSectionAllCases = kAppSectionTable.allCases();

// The section's raw value, which is also its identifier.
[[nodiscard]] std::string_view toRaw(AppSection section) noexcept;
// Exactly the six raw values, case-sensitive; none for any other text.
[[nodiscard]] std::optional<AppSection> appSectionFromRaw(std::string_view raw) noexcept;

// The catalog load.
class CatalogViewState {
public:
    enum class Case : std::uint8_t { failed, idle, loading, loaded };

    static CatalogViewState failed(std::string message) { return {Case::failed, std::move(message)}; }
    static CatalogViewState idle() { return {Case::idle, {}}; }
    static CatalogViewState loading() { return {Case::loading, {}}; }
    static CatalogViewState loaded() { return {Case::loaded, {}}; }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The failure's text; empty in the other cases.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    bool operator==(const CatalogViewState&) const = default;

private:
    CatalogViewState(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

// One application installation.
class InstallationViewState {
public:
    enum class Case : std::uint8_t { available, unavailable, loading };

    static InstallationViewState available(CodexInstallation installation) {
        return {Case::available, std::move(installation), {}, std::nullopt};
    }
    // `seal`: what the code-signature check found, where that is why.
    static InstallationViewState unavailable(std::string message, std::optional<SealFinding> seal = std::nullopt) {
        return {Case::unavailable, std::nullopt, std::move(message), std::move(seal)};
    }
    static InstallationViewState loading() { return {Case::loading, std::nullopt, {}, std::nullopt}; }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The verified installation of an available state; null otherwise.
    [[nodiscard]] const CodexInstallation* installation() const noexcept {
        return installation_ ? &*installation_ : nullptr;
    }
    // Why the installation is unavailable; empty in the other cases.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    // What the seal check found, when the message is its failure.
    [[nodiscard]] const std::optional<SealFinding>& seal() const noexcept { return seal_; }

    bool operator==(const InstallationViewState&) const = default;

private:
    InstallationViewState(Case kind, std::optional<CodexInstallation> installation, std::string message,
                          std::optional<SealFinding> seal)
        : kind_(kind), installation_(std::move(installation)), message_(std::move(message)), seal_(std::move(seal)) {}
    Case kind_;
    std::optional<CodexInstallation> installation_;
    std::string message_;
    std::optional<SealFinding> seal_;
};

// The new-profile wizard.
class ProfileCreationState {
public:
    enum class Case : std::uint8_t { failed, uncertain, editing, creating };

    // `seal`: what the code-signature check found, where that is why.
    static ProfileCreationState failed(std::string message, std::optional<SealFinding> seal = std::nullopt) {
        return {Case::failed, std::move(message), std::move(seal)};
    }
    // The catalog commit's outcome is not known; the wizard offers recovery.
    static ProfileCreationState uncertain(std::string message) {
        return {Case::uncertain, std::move(message), std::nullopt};
    }
    static ProfileCreationState editing() { return {Case::editing, {}, std::nullopt}; }
    static ProfileCreationState creating() { return {Case::creating, {}, std::nullopt}; }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    // What the seal check found, when a failed state's message is its failure.
    [[nodiscard]] const std::optional<SealFinding>& seal() const noexcept { return seal_; }

    bool operator==(const ProfileCreationState&) const = default;

private:
    ProfileCreationState(Case kind, std::string message, std::optional<SealFinding> seal)
        : kind_(kind), message_(std::move(message)), seal_(std::move(seal)) {}
    Case kind_;
    std::string message_;
    std::optional<SealFinding> seal_;
};

// The Codex compatibility check.
class CompatibilityCheckViewState {
public:
    enum class Case : std::uint8_t { failed, idle, checking, succeeded };

    static CompatibilityCheckViewState failed(std::string message) {
        return {Case::failed, std::move(message)};
    }
    static CompatibilityCheckViewState idle() { return {Case::idle, {}}; }
    static CompatibilityCheckViewState checking() { return {Case::checking, {}}; }
    static CompatibilityCheckViewState succeeded() { return {Case::succeeded, {}}; }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    bool operator==(const CompatibilityCheckViewState&) const = default;

private:
    CompatibilityCheckViewState(Case kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

// The Codex update flow. Three cases carry the marketing and build versions of a build.
class CodexUpdateViewState {
public:
    enum class Case : std::uint8_t { requested, installed, compatibilityRequired, failed, idle, opening };

    static CodexUpdateViewState requested(std::string marketing, std::string build) {
        return {Case::requested, std::move(marketing), std::move(build), {}};
    }
    static CodexUpdateViewState installed(std::string marketing, std::string build) {
        return {Case::installed, std::move(marketing), std::move(build), {}};
    }
    static CodexUpdateViewState compatibilityRequired(std::string marketing, std::string build) {
        return {Case::compatibilityRequired, std::move(marketing), std::move(build), {}};
    }
    // `seal`: what the code-signature check found, where that is why.
    static CodexUpdateViewState failed(std::string message, std::optional<SealFinding> seal = std::nullopt) {
        return {Case::failed, {}, {}, std::move(message), std::move(seal)};
    }
    static CodexUpdateViewState idle() { return {Case::idle, {}, {}, {}}; }
    static CodexUpdateViewState opening() { return {Case::opening, {}, {}, {}}; }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& marketing() const noexcept { return marketing_; }
    [[nodiscard]] const std::string& build() const noexcept { return build_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    // What the seal check found, when a failed state's message is its failure.
    [[nodiscard]] const std::optional<SealFinding>& seal() const noexcept { return seal_; }

    bool operator==(const CodexUpdateViewState&) const = default;

private:
    CodexUpdateViewState(Case kind, std::string marketing, std::string build, std::string message,
                         std::optional<SealFinding> seal = std::nullopt)
        : kind_(kind),
          marketing_(std::move(marketing)),
          build_(std::move(build)),
          message_(std::move(message)),
          seal_(std::move(seal)) {}
    Case kind_;
    std::string marketing_;
    std::string build_;
    std::string message_;
    std::optional<SealFinding> seal_;
};

// Whether a YouTrack token is stored, or which token operation runs.
class YouTrackIntegrationViewState {
public:
    enum class Case : std::uint8_t { unavailable, unknown, notConfigured, configured, saving, deleting };

    // Reading the token store failed.
    static YouTrackIntegrationViewState unavailable(std::string message) {
        return {Case::unavailable, std::move(message)};
    }
    static YouTrackIntegrationViewState unknown() { return {Case::unknown, {}}; }
    static YouTrackIntegrationViewState notConfigured() { return {Case::notConfigured, {}}; }
    static YouTrackIntegrationViewState configured() { return {Case::configured, {}}; }
    static YouTrackIntegrationViewState saving() { return {Case::saving, {}}; }
    static YouTrackIntegrationViewState deleting() { return {Case::deleting, {}}; }

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }

    bool operator==(const YouTrackIntegrationViewState&) const = default;

private:
    YouTrackIntegrationViewState(Case kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

}  // namespace morvanta
