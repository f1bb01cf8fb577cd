#include "app/ErrorDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {
namespace {

using Application = ProfileDraft::Application;

// What the views show of a model's message: InlineMessage renders the finished text.
std::string shown(const MorvantaCoreError& error, Application application, AppLanguage language) {
    return AppLocalization::render(applicationMessage(error.errorDescription(), application), language);
}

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

TEST(ApplicationMessage, NamesTheProfilesOwnApplicationInEveryLanguage) {
    struct Case {
        MorvantaCoreError error;
        AppLanguage language;
        std::string text;
    };
    using E = MorvantaCoreError;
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
        SCOPED_TRACE(std::string(c.error.code()) + " " + std::string(toRaw(c.language)));
        EXPECT_EQ(shown(c.error, Application::zcode, c.language), c.text);
    }
}

TEST(ApplicationMessage, EveryApplicationReadsItsNameTranslatedAndCodexKeepsTheCoreText) {
    for (const MorvantaCoreError& error : codexNamingErrors()) {
        for (const Application application : kProfileDraftApplicationAllCases) {
            for (const AppLanguage language : kAppLanguageAllCases) {
                SCOPED_TRACE(std::string(error.code()) + " " + productName(application) + " " +
                             std::string(toRaw(language)));
                const std::string text = shown(error, application, language);
                if (application == Application::codex) {
                    EXPECT_EQ(applicationMessage(error.errorDescription(), application), error.errorDescription());
                    EXPECT_EQ(text, AppLocalization::render(error.errorDescription(), language));
                    continue;
                }
                EXPECT_NE(text.find(productName(application)), std::string::npos) << text;
                EXPECT_EQ(text.find("Codex"), std::string::npos) << text;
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
    struct Case {
        std::string detail;
        Application application;
        std::string en;
        std::string ru;
        std::string zh;
    };
    const std::vector<Case> cases = {
        {"SecStaticCodeCheckValidity: -67062", Application::claude, "The Claude installation is not sealed.",
         "Установка Claude не запечатана.", "Claude 安装没有封签。"},
        {"SecCodeCheckValidity: -67062", Application::codex, "The Codex installation is not sealed.",
         "Установка Codex не запечатана.", "Codex 安装没有封签。"},
        {"SecStaticCodeCheckValidity: -67061", Application::zcode,
         "The ZCode installation's seal is damaged or not made with a trusted key.",
         "Печать установки ZCode повреждена или сделана ключом, которому нет доверия.",
         "ZCode 安装的封签已损坏，或不是用受信任的密钥制作的。"},
        {"SecStaticCodeCheckValidity: -67054", Application::chrome,
         "The Google Chrome installation changed after it was sealed.",
         "Установка Google Chrome изменилась после запечатывания.", "Google Chrome 安装在封签后已被更改。"},
        {"SecCodeCheckValidity: -67054", Application::codex, "The Codex installation changed after it was sealed.",
         "Установка Codex изменилась после запечатывания.", "Codex 安装在封签后已被更改。"},
        {"SecStaticCodeCheckValidity: -67050", Application::claude,
         "The Claude installation is sealed for another application or team.",
         "Установка Claude запечатана для другого приложения или команды.", "Claude 安装的封签属于其他应用或团队。"},
        {"SecStaticCodeCreateWithPath: -67068", Application::zcode, "The ZCode installation was not found.",
         "Установка ZCode не найдена.", "未找到 ZCode 安装。"},
        {"SecCodeCopyGuestWithAttributes: -67065", Application::codex, "The Codex process is no longer running.",
         "Процесс Codex больше не работает.", "Codex 进程已不再运行。"},
        {"SecCodeCopySigningInformation: 0", Application::claude, "The Claude installation is sealed without a team.",
         "Установка Claude запечатана без команды.", "Claude 安装的封签未指明团队。"},
        {"unexpected team identifier Q6L2SF6YDW", Application::codex,
         "The Codex installation is sealed by another team: Q6L2SF6YDW.",
         "Установка Codex запечатана другой командой: Q6L2SF6YDW.", "Codex 安装由其他团队封签：Q6L2SF6YDW。"},
        // A detail of no known form keeps the general text.
        {"SecRequirementCreateWithString: -67052", Application::claude,
         "Untrusted Claude code signature: SecRequirementCreateWithString: -67052.",
         "Подпись кода Claude не является доверенной: SecRequirementCreateWithString: -67052.",
         "不受信任的 Claude 代码签名：SecRequirementCreateWithString: -67052。"},
        {"x", Application::codex, "Untrusted Codex code signature: x.", "Подпись кода Codex не является доверенной: x.",
         "不受信任的 Codex 代码签名：x。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail + " " + productName(c.application));
        const MorvantaCoreError error = MorvantaCoreError::untrustedCodeSignature(c.detail);
        EXPECT_EQ(shown(error, c.application, AppLanguage::english), c.en);
        EXPECT_EQ(shown(error, c.application, AppLanguage::russian), c.ru);
        EXPECT_EQ(shown(error, c.application, AppLanguage::chinese), c.zh);
        EXPECT_EQ(error.errorDescription(), "Untrusted Codex code signature: " + c.detail + ".");
    }
}

TEST(ApplicationMessage, OtherMessagesAndCaughtFailuresOfOtherKinds) {
    // Texts that only resemble a core message, and messages that name no application, stay.
    for (const std::string& message : {std::string("Codex bundle not found at"), std::string("Codex bundle"),
                                       MorvantaCoreError::xrayUnavailable().errorDescription(),
                                       MorvantaCoreError::missingBackend("/x").errorDescription(),
                                       std::string("The proxy connection could not be verified.")}) {
        EXPECT_EQ(applicationMessage(message, Application::chrome), message);
    }
    // A caught failure about a profile reads the same as its recorded message.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(MorvantaCoreError::installationChanged()), Application::chrome),
              "The Google Chrome installation changed after the launch plan was created.");
    EXPECT_EQ(errorDescription(std::make_exception_ptr(42), Application::chrome),
              "The operation could not be completed.");
}

}  // namespace
}  // namespace morvanta
