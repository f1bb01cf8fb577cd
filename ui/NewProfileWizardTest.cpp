#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <string>

#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ModelWindow;
using testing::QmlHarness;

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
class NewProfileWizardTest : public ::testing::Test {
protected:
    NewProfileWizardTest() {
        AppModelAccess::publish(model().installationState,
                                InstallationViewState::available(approved("Codex", "com.openai.codex")));
        model().beginProfileCreation(Uuid::random());
        window().load(QStringLiteral("NewProfileWizard { width: 960; height: 680 }"));
        settle();
    }

    QmlHarness& window() { return bench.window(); }
    AppModel& model() { return bench.model(); }
    void settle() { bench.settle(); }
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
    void goToStep(std::int64_t step) {
        model().updateDraft([step](ProfileDraft& draft) { draft.step = step; });
        settle();
    }

    ::morvanta::testing::TempDirectory temp;
    AppModelHarness harness{temp.path()};
    ModelWindow bench{harness};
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

TEST_F(NewProfileWizardTest, ReturnInTheNameFieldPressesContinue) {
    goToStep(2);
    QQuickItem* name = item("wizard.name");
    ASSERT_NE(name, nullptr);
    name->forceActiveFocus();
    QTest::keyClick(&window().window(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model().draft()->step, 3);

    // Disabled: Return does nothing.
    model().updateDraft([](ProfileDraft& draft) {
        draft.networkRoute = ProfileDraft::NetworkRoute::proxy;
        draft.proxyPort = "x";
    });
    settle();
    QTest::keyClick(&window().window(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model().draft()->step, 3);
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

}  // namespace
}  // namespace morvanta
