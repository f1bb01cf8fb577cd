/*
 * These tests check how a core failure's English text becomes what the views show about one
 * application's profile. applicationMessage first rewrites the core text for that application,
 * using the seal finding kept beside it where one exists. AppLocalization::render then translates
 * the rewritten text into the chosen language. Each test builds errors through MorvantaCoreError's
 * factories and compares the finished text in English, Russian and Chinese. The tests also check
 * that Codex keeps the core text, that the finding outweighs whatever the message says, and that
 * unrelated messages pass through unchanged.
 */
#include "app/ErrorDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using Application = ProfileDraft::Application;

// What the views show of a model's message, kept with the error's seal finding as the model
// keeps it: InlineMessage renders the finished text.
std::string shown(const MorvantaCoreError& error, Application application, AppLanguage language) {
    // The two steps run in this order: the application's name and the finding are worded first, so
    // render receives a text it can translate. Swapping them would hand applicationMessage a
    // translated text it no longer recognises.
    return AppLocalization::render(applicationMessage(error.errorDescription(), application, error.sealFinding()),
                                   language);
}

// These are the five failures whose core text names Codex and which any application's profile can
// meet. The function-local static is built once, on first use, and every caller gets a reference
// to that same vector.
const std::vector<MorvantaCoreError>& codexNamingErrors() {
    static const std::vector<MorvantaCoreError> errors = {
        MorvantaCoreError::bundleNotFound("/Applications/ZCode.app"),
        MorvantaCoreError::untrustedCodeSignature("x"),
        MorvantaCoreError::installationChanged(),
        MorvantaCoreError::proxyPreflightFailed(),
        MorvantaCoreError::proxyDisconnected(),
    };
    return errors;
}

// ZCode stands in for a non-Codex application, so each expected text has Codex replaced and is
// fully translated.
TEST(ApplicationMessage, NamesTheProfilesOwnApplicationInEveryLanguage) {
    struct Case {
        MorvantaCoreError error;
        AppLanguage language;
        std::string text;
    };
    using E = MorvantaCoreError;
    // Five errors times three languages gives fifteen cases. The path inside bundleNotFound must
    // appear unchanged in each language's wording.
    const std::vector<Case> cases = {
        {E::bundleNotFound("/Applications/ZCode.app"), AppLanguage::english,
         "The ZCode bundle was not found at /Applications/ZCode.app."},
        {E::bundleNotFound("/Applications/ZCode.app"), AppLanguage::russian,
         "ZCode не найден по пути /Applications/ZCode.app."},
        {E::bundleNotFound("/Applications/ZCode.app"), AppLanguage::chinese,
         "在 /Applications/ZCode.app 未找到 ZCode 应用包。"},
        {E::untrustedCodeSignature("x"), AppLanguage::english, "Untrusted ZCode code signature: x."},
        {E::untrustedCodeSignature("x"), AppLanguage::russian, "Подпись кода ZCode не является доверенной: x."},
        {E::untrustedCodeSignature("x"), AppLanguage::chinese, "不受信任的 ZCode 代码签名：x。"},
        {E::installationChanged(), AppLanguage::english,
         "The ZCode installation changed after the launch plan was created."},
        {E::installationChanged(), AppLanguage::russian, "Установка ZCode изменилась после создания плана запуска."},
        {E::installationChanged(), AppLanguage::chinese, "创建启动计划后，ZCode 安装已发生变化。"},
        {E::proxyPreflightFailed(), AppLanguage::english,
         "The proxy connection could not be verified. ZCode was not launched."},
        {E::proxyPreflightFailed(), AppLanguage::russian, "Не удалось проверить прокси-подключение. ZCode не запущен."},
        {E::proxyPreflightFailed(), AppLanguage::chinese, "无法验证代理连接。ZCode 未启动。"},
        {E::proxyDisconnected(), AppLanguage::english, "Proxy disconnected. The managed ZCode profile is being stopped."},
        {E::proxyDisconnected(), AppLanguage::russian, "Прокси отключён. Управляемый профиль ZCode останавливается."},
        {E::proxyDisconnected(), AppLanguage::chinese, "代理已断开。正在停止受管的 ZCode 配置。"},
    };
    for (const Case& c : cases) {
        // The error's code and the language's raw name label any failing case, because all fifteen
        // run in one test.
        SCOPED_TRACE(std::string(c.error.code()) + " " + std::string(toRaw(c.language)));
        EXPECT_EQ(shown(c.error, Application::zcode, c.language), c.text);
    }
}

// This checks every combination of failure, application and language, so adding an application or
// a language is covered without new expected texts.
TEST(ApplicationMessage, EveryApplicationReadsItsNameTranslatedAndCodexKeepsTheCoreText) {
    for (const MorvantaCoreError& error : codexNamingErrors()) {
        for (const Application application : kProfileDraftApplicationAllCases) {
            for (const AppLanguage language : kAppLanguageAllCases) {
                SCOPED_TRACE(std::string(error.code()) + " " + productName(application) + " " +
                             std::string(toRaw(language)));
                const std::string text = shown(error, application, language);
                if (application == Application::codex) {
                    // Codex without a finding must come back byte-for-byte as the core text, since
                    // that text already names Codex.
                    EXPECT_EQ(applicationMessage(error.errorDescription(), application, std::nullopt),
                              error.errorDescription());
                    // What Codex users see is therefore just the core text translated.
                    EXPECT_EQ(text, AppLocalization::render(error.errorDescription(), language));
                    continue;
                }
                // The profile's own product name must appear in the text, and Codex must not.
                EXPECT_NE(text.find(productName(application)), std::string::npos) << text;
                EXPECT_EQ(text.find("Codex"), std::string::npos) << text;
                // Comparing each non-English text with its English one catches a rewritten message
                // that render left untranslated.
                if (language != AppLanguage::english) {
                    EXPECT_NE(text, shown(error, application, AppLanguage::english)) << "left in English";
                }
            }
        }
    }
}

// The seal check's step and status mean nothing to a user: each failure it can report reads
// what failed, about the profile's own application, Codex included. The model's text stays.
TEST(ApplicationMessage, AnUntrustedSignatureSaysWhatFailedInEveryLanguage) {
    using Kind = SealFinding::Kind;
    // detail goes into the core message as it stands, and finding is the optional data passed
    // beside it. The three strings are the expected texts per language.
    struct Case {
        std::string detail;
        std::optional<SealFinding> finding;  // as the check reports it beside the detail
        Application application;
        std::string en;
        std::string ru;
        std::string zh;
    };
    // The detail strings vary their function name and status, but the expected words follow only
    // the finding's kind. The team identifier comes from the finding's own field.
    const std::vector<Case> cases = {
        {"SecStaticCodeCheckValidity: -67062", SealFinding{Kind::notSealed, {}}, Application::claude, "The Claude installation is not sealed.",
         "Установка Claude не запечатана.", "Claude 安装没有封签。"},
        {"SecCodeCheckValidity: -67062", SealFinding{Kind::notSealed, {}}, Application::codex, "The Codex installation is not sealed.",
         "Установка Codex не запечатана.", "Codex 安装没有封签。"},
        {"SecStaticCodeCheckValidity: -67061", SealFinding{Kind::sealDamaged, {}}, Application::zcode,
         "The ZCode installation's seal is damaged or not made with a trusted key.",
         "Печать установки ZCode повреждена или сделана ключом, которому нет доверия.",
         "ZCode 安装的封签已损坏，或不是用受信任的密钥制作的。"},
        {"SecStaticCodeCheckValidity: -67054", SealFinding{Kind::changedAfterSealing, {}}, Application::chrome,
         "The Google Chrome installation changed after it was sealed.",
         "Установка Google Chrome изменилась после запечатывания.", "Google Chrome 安装在封签后已被更改。"},
        {"SecCodeCheckValidity: -67054", SealFinding{Kind::changedAfterSealing, {}}, Application::codex, "The Codex installation changed after it was sealed.",
         "Установка Codex изменилась после запечатывания.", "Codex 安装在封签后已被更改。"},
        {"SecStaticCodeCheckValidity: -67050", SealFinding{Kind::sealedForAnother, {}}, Application::claude,
         "The Claude installation is sealed for another application or team.",
         "Установка Claude запечатана для другого приложения или команды.", "Claude 安装的封签属于其他应用或团队。"},
        {"SecStaticCodeCreateWithPath: -67068", SealFinding{Kind::notFound, {}}, Application::zcode, "The ZCode installation was not found.",
         "Установка ZCode не найдена.", "未找到 ZCode 安装。"},
        {"SecCodeCopyGuestWithAttributes: -67065", SealFinding{Kind::processGone, {}}, Application::codex, "The Codex process is no longer running.",
         "Процесс Codex больше не работает.", "Codex 进程已不再运行。"},
        {"SecCodeCopySigningInformation: 0", SealFinding{Kind::sealedWithoutTeam, {}}, Application::claude, "The Claude installation is sealed without a team.",
         "Установка Claude запечатана без команды.", "Claude 安装的封签未指明团队。"},
        {"unexpected team identifier Q6L2SF6YDW", SealFinding{Kind::sealedByAnotherTeam, "Q6L2SF6YDW"}, Application::codex,
         "The Codex installation is sealed by another team: Q6L2SF6YDW.",
         "Установка Codex запечатана другой командой: Q6L2SF6YDW.", "Codex 安装由其他团队封签：Q6L2SF6YDW。"},
        // A failure the check found nothing a user can be told about keeps the general text.
        {"SecRequirementCreateWithString: -67052", std::nullopt, Application::claude,
         "Untrusted Claude code signature: SecRequirementCreateWithString: -67052.",
         "Подпись кода Claude не является доверенной: SecRequirementCreateWithString: -67052.",
         "不受信任的 Claude 代码签名：SecRequirementCreateWithString: -67052。"},
        {"x", std::nullopt, Application::codex, "Untrusted Codex code signature: x.", "Подпись кода Codex не является доверенной: x.",
         "不受信任的 Codex 代码签名：x。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail + " " + productName(c.application));
        // Cases without a finding use the constructor without one, so the error's sealFinding()
        // presumably stays empty and the general text is expected.
        const MorvantaCoreError error = c.finding ? MorvantaCoreError::untrustedCodeSignature(c.detail, *c.finding)
                                                  : MorvantaCoreError::untrustedCodeSignature(c.detail);
        EXPECT_EQ(shown(error, c.application, AppLanguage::english), c.en);
        EXPECT_EQ(shown(error, c.application, AppLanguage::russian), c.ru);
        EXPECT_EQ(shown(error, c.application, AppLanguage::chinese), c.zh);
        // Whatever the finding, the kept core text stays the same English sentence about Codex;
        // only what is shown changes.
        EXPECT_EQ(error.errorDescription(), "Untrusted Codex code signature: " + c.detail + ".");
    }
}

// What the seal check found is worded from the finding kept beside the message, never read
// back out of the message: a text that was reworded, translated or carries another status
// still reads the finding's words, and a core text without a finding (one read back from
// disk) reads as the general text.
TEST(ApplicationMessage, TheSealFindingIsWordedFromDataNotFromTheMessage) {
    using Kind = SealFinding::Kind;
    // This core text carries one status, while the cases below pair it with findings of other
    // kinds, so the status cannot be what picks the words.
    const std::string english = MorvantaCoreError::untrustedCodeSignature("SecStaticCodeCheckValidity: -67062").what();
    // This is a free-form text that no core message matches.
    const std::string reworded = "Codex refused: its seal check said no (SecStaticCodeCheckValidity: -67062).";
    // The Russian rendering of the core text also shows that a translated message still takes its
    // words from the finding.
    const std::string translated = AppLocalization::render(english, AppLanguage::russian);
    struct Case {
        const char* name;
        std::string message;
        std::optional<SealFinding> finding;
        Application application;
        // The expected text is compared after rendering in English.
        std::string text;  // English, as the views render it
    };
    // Each kind is paired with a message that says something else, so any reading of the message
    // would give a wrong result.
    const std::vector<Case> cases = {
        {"not sealed, reworded", reworded, SealFinding{Kind::notSealed, {}}, Application::claude,
         "The Claude installation is not sealed."},
        {"damaged, translated", translated, SealFinding{Kind::sealDamaged, {}}, Application::codex,
         "The Codex installation's seal is damaged or not made with a trusted key."},
        {"changed, while the text names another status", english, SealFinding{Kind::changedAfterSealing, {}},
         Application::zcode, "The ZCode installation changed after it was sealed."},
        {"sealed for another, reworded", reworded, SealFinding{Kind::sealedForAnother, {}}, Application::chrome,
         "The Google Chrome installation is sealed for another application or team."},
        {"not found, translated", translated, SealFinding{Kind::notFound, {}}, Application::claude,
         "The Claude installation was not found."},
        {"process gone, reworded", reworded, SealFinding{Kind::processGone, {}}, Application::codex,
         "The Codex process is no longer running."},
        {"without a team, translated", translated, SealFinding{Kind::sealedWithoutTeam, {}}, Application::zcode,
         "The ZCode installation is sealed without a team."},
        {"another team, from the finding's team", reworded, SealFinding{Kind::sealedByAnotherTeam, "Q6L2SF6YDW"},
         Application::codex, "The Codex installation is sealed by another team: Q6L2SF6YDW."},
        {"no finding: Codex keeps the core text", english, std::nullopt, Application::codex, english},
        {"no finding: another application reads the general text", english, std::nullopt, Application::claude,
         "Untrusted Claude code signature: SecStaticCodeCheckValidity: -67062."},
    };
    // Every kind a case uses is gathered here, so the loop at the end can require a case for each
    // kind.
    std::vector<Kind> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppLocalization::render(applicationMessage(c.message, c.application, c.finding), AppLanguage::english),
                  c.text);
        if (c.finding) {
            covered.push_back(c.finding->kind);
        }
    }
    // If a kind is added to kSealFindingKindAllCases, this test fails until a case wording it is
    // added above.
    for (const Kind kind : kSealFindingKindAllCases) {
        // A failure names the uncovered kind by its raw string.
        EXPECT_NE(std::find(covered.begin(), covered.end(), kind), covered.end()) << kSealFindingKindTable.toRaw(kind);
    }
    // A caught failure words its own finding.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(MorvantaCoreError::untrustedCodeSignature(
                                   "SecStaticCodeCheckValidity: -67054", SealFinding{Kind::notSealed, {}})),
                               Application::claude),
              "The Claude installation is not sealed.");
}

// This test covers what applicationMessage must leave alone, and what errorDescription gives for a
// thrown value that is not a std::exception.
TEST(ApplicationMessage, OtherMessagesAndCaughtFailuresOfOtherKinds) {
    // Texts that only resemble a core message, and messages that name no application, stay.
    for (const std::string& message : {std::string("Codex bundle not found at"), std::string("Codex bundle"),
                                       MorvantaCoreError::xrayUnavailable().errorDescription(),
                                       MorvantaCoreError::missingBackend("/x").errorDescription(),
                                       std::string("The proxy connection could not be verified.")}) {
        // A prefix of a core text, a shorter fragment, messages naming no application, and part of
        // the proxy sentence must all come back unchanged, even for Chrome.
        EXPECT_EQ(applicationMessage(message, Application::chrome, std::nullopt), message);
    }
    // A caught failure about a profile reads the same as its recorded message.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(MorvantaCoreError::installationChanged()), Application::chrome),
              "The Google Chrome installation changed after the launch plan was created.");
    // A thrown int is not a std::exception, so it takes the fixed sentence instead of any what()
    // text.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(42), Application::chrome),
              "The operation could not be completed.");
}

}  // namespace
}  // namespace morvanta
