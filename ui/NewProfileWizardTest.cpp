#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/app/AppModelAccess.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;

CodexInstallation approved(std::string name, std::string bundleIdentifier) {
    CodexInstallation installation;
    installation.bundleURL = "/opt/" + name;
    installation.displayName = std::move(name);
    installation.bundleIdentifier = std::move(bundleIdentifier);
    installation.marketingVersion = "1.0";
    installation.buildVersion = "7";
    return installation;
}

// The wizard sheet's content over the real model.
class NewProfileWizardTest : public ::morvanta::testing::ModelWindowTest {
protected:
    NewProfileWizardTest() {
        AppModelAccess::publish(model().installationState,
                                InstallationViewState::available(approved("Codex", "com.openai.codex")));
        model().beginProfileCreation(Uuid::random());
        window().load(QStringLiteral("NewProfileWizard { width: 960; height: 680 }"));
        settle();
    }

    QQuickItem* item(const char* name) { return window().find(QString::fromLatin1(name)); }
    bool shown(const char* name) {
        QQuickItem* found = item(name);
        return found != nullptr && found->isVisible();
    }
    bool enabled(const char* name) {
        QQuickItem* found = item(name);
        EXPECT_NE(found, nullptr) << name;
        return found != nullptr && found->isEnabled();
    }
    QQuickItem* text(const QString& shown) {
        const auto found = window().items([&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("text").toString() == shown;
        });
        EXPECT_FALSE(found.empty()) << shown.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    // A text field of the isolation step, which carries no identifier, by its placeholder.
    QQuickItem* field(const QString& placeholder) {
        const auto found = window().items([&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("placeholderText").toString() == placeholder;
        });
        EXPECT_EQ(found.size(), 1U) << placeholder.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    // Replaces a text field's content as a user does: select all, then type.
    void setText(QQuickItem* textField, const QString& typed) {
        ASSERT_NE(textField, nullptr);
        window().click(textField);
        QTest::keyClick(&window().window(), Qt::Key_A, Qt::ControlModifier);
        window().typeText(typed);
        settle();
    }
    void pressReturn() {
        QTest::keyClick(&window().window(), Qt::Key_Return);
        settle();
    }
    QString previewName() { return item("wizard.preview.name")->property("text").toString(); }
    QString previewField(int index) {
        return item(("wizard.preview.field." + std::to_string(index)).c_str())->property("value").toString();
    }
    void goToStep(std::int64_t step) {
        model().updateDraft([step](ProfileDraft& draft) { draft.step = step; });
        settle();
    }
};

TEST_F(NewProfileWizardTest, FooterFollowsTheStep) {
    EXPECT_FALSE(shown("wizard.back"));
    EXPECT_TRUE(enabled("wizard.continue"));
    EXPECT_EQ(item("wizard.create"), nullptr);
    window().click(item("wizard.continue"));
    settle();
    EXPECT_EQ(model().draft()->step, 2);
    EXPECT_TRUE(shown("wizard.back"));
    goToStep(4);
    EXPECT_EQ(item("wizard.continue"), nullptr);
    EXPECT_TRUE(enabled("wizard.create"));
}

TEST_F(NewProfileWizardTest, CreatingDisablesEveryButtonAndUncertainOnlyTheCreateButton) {
    goToStep(4);
    AppModelAccess::publish(model().creationState, ProfileCreationState::creating());
    settle();
    for (const char* name : {"wizard.close", "wizard.cancel", "wizard.back", "wizard.create"}) {
        EXPECT_FALSE(enabled(name)) << name;
    }

    AppModelAccess::publish(model().creationState, ProfileCreationState::uncertain("Close the wizard."));
    settle();
    EXPECT_TRUE(shown("wizard.message"));
    EXPECT_FALSE(enabled("wizard.create"));
    window().click(item("wizard.cancel"));
    settle();
    EXPECT_EQ(model().draft(), std::nullopt);
}

TEST_F(NewProfileWizardTest, BackAfterAFailureClearsTheMessageAndStepsBack) {
    goToStep(4);
    AppModelAccess::publish(model().creationState, ProfileCreationState::failed("Disk full."));
    settle();
    ASSERT_TRUE(shown("wizard.message"));
    window().click(item("wizard.back"));
    settle();
    EXPECT_EQ(model().draft()->step, 3);
    EXPECT_EQ(model().creationState().kind(), ProfileCreationState::Case::editing);
    EXPECT_FALSE(shown("wizard.message"));
}

TEST_F(NewProfileWizardTest, ProgressOnStepThree) {
    goToStep(3);
    ASSERT_NE(item("wizard.progress.3"), nullptr);
    const auto colour = [&](const std::string& name) {
        return item(name.c_str())->property("color").value<QColor>();
    };
    const QColor accent = colour("wizard.progress.marker.1");
    EXPECT_EQ(colour("wizard.progress.marker.3"), accent);
    EXPECT_NE(colour("wizard.progress.marker.4"), accent);
    EXPECT_EQ(colour("wizard.progress.connector.1"), accent);
    EXPECT_EQ(colour("wizard.progress.connector.2"), accent);
    EXPECT_NE(colour("wizard.progress.connector.3"), accent);
    EXPECT_FALSE(shown("wizard.progress.connector.4"));
}

TEST_F(NewProfileWizardTest, ReturnContinueAndBackWalkTheFourSteps) {
    ASSERT_NE(item("wizard.step.application"), nullptr);
    pressReturn();
    EXPECT_EQ(model().draft()->step, 2);
    ASSERT_NE(item("wizard.progress.2"), nullptr);
    // The name field has the keyboard, and Return still presses Continue.
    QQuickItem* name = item("wizard.profile-name");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->hasActiveFocus());
    pressReturn();
    EXPECT_EQ(model().draft()->step, 3);
    ASSERT_NE(item("wizard.step.isolation"), nullptr);
    window().click(item("wizard.continue"));
    settle();
    EXPECT_EQ(model().draft()->step, 4);
    ASSERT_NE(item("wizard.step.review"), nullptr);
    EXPECT_TRUE(enabled("wizard.create"));

    for (const std::int64_t step : {3, 2, 1}) {
        window().click(item("wizard.back"));
        settle();
        EXPECT_EQ(model().draft()->step, step);
        EXPECT_NE(item(("wizard.progress." + std::to_string(step)).c_str()), nullptr);
    }
    EXPECT_FALSE(shown("wizard.back"));
    ASSERT_NE(item("wizard.step.application"), nullptr);
}

TEST_F(NewProfileWizardTest, ReturnDoesNothingWhileTheStepIsIncomplete) {
    goToStep(2);
    setText(item("wizard.profile-name"), "   ");
    EXPECT_EQ(model().draft()->name, "   ");
    EXPECT_FALSE(enabled("wizard.continue"));
    pressReturn();
    EXPECT_EQ(model().draft()->step, 2);

    goToStep(3);
    window().click(text("Endpoint"));
    settle();
    setText(field("proxy.example.com"), "proxy.local");
    setText(field("Port"), "x");
    EXPECT_FALSE(enabled("wizard.continue"));
    pressReturn();
    EXPECT_EQ(model().draft()->step, 3);
}

TEST_F(NewProfileWizardTest, ThePreviewFollowsEditsInTheProfileAndIsolationSteps) {
    goToStep(2);
    setText(item("wizard.profile-name"), "Research");
    EXPECT_EQ(previewName(), "Research");
    window().click(item("wizard.environment.add"));
    settle();
    EXPECT_EQ(previewField(2), "1 variable");
    // The new row has no name yet: the rule holds Continue back.
    EXPECT_FALSE(enabled("wizard.continue"));

    goToStep(3);
    EXPECT_EQ(previewField(1), "System route");
    window().click(text("Endpoint"));
    settle();
    EXPECT_EQ(previewField(1), "Proxy configuration incomplete");
    setText(field("proxy.example.com"), "proxy.local");
    EXPECT_EQ(previewField(1), "HTTP proxy · proxy.local:8080");
    setText(field("Port"), "70000");
    EXPECT_EQ(previewField(1), "Proxy configuration incomplete");
    window().click(text("VLESS"));
    settle();
    EXPECT_EQ(previewField(1), "VLESS · Choose a connection");

    // The data location is the draft's from the first step to the last.
    const QString location = previewField(0);
    EXPECT_TRUE(location.endsWith(QString::fromStdString(model().draft()->id.lowerString()))) << location.toStdString();
    for (const std::int64_t step : {1, 2, 4}) {
        goToStep(step);
        EXPECT_EQ(previewField(0), location);
    }
}

TEST_F(NewProfileWizardTest, EachApplicationShowsItsOwnInstallationAtOnce) {
    AppModelAccess::publish(model().claudeInstallationState, InstallationViewState::unavailable("Not installed."));
    settle();
    EXPECT_TRUE(shown("wizard.application.card"));
    window().click(item("wizard.application.claude"));
    settle();
    EXPECT_EQ(model().draft()->application, ProfileDraft::Application::claude);
    EXPECT_FALSE(shown("wizard.application.card"));
    EXPECT_EQ(item("wizard.application.unavailable")->property("text").toString(),
              QStringLiteral("Application is unavailable: Not installed."));
    EXPECT_FALSE(enabled("wizard.continue"));
}

TEST_F(NewProfileWizardTest, AnUnavailableApplicationIsDescribedWhollyInTheInterfaceLanguage) {
    AppModelAccess::publish(model().installationState,
                            InstallationViewState::unavailable("Codex bundle not found at /Applications/ChatGPT.app."));
    window().language().select("ru");
    settle();
    ASSERT_TRUE(shown("wizard.application.unavailable"));
    std::vector<std::string> shownTexts;
    for (QQuickItem* text : window().texts(item("wizard.application.unavailable"))) {
        shownTexts.push_back(text->property("text").toString().toStdString());
    }
    // The symbol's glyph, then the message.
    ASSERT_EQ(shownTexts.size(), 2U);
    EXPECT_EQ(shownTexts.back(),
              "Приложение недоступно: Приложение Codex не найдено по пути /Applications/ChatGPT.app.");
}

TEST_F(NewProfileWizardTest, ReturnInTheConnectionEditorLeavesTheWizardWhereItIs) {
    const VLESSConnection office(Uuid::random(), "Office", {}, {}, VLESSConnectionTransport::grpc);
    AppModelAccess::publish(model().proxyConnections, std::vector<VLESSConnection>{office});
    model().updateDraft([&](ProfileDraft& draft) {
        draft.step = 3;
        draft.networkRoute = ProfileDraft::NetworkRoute::vless;
        draft.proxyConnectionID = office.id;
    });
    settle();
    ASSERT_TRUE(enabled("wizard.continue"));
    EXPECT_EQ(previewField(1), "VLESS (gRPC) · Office");

    window().click(item("wizard.proxy.add"));
    settle();
    QQuickItem* name = nullptr;
    for (QQuickItem* candidate : window().items([](QQuickItem* i) { return i->objectName() == "proxy.editor.name"; },
                                                window().window().contentItem())) {
        name = candidate;
    }
    ASSERT_NE(name, nullptr);
    window().click(name);
    pressReturn();
    EXPECT_EQ(model().draft()->step, 3);
    EXPECT_TRUE(name->isVisible());
}

TEST_F(NewProfileWizardTest, WithoutADraftOneDefaultDraftRendersInEveryLanguage) {
    const QString opened = previewField(0);
    window().click(item("wizard.cancel"));
    settle();
    ASSERT_EQ(model().draft(), std::nullopt);
    ASSERT_NE(item("wizard.step.application"), nullptr);
    EXPECT_EQ(previewName(), QStringLiteral("Work"));

    const QVariantMap languages = bench.facade().property("newProfileWizard").toMap();
    const auto dataLocation = [&](const char* language) {
        return languages[language].toMap()["preview"].toMap()["fields"].toList()[0].toMap()["value"].toString();
    };
    EXPECT_EQ(dataLocation("en"), previewField(0));
    EXPECT_EQ(dataLocation("ru"), dataLocation("en"));
    EXPECT_EQ(dataLocation("zh-Hans"), dataLocation("en"));
    // Not the closed draft's location, nor the nil identifier's.
    EXPECT_NE(dataLocation("en"), opened);
    EXPECT_FALSE(dataLocation("en").endsWith(QStringLiteral("00000000-0000-0000-0000-000000000000")));
}

TEST_F(NewProfileWizardTest, TheCheckOfAnUnverifiedBuildShowsItsProgress) {
    CodexInstallation unverified = approved("Codex", "com.openai.codex");
    unverified.compatibilityStatus = CodexCompatibilityStatus::unverifiedVersion;
    AppModelAccess::publish(model().installationState, InstallationViewState::available(unverified));
    settle();
    QQuickItem* check = item("wizard.compatibility.check");
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Check new version"));
    EXPECT_FALSE(enabled("wizard.continue"));

    // Only the main executor runs: the check itself stays queued on the background one.
    window().click(check);
    harness.main->drain();
    window().settle();
    EXPECT_EQ(model().compatibilityCheckState().kind(), CompatibilityCheckViewState::Case::checking);
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Checking new version…"));
    EXPECT_TRUE(check->property("busy").toBool());
}

}  // namespace
}  // namespace morvanta
