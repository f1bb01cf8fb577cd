/*
 * Checks the wizard presentation functions against fixed drafts and installations. The tests cover
 * canContinue per step, the progress markers, the footer for each creation state, the installation
 * chip, the application step, how unavailable or refused applications and seal findings are named,
 * and the review and preview rows. Drafts come from draftAt with one fixed identifier, so data
 * locations compare as literal paths. installation builds a build whose status and bundle
 * identifier each case chooses. Tables of cases are looped with the case attached to each failure,
 * and several rows compare Russian and Chinese output to show which texts get translated.
 */
#include "app/presentation/WizardPresentation.h"

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

// Shorthand for the language most expectations are written in.
constexpr auto en = AppLanguage::english;

// Every draft shares one fixed identifier, so the data location in the review is a known path;
// only the step differs between drafts.
ProfileDraft draftAt(std::int64_t step) {
    ProfileDraft draft = ProfileDraft::forNewProfile(*Uuid::parse("1F0E7A4C-9B2D-4E6F-8A1B-2C3D4E5F6A7B"));
    draft.step = step;
    return draft;
}

// The default identifier is the one installationChip treats as expected. With it, a verified build
// reads Built-in verified; with another identifier, as in the com.google.Chrome case, it reads
// Signature verified.
CodexInstallation installation(CodexCompatibilityStatus status, std::string bundleIdentifier = "com.openai.codex") {
    CodexInstallation result;
    result.bundleURL = "/opt/Codex.app";
    result.displayName = "Codex";
    result.bundleIdentifier = std::move(bundleIdentifier);
    result.marketingVersion = "26.1";
    result.buildVersion = "1234";
    result.compatibilityStatus = status;
    return result;
}

// Builds names of an exact length in characters, to probe the 60-character limit.
std::string repeated(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += piece;
    }
    return result;
}

// Each row calls canContinue without a verified installation, which step 2 ignores, so only the
// name decides the row.
TEST(WizardPresentationTest, StepTwoFollowsTheCatalogNameRuleThenTheRows) {
    struct Case {
        std::string name;
        bool enabled;
    };
    // Sixty characters pass and sixty-one fail. Surrounding spaces and the newline are trimmed
    // before counting, and a name that trims to nothing fails.
    const Case cases[] = {
        {repeated("a", 60), true},
        {"  " + repeated("a", 60) + "\n", true},
        {repeated("a", 61), false},
        {"", false},
        {" \n\t ", false},
        {"  x  ", true},
        // A letter with a combining accent and a skin-toned emoji count once each.
        {repeated("e\u0301", 60), true},
        {repeated("e\u0301", 61), false},
        {repeated("\U0001F44D\U0001F3FD", 60), true},
        // A ZWJ family is one character.
        {repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 60), true},
        // No-break space and the ideographic space are trimmed.
        {"\u00A0\u3000" + repeated("a", 60) + "\u3000", true},
        {"\u00A0\u3000", false},
    };
    for (const Case& c : cases) {
        ProfileDraft draft = draftAt(2);
        draft.name = c.name;
        EXPECT_EQ(canContinue(draft, false), c.enabled) << c.name;
    }

    // With the default name and a verified installation, one bad variable or one bad argument is
    // enough to block step 2.
    ProfileDraft badVariable = draftAt(2);
    badVariable.environmentVariables.push_back({Uuid::random(), "1BAD NAME", "x", std::nullopt});
    EXPECT_FALSE(canContinue(badVariable, true));
    ProfileDraft badArgument = draftAt(2);
    badArgument.launchArguments.push_back({Uuid::random(), "--"});
    EXPECT_FALSE(canContinue(badArgument, true));
}

TEST(WizardPresentationTest, StepsOneAndThreeFollowTheInstallationAndTheRoute) {
    // Step 1 depends only on the installation flag.
    EXPECT_FALSE(canContinue(draftAt(1), false));
    EXPECT_TRUE(canContinue(draftAt(1), true));
    ProfileDraft route = draftAt(3);
    route.networkRoute = ProfileDraft::NetworkRoute::proxy;
    route.proxyHost = "proxy.example";
    // A port containing a letter makes the proxy route invalid, and a verified installation does
    // not change that.
    route.proxyPort = "80a";
    EXPECT_FALSE(canContinue(route, true));
    route.proxyPort = "1080";
    // Once the port is numeric, step 3 passes even without a verified installation.
    EXPECT_TRUE(canContinue(route, false));
    // The review step is never blocked by canContinue.
    EXPECT_TRUE(canContinue(draftAt(4), false));
}

TEST(WizardPresentationTest, ProgressOnStepThree) {
    const auto markers = wizardProgress(3, en);
    ASSERT_EQ(markers.size(), 4u);
    // The flag columns are filled, checkmark, current and upcoming. Only the connectors after
    // passed steps are accent.
    const WizardProgressMarker expected[] = {
        {1, "Application", true, true, false, false, WizardConnector::accent},
        {2, "Profile", true, true, false, false, WizardConnector::accent},
        {3, "Isolation & Network", true, false, true, false, WizardConnector::border},
        {4, "Review", false, false, false, true, WizardConnector::none},
    };
    for (std::size_t i = 0; i < markers.size(); ++i) {
        EXPECT_EQ(markers[i], expected[i]) << i;
    }
    // Step names are rendered in the language asked for.
    EXPECT_EQ(wizardProgress(3, AppLanguage::russian)[0].name, "Приложение");
}

TEST(WizardPresentationTest, FooterByStepAndCreationState) {
    struct Case {
        std::int64_t step;
        ProfileCreationState state;
        bool secondaryEnabled;
        bool showsBack;
        const char* label;
        const char* identifier;
        const char* accessibility;
        bool primaryEnabled;
        std::optional<WizardMessage> message;
    };
    // Step 1 hides Back, and step 4 switches the label and identifier to creation. Creating
    // disables both kinds of button. A failure shows red text and keeps the primary enabled. An
    // uncertain outcome shows yellow text and disables only the primary.
    const Case cases[] = {
        {1, ProfileCreationState::editing(), true, false, "Continue", "wizard.continue", "Continue", true, {}},
        {2, ProfileCreationState::editing(), true, true, "Continue", "wizard.continue", "Continue", true, {}},
        {4, ProfileCreationState::editing(), true, true, "Create profile", "wizard.create", "Create profile", true, {}},
        {4, ProfileCreationState::creating(), false, true, "Creating…", "wizard.create", "Creating profile", false, {}},
        {4, ProfileCreationState::failed("Disk full"), true, true, "Create profile", "wizard.create", "Create profile",
         true, WizardMessage{"Disk full", "red"}},
        {4, ProfileCreationState::uncertain("Close the wizard"), true, true, "Create profile", "wizard.create",
         "Create profile", false, WizardMessage{"Close the wizard", "yellow"}},
    };
    for (const Case& c : cases) {
        // The installation flag is true in every row, so the enabled column reflects only the step
        // and the creation state.
        const WizardFramePresentation frame = wizardFrame(draftAt(c.step), c.state, true, en);
        EXPECT_EQ(frame.secondaryEnabled, c.secondaryEnabled) << c.step << c.label;
        EXPECT_EQ(frame.showsBack, c.showsBack) << c.step << c.label;
        EXPECT_EQ(frame.primaryLabel, c.label);
        EXPECT_EQ(frame.primaryIdentifier, c.identifier);
        EXPECT_EQ(frame.primaryAccessibilityLabel, c.accessibility);
        EXPECT_EQ(frame.primaryEnabled, c.primaryEnabled) << c.step << c.label;
        EXPECT_EQ(frame.message, c.message);
        // The progress identifier embeds the step number, for example wizard.progress.4.
        EXPECT_EQ(frame.progressIdentifier, "wizard.progress." + std::to_string(c.step));
    }
    // Without a verified installation, step 1 stays blocked even in the editing state.
    EXPECT_FALSE(wizardFrame(draftAt(1), ProfileCreationState::editing(), false, en).primaryEnabled);
}

TEST(WizardPresentationTest, InstallationChipByState) {
    struct Case {
        InstallationViewState state;
        WizardChip chip;
    };
    // On a verified build, the Chrome identifier shows that an unexpected identifier changes the
    // label from Built-in verified to Signature verified. An unverified status is yellow even with
    // the expected identifier.
    const Case cases[] = {
        {InstallationViewState::loading(), {"Checking version", "clock", "neutral"}},
        {InstallationViewState::unavailable("gone"), {"Version unavailable", "xmark.circle", "red"}},
        {InstallationViewState::available(installation(CodexCompatibilityStatus::verified, "com.google.Chrome")),
         {"Signature verified", "checkmark.circle", "green"}},
        {InstallationViewState::available(installation(CodexCompatibilityStatus::verified)),
         {"Built-in verified", "checkmark.circle", "green"}},
        {InstallationViewState::available(installation(CodexCompatibilityStatus::locallyVerified)),
         {"Locally verified", "checkmark.circle", "green"}},
        {InstallationViewState::available(installation(CodexCompatibilityStatus::unverifiedVersion)),
         {"Version unverified", "exclamationmark.triangle", "yellow"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installationChip(c.state), c.chip) << c.chip.text;
    }
}

TEST(WizardPresentationTest, ApplicationStepSections) {
    const auto idle = CompatibilityCheckViewState::idle();
    const auto unavailable =
        applicationStep(draftAt(1), InstallationViewState::unavailable("Not installed."), idle, en);
    EXPECT_EQ(unavailable.unavailableMessage, "Application is unavailable: Not installed.");
    // The model's message is a catalog message of its own, translated inside the sentence.
    const auto missing = InstallationViewState::unavailable("Codex bundle not found at /Applications/ChatGPT.app.");
    // In other languages both the prefix and the inner catalog message are translated, each
    // language with its own joining punctuation.
    EXPECT_EQ(applicationStep(draftAt(1), missing, idle, AppLanguage::russian).unavailableMessage,
              "Приложение недоступно. " +
                  AppLocalization::format("Codex bundle not found at {0}.", {"/Applications/ChatGPT.app"},
                                          AppLanguage::russian));
    EXPECT_EQ(applicationStep(draftAt(1), missing, idle, AppLanguage::chinese).unavailableMessage,
              "应用不可用：" + AppLocalization::format("Codex bundle not found at {0}.", {"/Applications/ChatGPT.app"},
                                                  AppLanguage::chinese));
    EXPECT_FALSE(unavailable.card);
    // The default draft selects codex. The segments hold four applications, the fourth being
    // Chrome under its untranslated product name.
    EXPECT_EQ(unavailable.selected, "codex");
    ASSERT_EQ(unavailable.segments.size(), 4u);
    EXPECT_EQ(unavailable.segments[3].title, "Google Chrome");

    EXPECT_TRUE(applicationStep(draftAt(1), InstallationViewState::loading(), idle, en).loading);

    // A locally verified build gets a card with the formatted version and the bundle path, but no
    // offer of a compatibility check.
    const auto verified = applicationStep(
        draftAt(1), InstallationViewState::available(installation(CodexCompatibilityStatus::locallyVerified)), idle, en);
    ASSERT_TRUE(verified.card);
    EXPECT_EQ(verified.card->version, "Version 26.1 (1234)");
    EXPECT_EQ(verified.card->path, "/opt/Codex.app");
    EXPECT_FALSE(verified.offersCompatibilityCheck);

    // An unverified build offers the check, and a checking state marks the check as running.
    const auto unverified =
        applicationStep(draftAt(1), InstallationViewState::available(installation(CodexCompatibilityStatus::unverifiedVersion)),
                        CompatibilityCheckViewState::checking(), en);
    EXPECT_TRUE(unverified.offersCompatibilityCheck);
    EXPECT_TRUE(unverified.checking);
}

// The inspection's message names Codex whichever application was asked for; the step names
// the chosen application, once, in every language.
TEST(WizardPresentationTest, AnUnavailableApplicationIsNamedInEveryLanguage) {
    const auto idle = CompatibilityCheckViewState::idle();
    struct Case {
        ProfileDraft::Application application;
        std::string path;
        AppLanguage language;
        std::string text;
    };
    using Application = ProfileDraft::Application;
    // The core message always names Codex. Each row expects the draft's application instead,
    // worded for English, Russian or Chinese.
    const std::vector<Case> cases = {
        {Application::codex, "/Applications/ChatGPT.app", en,
         "Application is unavailable: Codex bundle not found at /Applications/ChatGPT.app."},
        {Application::codex, "/Applications/ChatGPT.app", AppLanguage::russian,
         "Приложение недоступно. Codex не найден по пути /Applications/ChatGPT.app."},
        {Application::zcode, "/Applications/ZCode.app", en,
         "Application is unavailable: The ZCode bundle was not found at /Applications/ZCode.app."},
        {Application::zcode, "/Applications/ZCode.app", AppLanguage::russian,
         "Приложение недоступно. ZCode не найден по пути /Applications/ZCode.app."},
        {Application::zcode, "/Applications/ZCode.app", AppLanguage::chinese,
         "应用不可用：在 /Applications/ZCode.app 未找到 ZCode 应用包。"},
        {Application::claude, "/Applications/Claude.app", AppLanguage::chinese,
         "应用不可用：在 /Applications/Claude.app 未找到 Claude 应用包。"},
        {Application::chrome, "/Applications/Google Chrome.app", en,
         "Application is unavailable: The Google Chrome bundle was not found at /Applications/Google Chrome.app."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProfileDraft draft = draftAt(1);
        draft.application = c.application;
        // The message comes from the core error itself rather than a literal, so each row follows
        // the catalog's wording.
        const auto missing =
            InstallationViewState::unavailable(MorvantaCoreError::bundleNotFound(c.path).errorDescription());
        EXPECT_EQ(applicationStep(draft, missing, idle, c.language).unavailableMessage, c.text);
    }

    // A creation refused because the installation changed names the draft's application too.
    ProfileDraft chrome = draftAt(4);
    chrome.application = Application::chrome;
    const auto changed = ProfileCreationState::failed(MorvantaCoreError::installationChanged().errorDescription());
    EXPECT_EQ(wizardFrame(chrome, changed, true, en).message,
              (WizardMessage{"The Google Chrome installation changed after the launch plan was created.", "red"}));
    EXPECT_EQ(wizardFrame(draftAt(4), changed, true, en).message,
              (WizardMessage{"The Codex installation changed after the launch plan was created.", "red"}));
}

// What the seal check found reaches the application step and a failed creation from the
// states' findings, whatever their messages say: the words are the finding's, about the
// draft's application, in the interface language.
TEST(WizardPresentationTest, ASealFailureReadsWhatTheCheckFound) {
    using Application = ProfileDraft::Application;
    using Kind = SealFinding::Kind;
    const auto idle = CompatibilityCheckViewState::idle();
    // A message that names another status than the finding: only the finding counts.
    const std::string message =
        MorvantaCoreError::untrustedCodeSignature("SecStaticCodeCheckValidity: -67061").errorDescription();
    struct Case {
        Application application;
        SealFinding finding;
        AppLanguage language;
        std::string step;      // the application step's line
        std::string creation;  // a failed creation's message, in English as the frame keeps it
    };
    // The creation column stays English in every language because the frame leaves translation to
    // the message view, while the step line is translated.
    const std::vector<Case> cases = {
        {Application::claude, {Kind::notSealed, {}}, en, "Application is unavailable: The Claude installation is not sealed.",
         "The Claude installation is not sealed."},
        {Application::claude, {Kind::notSealed, {}}, AppLanguage::russian,
         "Приложение недоступно. Установка Claude не запечатана.", "The Claude installation is not sealed."},
        {Application::zcode, {Kind::changedAfterSealing, {}}, AppLanguage::chinese,
         "应用不可用：ZCode 安装在封签后已被更改。", "The ZCode installation changed after it was sealed."},
        {Application::codex, {Kind::sealedByAnotherTeam, "Q6L2SF6YDW"}, en,
         "Application is unavailable: The Codex installation is sealed by another team: Q6L2SF6YDW.",
         "The Codex installation is sealed by another team: Q6L2SF6YDW."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ProfileDraft draft = draftAt(1);
        draft.application = c.application;
        EXPECT_EQ(applicationStep(draft, InstallationViewState::unavailable(message, c.finding), idle, c.language)
                      .unavailableMessage,
                  c.step);
        // The same draft is moved to the review step to check the failed-creation message.
        draft.step = 4;
        EXPECT_EQ(wizardFrame(draft, ProfileCreationState::failed(message, c.finding), true, c.language).message,
                  (WizardMessage{c.creation, "red"}));
    }
}

TEST(WizardPresentationTest, ReviewAndPreviewOfADraft) {
    ProfileDraft draft = draftAt(4);
    // A name of only spaces shows that the review trims the name and the preview does not.
    draft.name = "   ";
    // No verified installation and a loading state, so the application section starts with the
    // data location.
    WizardContext context{"/base", {}, InstallationViewState::loading(), std::nullopt};

    const auto review = wizardReview(draft, context, en);
    ASSERT_EQ(review.size(), 3u);
    EXPECT_EQ(review[0].rows[0], (WizardRow{"Name", ""}));
    EXPECT_EQ(review[0].rows[1], (WizardRow{"Color", "Violet"}));
    // Without a verified installation: no Application and Version rows.
    // The path is marked as one, to be shortened rather than wrapped.
    EXPECT_EQ(review[1].rows[0], (WizardRow{"Data location", "/base/Profiles/1f0e7a4c-9b2d-4e6f-8a1b-2c3d4e5f6a7b", true}));
    // Index 2, because Existing app data sits between the location and the counts.
    EXPECT_EQ(review[1].rows[2], (WizardRow{"Environment variables", "0"}));

    const auto preview = wizardPreview(draft, context, en);
    EXPECT_EQ(preview.name, "   ");
    EXPECT_EQ(preview.iconPath, "");
    EXPECT_EQ(preview.fields[0].value, review[1].rows[0].value);
    // The preview spells the count with its plural word, while the review shows the bare number.
    EXPECT_EQ(preview.fields[2].value, "0 variables");

    draft.name = "";
    EXPECT_EQ(wizardPreview(draft, context, en).name, "Untitled");

    // Adding a verified installation puts Application and Version first in the section and gives
    // the preview the bundle path as its icon.
    context.verifiedInstallation = installation(CodexCompatibilityStatus::verified);
    context.installation = InstallationViewState::available(*context.verifiedInstallation);
    const auto verified = wizardReview(draft, context, en);
    EXPECT_EQ(verified[1].rows[0], (WizardRow{"Application", "Codex"}));
    EXPECT_EQ(verified[1].rows[1], (WizardRow{"Version", "26.1 (1234)"}));
    EXPECT_EQ(wizardPreview(draft, context, en).iconPath, "/opt/Codex.app");
}

TEST(WizardPresentationTest, WithoutADraftANewProfilesDefaultsRender) {
    // With no draft, a new profile's defaults are used: step 1, Codex and the name Work.
    const ProfileDraft first = wizardDraft(std::nullopt);
    EXPECT_EQ(first.step, 1);
    EXPECT_EQ(first.application, ProfileDraft::Application::codex);
    EXPECT_EQ(first.name, "Work");
    // Each default draft is a new profile of its own, never the nil identifier.
    const ProfileDraft second = wizardDraft(std::nullopt);
    // Two calls give different identifiers, and neither equals a default-constructed Uuid.
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.id, Uuid{});

    // An existing draft is returned as it is.
    const ProfileDraft open = draftAt(3);
    EXPECT_EQ(wizardDraft(open), open);
}

}  // namespace
}  // namespace morvanta
