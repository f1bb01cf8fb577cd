#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppViewStates.h"
#include "app/ProfileDraft.h"
#include "core/foundation/AppLanguage.h"
#include "core/foundation/CodexInstallation.h"
#include "core/proxy/VLESSConnection.h"

// What the new-profile wizard shows around and inside its steps, and when its buttons act.
// Texts marked "key" are English keys that the receiving component translates; every other
// text is rendered in the language asked for.

namespace morvanta {

class AppModel;

// The model's draft, or the draft a new wizard opens with while there is none (the sheet
// closing), with an identifier of its own: no two drafts share a data location.
[[nodiscard]] ProfileDraft wizardDraft(const std::optional<ProfileDraft>& draft);

// Whether the primary button may act on the draft's step: step 1 needs a verified
// installation, step 2 the name rule, then valid variables and arguments, step 3 a valid
// route.
[[nodiscard]] bool canContinue(const ProfileDraft& draft, bool hasVerifiedInstallation);

enum class WizardConnector : std::uint8_t { none, accent, border };

struct WizardProgressMarker {
    std::int64_t number = 0;
    std::string name;
    bool filled = false;     // accent; else the field colour
    bool checkmark = false;  // a step already passed; else the number
    bool current = false;    // semibold name
    bool upcoming = false;   // secondary name
    WizardConnector connector = WizardConnector::none;  // the line after the marker

    bool operator==(const WizardProgressMarker&) const = default;
};

[[nodiscard]] std::vector<WizardProgressMarker> wizardProgress(std::int64_t current, AppLanguage language);

// A StatusChip's arguments; `text` is a key.
struct WizardChip {
    std::string text;
    std::string icon;
    std::string tone;

    bool operator==(const WizardChip&) const = default;
};

// The compatibility chip of an installation state: loading, unavailable, or the approval
// of an available build.
[[nodiscard]] WizardChip installationChip(const InstallationViewState& state);

struct WizardMessage {
    std::string text;  // the model's finished text; InlineMessage translates it
    std::string tone;

    bool operator==(const WizardMessage&) const = default;
};

struct WizardFramePresentation {
    std::int64_t step = 1;
    std::vector<WizardProgressMarker> progress;
    std::string progressIdentifier;
    // The close button, Cancel and Back.
    bool secondaryEnabled = true;
    bool showsBack = false;
    bool creating = false;
    std::string primaryLabel;
    std::string primaryIdentifier;
    std::string primaryAccessibilityLabel;
    bool primaryEnabled = false;
    std::optional<WizardMessage> message;

    bool operator==(const WizardFramePresentation&) const = default;
};

[[nodiscard]] WizardFramePresentation wizardFrame(const ProfileDraft& draft, const ProfileCreationState& state,
                                                  bool hasVerifiedInstallation, AppLanguage language);

struct ApplicationStepPresentation {
    struct Segment {
        std::string application;  // the raw ProfileDraft::Application
        std::string title;        // never translated

        bool operator==(const Segment&) const = default;
    };
    struct Card {
        std::string path;
        std::string displayName;
        std::string version;  // "Version {0} ({1})", rendered
        WizardChip approval;

        bool operator==(const Card&) const = default;
    };

    std::vector<Segment> segments;
    std::string selected;
    bool loading = false;
    // "Application is unavailable: " and the model's message, both in the interface language.
    std::optional<std::string> unavailableMessage;
    std::optional<Card> card;
    // The check of an unverified Codex build.
    bool offersCompatibilityCheck = false;
    bool checking = false;

    bool operator==(const ApplicationStepPresentation&) const = default;
};

[[nodiscard]] ApplicationStepPresentation applicationStep(const ProfileDraft& draft,
                                                          const InstallationViewState& installation,
                                                          const CompatibilityCheckViewState& check,
                                                          AppLanguage language);

// What the review and the preview read besides the draft.
struct WizardContext {
    std::filesystem::path baseDirectory;
    std::vector<VLESSConnection> proxyConnections;
    InstallationViewState installation = InstallationViewState::loading();
    std::optional<CodexInstallation> verifiedInstallation;
};

struct WizardRow {
    std::string title;  // rendered
    std::string value;  // shown unchanged
    // A file-system path: one line, shortened in the middle where the row is too narrow.
    bool isPath = false;

    bool operator==(const WizardRow&) const = default;
};

struct WizardReviewSection {
    std::string title;  // rendered
    std::vector<WizardRow> rows;

    bool operator==(const WizardReviewSection&) const = default;
};

[[nodiscard]] std::vector<WizardReviewSection> wizardReview(const ProfileDraft& draft, const WizardContext& context,
                                                            AppLanguage language);

struct WizardPreviewPresentation {
    std::string iconPath;  // empty without a verified installation: the fallback tile
    std::string color;     // the raw colour token
    std::string name;      // as typed, or "Untitled" rendered
    std::string applicationName;
    WizardChip compatibility;
    std::vector<WizardRow> fields;  // InspectorField titles are keys

    bool operator==(const WizardPreviewPresentation&) const = default;
};

[[nodiscard]] WizardPreviewPresentation wizardPreview(const ProfileDraft& draft, const WizardContext& context,
                                                      AppLanguage language);

struct NewProfileWizardPresentation {
    WizardFramePresentation frame;
    ApplicationStepPresentation application;
    std::vector<WizardReviewSection> review;
    WizardPreviewPresentation preview;

    bool operator==(const NewProfileWizardPresentation&) const = default;
};

// The wizard over `draft`, which is wizardDraft(model.draft()) read once for every
// language shown, so that they all show one default draft.
[[nodiscard]] NewProfileWizardPresentation newProfileWizard(const AppModel& model, const ProfileDraft& draft,
                                                            AppLanguage language);

}  // namespace morvanta
