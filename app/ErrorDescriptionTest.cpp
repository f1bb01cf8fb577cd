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
        MorvantaCoreError::untrustedCodeSignature("unexpected team identifier ABC"),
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
         "Пакет ZCode не найден по пути /Applications/ZCode.app."},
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
