// Every text the model and the core can put in front of a user must read in the user's
// language, so the catalog must render it in Russian and Chinese. Two walks make sure:
//
// - A scan of each library's sources: every literal that reads like a sentence must be a
//   catalog key, part of a text its library publishes (below), or listed with the reason
//   no user reads it translated. A new plain text is therefore checked without being
//   listed anywhere.
// - One entry per library lists what the scan cannot see whole: its tables, walked through
//   the code that owns them (enumeration names, the error table, the lifecycle table), and
//   texts built at run time, with sample values, so that the catalog's template has to
//   match the text as the code builds it. Each must render in both languages.
//
// A new library gets an entry in publishedLibraries().

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppUpdateControlling.h"
#include "app/AppViewStates.h"
#include "app/Cancellation.h"
#include "app/ErrorDescription.h"
#include "app/ProfileLifecyclePresentation.h"
#include "app/ProxyIncident.h"
#include "core/foundation/AppLocalization.h"
#include "core/foundation/AppTranslationCatalog.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/AppProfile.h"
#include "core/usage/MenuBarUsagePresentation.h"
#include "core/usage/UsageResetNotice.h"
#include "testing/SourceLiterals.h"

namespace morvanta {
namespace {

// Why a literal that reads like a text is not translated on its own.
constexpr std::string_view kDetail =
    "a detail inside a translated message; details stay in English";
constexpr std::string_view kNotShown = "no user reads it (a programming error or a protocol text)";
constexpr std::string_view kNoTemplate =
    "shown with a run-time value, and the catalog's fixed set of templates has no key for it";
constexpr std::string_view kOtherProgram = "answered to another program, in English";
constexpr std::string_view kName = "a technical name, the same in every language";
constexpr std::string_view kPath = "a file path";
constexpr std::string_view kLog = "a line of the log (standard error), for whoever made the build";

// What one library can publish.
struct PublishedLibrary {
    // The library's folder under the source tree.
    std::string folder{};
    // Finished English texts, run-time values filled in with samples.
    std::vector<std::string> texts{};
    // Texts that the views render with a key set (templates that begin with a placeholder
    // are tried only then), and those keys.
    std::vector<std::pair<std::string, AppLocalization::KeySet>> keyedTexts{};
    // Literals of the folder that read like texts but are not published as such, and why.
    std::map<std::string, std::string_view> untranslated{};
    // Files of the folder that hold no text a user reads, and why.
    std::map<std::string, std::string_view> quietFiles{};
};

// The raw values of an enumeration's cases.
template <typename Enum, std::size_t N>
std::vector<std::string> rawValues(const std::array<Enum, N>& cases) {
    std::vector<std::string> values;
    for (const Enum value : cases) {
        values.emplace_back(toRaw(value));
    }
    return values;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& texts) {
    to.insert(to.end(), texts.begin(), texts.end());
}

const Uuid& sampleProfileID() {
    static const Uuid id = *Uuid::parse("6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8");
    return id;
}

// The message of every case of the core's error table with a sample payload. The cases
// whose whole message is their payload are published by the libraries that throw them.
std::vector<std::string> coreErrorMessages() {
    std::vector<std::string> messages;
    const Uuid& profile = sampleProfileID();
#define MORVANTA_SAMPLE_Text(name) MorvantaCoreError::name("/tmp/example")
#define MORVANTA_SAMPLE_Profile(name) MorvantaCoreError::name(profile)
#define MORVANTA_SAMPLE_Status(name) MorvantaCoreError::name(-25300)
#define MORVANTA_SAMPLE_Version(name) MorvantaCoreError::name("26.1", "2601")
#define MORVANTA_SAMPLE_Keychain(name) MorvantaCoreError::name("read", -25300)
#define MORVANTA_SAMPLE_None(name) MorvantaCoreError::name()
#define MORVANTA_SAMPLE(name, kind, message)                                               \
    if (std::string_view(message) != "{0}") {                                             \
        messages.push_back(MORVANTA_SAMPLE_##kind(name).errorDescription());             \
    }
    MORVANTA_CORE_ERROR_CASES(MORVANTA_SAMPLE)
#undef MORVANTA_SAMPLE
#undef MORVANTA_SAMPLE_Text
#undef MORVANTA_SAMPLE_Profile
#undef MORVANTA_SAMPLE_Status
#undef MORVANTA_SAMPLE_Version
#undef MORVANTA_SAMPLE_Keychain
#undef MORVANTA_SAMPLE_None
    return messages;
}

// The status, button and help texts of the lifecycle table, one state of each row.
std::vector<std::string> lifecycleTexts() {
    using State = ProfileLifecycleViewState;
    ProfileRunMetadata run;
    run.profileID = sampleProfileID();
    ProfileRunMetadata unreachable = run;
    unreachable.vlessHealth = VLESSRuntimeHealth::unavailable(std::chrono::system_clock::time_point{});
    const auto failure = [](std::optional<ProfileLifecycleRetry> retry) {
        return State::failed({.message = "x", .retry = retry, .run = std::nullopt});
    };
    const std::vector<State> states = {
        State::running(run), State::running(unreachable),
        State::restoredRunning(run, RestoredProxyStatus::available),
        State::descendantsRunning(run), State::stopping(run), State::awaitingConfirmation(run),
        State::confirming(run), State::recoveryRequired("x"), State::statusUnavailable("x"),
        failure(ProfileLifecycleRetry::launch), failure(ProfileLifecycleRetry::stop),
        failure(ProfileLifecycleRetry::confirm), failure(std::nullopt), State::checking(),
        State::stopped(), State::launching(), State::recovering(),
    };
    std::set<State::Case> kinds;
    std::vector<std::string> texts;
    for (const State& state : states) {
        kinds.insert(state.kind());
        const ProfileLifecyclePresentation presentation = lifecyclePresentation(state);
        texts.push_back(AppLocalization::text(presentation.text, AppLanguage::english));
        if (presentation.actionTitle) {
            texts.push_back(AppLocalization::text(*presentation.actionTitle, AppLanguage::english));
        }
        texts.push_back(AppLocalization::text(lifecycleHelpText(state), AppLanguage::english));
    }
    EXPECT_EQ(kinds.size(), State::caseCount) << "a lifecycle state is missing from the walk";
    return texts;
}

std::vector<std::string> proxyIncidentTexts() {
    std::vector<std::string> texts;
    for (const ProxyIncident::Context context : kProxyIncidentContextTable.allCases()) {
        ProxyIncident incident;
        incident.context = context;
        incident.profileName = "Work";
        incident.proxyName = "Office";
        texts.push_back(incident.title());
        texts.push_back(incident.message());
        // A connection the library no longer held is worded by the catalog, not named.
        incident.connectionMissing = true;
        texts.push_back(AppLocalization::text(incident.titleText(), AppLanguage::english));
    }
    return texts;
}

// The core's messages that name Codex, as a profile of every other application reads them,
// and an untrusted signature as every application's profile reads it.
std::vector<std::string> applicationMessages() {
    std::vector<std::string> texts;
    for (const MorvantaCoreError& error :
         {MorvantaCoreError::bundleNotFound("/tmp/example"), MorvantaCoreError::untrustedCodeSignature("x"),
          MorvantaCoreError::installationChanged(), MorvantaCoreError::proxyPreflightFailed(),
          MorvantaCoreError::proxyDisconnected()}) {
        for (const ProfileDraft::Application application : kProfileDraftApplicationAllCases) {
            if (application != ProfileDraft::Application::codex) {
                texts.push_back(applicationMessage(error.errorDescription(), application, std::nullopt));
            }
        }
    }
    // What the seal check found, about every application.
    const std::string message = MorvantaCoreError::untrustedCodeSignature("x").errorDescription();
    for (const SealFinding::Kind kind : kSealFindingKindAllCases) {
        for (const ProfileDraft::Application application : kProfileDraftApplicationAllCases) {
            texts.push_back(applicationMessage(message, application, SealFinding{kind, "ABC"}));
        }
    }
    return texts;
}

PublishedLibrary foundationTexts() {
    PublishedLibrary library{.folder = "core/foundation"};
    append(library.texts, coreErrorMessages());
    append(library.texts, {"Morvanta could not establish single-instance ownership: flock failed: x"});
    library.untranslated = {
        {"Could not save preferences: ", kNoTemplate},
        {"Attempted to decode UUID from invalid UUID string.", kDetail},
        {"Expected date string to be ISO8601-formatted.", kDetail},
        {"Date value out of range.", kDetail},
        {"Invalid number of keys found, expected one.", kDetail},
        {"Cannot initialize ", kDetail},
        {"Expected ", kDetail},
        {"No value for key \"", kDetail},
        {"ACL inspection", kDetail},
    };
    library.quietFiles = {
        {"UnicodeText.cpp", kDetail},
    };
    return library;
}

PublishedLibrary profilesTexts() {
    PublishedLibrary library{.folder = "core/profiles"};
    // The views name a colour by its raw value with a capital first letter.
    for (std::string name : rawValues(kProfileColorTokenAllCases)) {
        name.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(name.front())));
        library.texts.push_back(name);
    }
    append(library.texts, {
        "Present: SingletonLock, SingletonSocket",
        "Environment variable API_KEY is duplicated.",
        "Environment variable API_KEY is duplicated in the imported file.",
        "Line 3 must use KEY=VALUE format.",
        "The profile configuration is unavailable: unsupported adapter or bundle identity.",
    });
    library.keyedTexts = {
        {"HOME is managed by Morvanta and cannot be overridden.",
         {"{0} is managed by Morvanta and cannot be overridden."}},
    };
    return library;
}

PublishedLibrary proxyTexts() {
    PublishedLibrary library{.folder = "core/proxy"};
    library.untranslated = {
        {"VLESS (TCP + REALITY)", kName},
        {"VLESS (gRPC)", kName},
    };
    return library;
}

PublishedLibrary supervisionTexts() {
    PublishedLibrary library{.folder = "core/supervision"};
    append(library.texts, {
        "Application exited with code 3",
        "Application stopped by signal 9",
    });
    library.untranslated = {
        {"Invalid file URL.", kDetail},
        {"Number does not fit in Int32.", kDetail},
        {"Date value out of range.", kDetail},
        {"SIGTERM failed: ", kDetail},
    };
    return library;
}

PublishedLibrary sidecarTexts() {
    return {.folder = "core/sidecar"};
}

PublishedLibrary adaptersTexts() {
    PublishedLibrary library{.folder = "core/adapters"};
    library.untranslated = {
        {"Managed environment contains an invalid value for ", kNoTemplate},
        {"Codex did not create isolated profile evidence before the timeout", kDetail},
        {"Contents/MacOS/Google Chrome", kPath},
        {"Library/Application Support/Claude/claude-code", kPath},
        {"This URL is not an OAuth authorization URL.", kOtherProgram},
        {"No Claude profile is available for OAuth routing.", kOtherProgram},
        {"No Chrome profile with the same name and VLESS route was found.", kOtherProgram},
        {"More than one Chrome profile matches this Claude profile. Rename the profiles or "
         "remove the duplicate.",
         kOtherProgram},
        {"The paired Chrome profile is stopped. Start it in Morvanta, then retry the "
         "authorization link.",
         kOtherProgram},
    };
    library.quietFiles = {
        {"MachOArchitectureInspector.cpp", kDetail},
        {"SealCryptography.cpp", kDetail},
        {"FakeCodeSignatureValidator.h", kNotShown},
        {"SecurityCodeSignatureValidator.cpp", kDetail},
        {"SecurityCodeSignatureValidator.h", kDetail},
    };
    return library;
}

PublishedLibrary usageTexts() {
    PublishedLibrary library{.folder = "core/usage"};
    for (const MenuBarProfileNameMode mode : kMenuBarProfileNameModeAllCases) {
        library.texts.emplace_back(title(mode));
    }
    const UsageResetNotice notice("Work", {{.durationMinutes = 300, .remainingPercent = 97}});
    library.texts.push_back(notice.message);
    library.untranslated = {
        // Pieces of the English message above; the notification shows localizedMessage.
        {"Usage window: ", kDetail},
    };
    library.quietFiles = {
        {"YouTrackGatewayRequest.cpp", kNotShown},
        {"YouTrackGatewayRelay.cpp", kNotShown},
        {"KeychainSelfTestCommand.cpp", kNotShown},
    };
    return library;
}

PublishedLibrary appTexts() {
    PublishedLibrary library{.folder = "app"};
    append(library.texts, rawValues(kAppSectionAllCases));
    append(library.texts, lifecycleTexts());
    append(library.texts, proxyIncidentTexts());
    append(library.texts, applicationMessages());
    append(library.texts, {
        CancellationError().what(),
        errorDescription(std::make_exception_ptr(42)),
        "Available",
        "Unavailable",
        "Profiles refresh failed: disk full",
        "Lifecycle service returned an unexpected running state.",
        "Profile creation completed, but catalog refresh failed: disk full",
        "Creation outcome is uncertain and the catalog could not be reloaded: disk full",
        "Proxy connection verified. External IP: 203.0.113.7",
        kUnknownAppVersion,
        // The file-manager actions' failures.
        "The item does not exist: /tmp/Work",
        "The item cannot be shown in the file manager: Work",
        "No file manager on the session bus can show /tmp/Work",
        "No file manager could show /tmp/Work.",
    });
    library.untranslated = {
        {"AppModel needs ", kNotShown},
        {"Google Chrome", kName},
        {"Morvanta: the update feed is ignored: ", kLog},
        {"Morvanta: a change the ", kLog},
        {" could not finish or undo is kept for the next start: ", kLog},
        {"ManagedProfileLifecycleService needs every required member", kNotShown},
        {"VLESS profiles are unavailable in this store", kDetail},
        {"The number does not fit an unsigned 64-bit integer.", kDetail},
        {"The number does not fit an integer.", kDetail},
        {"Encountered Data is not valid Base64.", kDetail},
    };
    return library;
}

PublishedLibrary presentationTexts() {
    PublishedLibrary library{.folder = "app/presentation"};
    // The Compatibility page's update notices.
    append(library.texts, {
        "Codex 27.0 (2700) opened. In the ChatGPT menu choose Check for Updates…, finish the official update, "
        "then recheck here.",
        "Codex 27.0 (2700) is installed and launch-approved.",
        "Codex 27.0 (2700) is installed and requires the compatibility check below.",
        "Update check failed: offline",
    });
    // The wizard's route line, rendered with the route keys only.
    const AppLocalization::KeySet routeKeys{"System route", "{0} proxy · {1}", "Proxy configuration incomplete"};
    for (const char* route : {"System route", "HTTP proxy · proxy.example:1080", "Proxy configuration incomplete"}) {
        library.keyedTexts.emplace_back(route, routeKeys);
    }
    append(library.texts, {"Application is unavailable: Not installed.", "Version 26.1 (1234)"});
    // A VLESS route without its connection: the state's words in the route and the chip.
    append(library.texts, {"VLESS · Choose a connection", "VLESS · Missing connection", "Missing connection",
                           "Connecting · Missing connection", "Missing connection · working",
                           "Missing connection · unavailable", "Missing connection · checking"});
    // The installation help of a profile of another application than Codex.
    append(library.texts, {"Morvanta cannot access or verify this ZCode installation.",
                           "Morvanta is checking this ZCode installation and version."});
    // The Activity page's kinds of event, by their qualified keys.
    append(library.texts, {"event kind|Launch", "event kind|Stop", "event kind|Recovery", "event kind|Proxy",
                           "event kind|Error"});
    return library;
}

std::vector<PublishedLibrary> publishedLibraries() {
    return {foundationTexts(), profilesTexts(), proxyTexts(), supervisionTexts(), sidecarTexts(),
            adaptersTexts(),   usageTexts(),    appTexts(),   presentationTexts()};
}

// Whether the catalog shows the text in the language: its own entry, or a template that
// matches it (which always reads differently in Russian and Chinese).
bool rendered(const std::string& text, AppLanguage language,
              const AppLocalization::KeySet* keys = nullptr) {
    if (AppTranslationCatalog::table(language)->contains(text)) {
        return true;
    }
    const std::string shown = keys == nullptr ? AppLocalization::render(text, language)
                                              : AppLocalization::render(text, language, *keys);
    return shown != text;
}

TEST(PublishedTexts, TheCatalogRendersEachInEveryLanguage) {
    for (const PublishedLibrary& library : publishedLibraries()) {
        // English is what the sources say.
        for (const AppLanguage language : {AppLanguage::russian, AppLanguage::chinese}) {
            for (const std::string& text : library.texts) {
                EXPECT_TRUE(rendered(text, language))
                    << library.folder << ", " << toRaw(language) << ": \"" << text << "\"";
            }
            for (const auto& [text, keys] : library.keyedTexts) {
                EXPECT_TRUE(rendered(text, language, &keys))
                    << library.folder << ", " << toRaw(language) << ": \"" << text << "\"";
            }
        }
    }
}

// Reads like a text a person reads: a capital letter, a space and a small letter.
bool readsLikeText(const std::string& literal) {
    return !literal.empty() && std::isupper(static_cast<unsigned char>(literal.front())) != 0 &&
           literal.find(' ') != std::string::npos &&
           std::any_of(literal.begin(), literal.end(),
                       [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; });
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool partOfPublishedText(const PublishedLibrary& library, const std::string& literal) {
    const auto holds = [&literal](const std::string& text) {
        return text.find(literal) != std::string::npos;
    };
    return std::any_of(library.texts.begin(), library.texts.end(), holds) ||
           std::any_of(library.keyedTexts.begin(), library.keyedTexts.end(),
                       [&holds](const auto& keyed) { return holds(keyed.first); });
}

TEST(PublishedTexts, EveryLiteralThatReadsLikeTextIsAccountedFor) {
    const std::filesystem::path root(MORVANTA_SOURCE_DIR);
    const TranslationTable& english = *AppTranslationCatalog::table(AppLanguage::english);
    for (const PublishedLibrary& library : publishedLibraries()) {
        std::set<std::string> literalsSeen;
        std::set<std::string> quietFilesSeen;
        for (const std::filesystem::path& file : testing::librarySourceFiles(root / library.folder)) {
            const std::string name = file.filename().string();
            if (library.quietFiles.contains(name)) {
                quietFilesSeen.insert(name);
                continue;
            }
            for (const testing::SourceLiteral& literal : testing::sourceLiterals(fileText(file))) {
                literalsSeen.insert(literal.text);
                if (readsLikeText(literal.text) && !english.contains(literal.text) &&
                    !library.untranslated.contains(literal.text) &&
                    !partOfPublishedText(library, literal.text)) {
                    ADD_FAILURE() << library.folder << "/" << name << ":" << literal.line << ": \""
                                  << literal.text
                                  << "\" is neither a catalog key, nor part of a published text "
                                     "of its library, nor listed as untranslated";
                }
            }
        }
        // The lists never hold what the sources no longer say.
        for (const auto& [literal, reason] : library.untranslated) {
            EXPECT_TRUE(literalsSeen.contains(literal))
                << library.folder << ": \"" << literal << "\" is listed but no longer in the sources";
        }
        for (const auto& [name, reason] : library.quietFiles) {
            EXPECT_TRUE(quietFilesSeen.contains(name))
                << library.folder << ": " << name << " is listed but no longer exists";
        }
    }
}

}  // namespace
}  // namespace morvanta
