/*
 * Tests the profile form's presentation helpers and two editor states against fixed drafts,
 * fixture connection libraries and small files written into a temporary directory. The
 * launch-argument editor keeps an import error that outranks the form's own argument rule until a
 * later import or an added argument clears it. The proxy connection editor is driven through
 * beginSave/finishSave and beginCopy/finishCopy pairs; a save in flight locks its inputs and
 * refuses a second press. Other cases cover step titles, colour swatches, environment row labels,
 * the form's data path and first broken rules, and the route, scheme and connection pickers.
 */
#include "app/presentation/ProfileFormPresentation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/TempDirectory.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using testing::TempDirectory;

// A fixed identifier keeps the data path expectation deterministic: it is parsed from upper case,
// yet the form test expects it spelled in lower case.
const Uuid kDraftID = *Uuid::parse("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");

// Each test starts from a draft for a new profile under the same fixed identifier.
ProfileDraft freshDraft() {
    return ProfileDraft::forNewProfile(kDraftID);
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    // Binary mode writes the bytes exactly as given, with no newline translation. The unnamed
    // stream is destroyed at the end of the statement, which flushes and closes the file before
    // the editor reads it.
    std::ofstream(path, std::ios::binary) << content;
}

// Indices 0 and 5 lie just outside the steps the wizard has, so both must yield no title.
TEST(ProfileFormPresentationTest, StepTitlesCoverTheFourStepsOnly) {
    EXPECT_EQ(wizardStepTitle(2),
              (StepTitleTexts{"Set up your profile", "Give this profile a recognizable identity."}));
    EXPECT_EQ(wizardStepTitle(3)->title, "Configure isolation & network");
    EXPECT_EQ(wizardStepTitle(0), std::nullopt);
    EXPECT_EQ(wizardStepTitle(5), std::nullopt);
}

// Teal is chosen so that the selected swatch is neither the first one nor the last one.
TEST(ProfileFormPresentationTest, ExactlyTheDraftsColourIsRinged) {
    const auto swatches = colorSwatches(ProfileColorToken::teal);
    ASSERT_EQ(swatches.size(), 8U);
    EXPECT_EQ(swatches.front().token, "violet");
    // The token is lower case ("violet"), while the label passes the capitalised colour name as
    // the template argument.
    EXPECT_EQ(swatches.front().accessibilityLabel, AppLocalizedString("{0} profile color", {"Violet"}));
    EXPECT_EQ(swatches.back().accessibilityLabel, AppLocalizedString("{0} profile color", {"Gray"}));
    // The count catches a case the per-swatch check cannot. If teal were missing, every swatch
    // would be unselected and each check would pass, but the count would be 0.
    int ringed = 0;
    for (const auto& swatch : swatches) {
        ringed += swatch.selected ? 1 : 0;
        EXPECT_EQ(swatch.selected, swatch.token == "teal");
    }
    EXPECT_EQ(ringed, 1);
}

TEST(ProfileFormPresentationTest, RemoveLabelKeepsTheNameAsTyped) {
    // An empty name falls back to a generic label. A non-empty name is passed into the template
    // untrimmed, so its leading space survives.
    EXPECT_EQ(environmentRemoveLabel(""), AppLocalizedString("Remove environment variable"));
    EXPECT_EQ(environmentRemoveLabel(" API_KEY"), AppLocalizedString("Remove {0}", {" API_KEY"}));
}

// The data path joins the base directory, "Profiles" and the lower-cased identifier.
TEST(ProfileFormPresentationTest, FormShowsTheLowerCasePathAndTheFirstBrokenRules) {
    ProfileDraft draft = freshDraft();
    ProfileFormPresentation form = profileForm(draft, "/base");
    EXPECT_EQ(form.dataPath, "/base/Profiles/0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
    EXPECT_EQ(form.environmentError, "");
    EXPECT_EQ(form.argumentsError, "");
    EXPECT_TRUE(form.routeValid);

    // "Add variable" and "Add argument" on a fresh draft: empty rows break the rules at once.
    draft.environmentVariables.push_back({Uuid::random(), "", "", std::nullopt});
    // An empty argument breaks the rule that arguments cannot be empty.
    draft.launchArguments.push_back({Uuid::random(), ""});
    // The draft names no saved connection, so choosing the VLESS route leaves the route invalid.
    draft.networkRoute = ProfileDraft::NetworkRoute::vless;
    form = profileForm(draft, "/base");
    // An empty name cannot match the identifier pattern, because at least one leading character is
    // required.
    EXPECT_EQ(form.environmentError, "Environment variable names must match [A-Za-z_][A-Za-z0-9_]*.");
    EXPECT_EQ(form.argumentsError, "Arguments cannot be empty or contain a null byte.");
    EXPECT_FALSE(form.routeValid);
}

TEST(ProfileFormPresentationTest, RouteAndSchemeOptions) {
    // VLESS is a protocol name, so its label is shown as is (translated false), while the first
    // route's label is translated.
    const auto routes = networkRouteOptions();
    ASSERT_EQ(routes.size(), 3U);
    EXPECT_EQ(routes[2], (RouteOption{"vless", "VLESS", false}));
    EXPECT_TRUE(routes[0].translated);
    const auto schemes = proxySchemeOptions();
    ASSERT_EQ(schemes.size(), 3U);
    EXPECT_EQ(schemes[2], (RouteOption{"socks5", "SOCKS5", false}));
}

TEST(ProfileFormPresentationTest, AddButtonAndLimitFollowTheLibrarySize) {
    struct Case {
        std::size_t count;
        const char* label;
        bool enabled;
        bool caption;
        bool picker;
    };
    // With 0 connections the button adds one directly and no picker is shown. From 1 to 49 it
    // opens a chooser beside the picker. At 50 the button is disabled and the limit caption
    // appears.
    for (const Case& c : {Case{0, "Add VLESS connection", true, false, false},
                          Case{1, "Add connection…", true, false, true},
                          Case{49, "Add connection…", true, false, true},
                          Case{50, "Add connection…", false, true, true}}) {
        SCOPED_TRACE(c.count);
        const VLESSRoutePresentation route =
            vlessRoute(testing::savedConnections(c.count, VLESSConnectionTransport::grpc));
        EXPECT_EQ(route.addLabel, c.label);
        EXPECT_EQ(route.addEnabled, c.enabled);
        EXPECT_EQ(route.showsLimitCaption, c.caption);
        EXPECT_EQ(route.hasConnections, c.picker);
        // The options list always holds one entry more than the library, because a placeholder
        // comes first.
        EXPECT_EQ(route.options.size(), c.count + 1);
    }
}

TEST(ProfileFormPresentationTest, ConnectionOptionsAndADeletedSelection) {
    const auto library = testing::savedConnections(2, VLESSConnectionTransport::grpc);
    const VLESSRoutePresentation route = vlessRoute(library);
    // The placeholder carries an empty value and a translated label.
    EXPECT_EQ(route.options[0], (ConnectionOption{"", "Choose a connection…", true}));
    // A connection's label is its name plus its protocol and transport, and it is left
    // untranslated.
    EXPECT_EQ(route.options[1].label, "Conn 0 — VLESS (gRPC)");
    EXPECT_FALSE(route.options[1].translated);
    // The selection is matched by the upper-case identifier string. library[1] lands at index 2
    // because the placeholder shifts every connection down by one.
    EXPECT_EQ(selectedConnectionIndex(route.options, library[1].id.upperString()), 2U);
    // An empty or unknown identifier, such as a deleted connection, falls back to the placeholder
    // at index 0.
    EXPECT_EQ(selectedConnectionIndex(route.options, ""), 0U);
    EXPECT_EQ(selectedConnectionIndex(route.options, Uuid::random().upperString()), 0U);
}

TEST(ProfileFormPresentationTest, ImportFailureOutranksTheRuleUntilImportOrAdd) {
    TempDirectory directory;
    LaunchArgumentsEditorState editor;
    // With no import error pending, shownError passes the form's rule message through unchanged.
    EXPECT_EQ(editor.shownError("Arguments cannot be empty or contain a null byte."),
              "Arguments cannot be empty or contain a null byte.");

    const auto bad = directory.path() / "bad.json";
    // The .json extension makes the editor parse the file as JSON, and an object is not the
    // expected array.
    writeFile(bad, "{\"not\": \"an array\"}");
    EXPECT_EQ(editor.importFile(bad), std::nullopt);
    // The import error shows even when the form rule has nothing to report.
    EXPECT_EQ(editor.shownError(""), "Expected a JSON array of strings.");
    EXPECT_EQ(editor.shownError("Arguments cannot be empty or contain a null byte."),
              "Expected a JSON array of strings.");
    // Adding an argument by hand dismisses the import error, so the rule message shows again.
    editor.argumentAdded();
    EXPECT_EQ(editor.shownError("Arguments cannot be empty or contain a null byte."),
              "Arguments cannot be empty or contain a null byte.");

    // A file that does not exist yields the read error rather than a parse error.
    EXPECT_EQ(editor.importFile(directory.path() / "missing.txt"), std::nullopt);
    EXPECT_EQ(editor.importError(), "The arguments file could not be read.");
    const auto good = directory.path() / "args.txt";
    // A non-JSON file is read one argument per line. The trailing newline produces no empty
    // argument.
    writeFile(good, "--lang=ru\n");
    EXPECT_EQ(editor.importFile(good), (std::vector<std::string>{"--lang=ru"}));
    // A successful import clears the earlier read error.
    EXPECT_EQ(editor.importError(), std::nullopt);
}

TEST(ProfileFormPresentationTest, JsonOnlyByItsExtensionInAnyCase) {
    TempDirectory directory;
    LaunchArgumentsEditorState editor;
    const std::string array = "[\"--a\", \"--b\"]";
    writeFile(directory.path() / "ARGS.JSON", array);
    writeFile(directory.path() / "args.txt", array);
    EXPECT_EQ(editor.importFile(directory.path() / "ARGS.JSON"), (std::vector<std::string>{"--a", "--b"}));
    // The same JSON text in a .txt file is not parsed. It has no newline, so it becomes one
    // argument equal to the whole text.
    EXPECT_EQ(editor.importFile(directory.path() / "args.txt"), (std::vector<std::string>{array}));
}

TEST(ProfileFormPresentationTest, EditorSaveRules) {
    struct Case {
        bool adding;
        const char* name;
        const char* uri;
        bool enabled;
    };
    // When adding, the editor needs a non-blank name and a non-empty link; a link of spaces counts
    // as present. When editing, an empty link is allowed, but a name of only whitespace (" \n")
    // still blocks saving.
    for (const Case& c : {Case{true, "   ", "vless://x", false}, Case{true, "France", "", false},
                          Case{true, "France", "   ", true}, Case{false, "France", "", true},
                          Case{false, " \n", "", false}}) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.uri);
        // An identifier puts the editor in edit mode, and nullopt puts it in add mode. The third
        // argument stays empty in every case here.
        ProxyConnectionEditorState editor(c.adding ? std::nullopt : std::optional(Uuid::random()), c.name,
                                          std::nullopt);
        editor.uri = c.uri;
        EXPECT_EQ(editor.saveEnabled(), c.enabled);
    }
}

TEST(ProfileFormPresentationTest, EditModeSendsNoLinkWhenEmptyAndSpacesAsALink) {
    ProxyConnectionEditorState editor(Uuid::random(), "France", std::nullopt);
    EXPECT_EQ(editor.title(), "Edit VLESS connection");
    // In edit mode an empty link field sends no link at all, while a link of spaces is sent
    // verbatim.
    EXPECT_EQ(editor.beginSave(), (ProxyConnectionEditorState::SaveRequest{"France", std::nullopt}));
    // A failed finish ends the save, which is why the next beginSave is accepted.
    EXPECT_FALSE(editor.finishSave(false, std::nullopt));
    editor.uri = "  ";
    EXPECT_EQ(editor.beginSave(), (ProxyConnectionEditorState::SaveRequest{"France", std::string("  ")}));
}

TEST(ProfileFormPresentationTest, SavingLocksTheSheetAndFailureShowsAMessage) {
    // An add-mode editor built with an identifier as its third argument shows the draft hint.
    ProxyConnectionEditorState editor(std::nullopt, "France", Uuid::random());
    editor.uri = "vless://x";
    EXPECT_TRUE(editor.showsDraftHint());
    ASSERT_TRUE(editor.beginSave());
    // While a save is in flight, both the inputs and the save button are disabled.
    EXPECT_FALSE(editor.inputsEnabled());
    EXPECT_FALSE(editor.saveEnabled());
    EXPECT_EQ(editor.beginSave(), std::nullopt);  // a second press does nothing
    // A busy library refuses without a message.
    EXPECT_FALSE(editor.finishSave(false, std::nullopt));
    // A failure without a message from the model gets a generic message. The typed link is kept so
    // the user can retry.
    EXPECT_EQ(editor.errorMessage(), "The connection could not be saved.");
    EXPECT_EQ(editor.uri, "vless://x");
    // Starting a new save clears the previous error.
    ASSERT_TRUE(editor.beginSave());
    EXPECT_EQ(editor.errorMessage(), std::nullopt);
    // A message from the model is shown verbatim in place of the generic one.
    EXPECT_FALSE(editor.finishSave(false, std::string("Invalid link.")));
    EXPECT_EQ(editor.errorMessage(), "Invalid link.");
    ASSERT_TRUE(editor.beginSave());
    // A successful save returns true and empties the link field.
    EXPECT_TRUE(editor.finishSave(true, std::nullopt));
    EXPECT_EQ(editor.uri, "");
}

TEST(ProfileFormPresentationTest, CopyShowsCopiedOrTheModelsMessageOnly) {
    ProxyConnectionEditorState editor(Uuid::random(), "France", std::nullopt);
    EXPECT_EQ(editor.copyTitle(), "Copy saved link");
    editor.beginCopy();
    editor.finishCopy(true, std::nullopt);
    // Success shows "Copied" only until the next copy begins.
    EXPECT_EQ(editor.copyTitle(), "Copied");
    editor.beginCopy();
    EXPECT_EQ(editor.copyTitle(), "Copy saved link");
    editor.finishCopy(false, std::nullopt);
    // Unlike a failed save, a failed copy without a message shows no error at all.
    EXPECT_EQ(editor.errorMessage(), std::nullopt);
}

}  // namespace
}  // namespace morvanta
