#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/SealFinding.h"
#include "testing/app/AppModelAccess.h"
#include "testing/ui/KeyboardFocus.h"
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
        window().window().resize(960, 680);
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
    // Step 3 with an endpoint route on proxy.local at `port`, entered as a person does.
    void enterEndpoint(const char* port) {
        goToStep(3);
        window().click(text("Endpoint"));
        settle();
        setText(field("proxy.example.com"), "proxy.local");
        setText(field("Port"), port);
    }
    // Presses the primary button as a person does; a frame first, so it is where it is drawn.
    void pressContinue() {
        (void)window().grab();
        window().click(item("wizard.continue"));
        settle();
    }
    // The button as drawn in the window.
    QImage drawn(QQuickItem* button) {
        const QRectF area = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        return window().grab().copy(area.toAlignedRect());
    }
    // The QML items of one type (as the engine names it) below the window.
    std::vector<QQuickItem*> ofType(const QString& type) {
        return window().items([&](QQuickItem* candidate) {
            return candidate->isVisible() && QString::fromLatin1(candidate->metaObject()->className()).startsWith(type + "_QMLTYPE");
        });
    }
    // The file dialogs on screen.
    static std::vector<QFileDialog*> fileDialogs() {
        std::vector<QFileDialog*> dialogs;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
                dialogs.push_back(dialog);
            }
        }
        return dialogs;
    }
    void closeDialogs() {
        for (QFileDialog* dialog : fileDialogs()) {
            dialog->reject();
        }
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Walked to the review (Google Chrome, Continue three times), each value takes what its
// label leaves of the row, in every language: short values stay on one line, the data path on
// one line shortened in the middle.
TEST_F(NewProfileWizardTest, TheWalkedReviewGivesEachValueTheRestOfItsRowInEveryLanguage) {
    CodexInstallation chrome = approved("Google Chrome", "com.google.Chrome");
    chrome.marketingVersion = "131.0.6778.85";
    chrome.buildVersion = "6778.85";
    AppModelAccess::publish(model().chromeInstallationState, InstallationViewState::available(chrome));
    for (const char* language : {"en", "ru", "zh-Hans"}) {
        SCOPED_TRACE(language);
        window().language().select(language);
        model().cancelProfileCreation();
        model().beginProfileCreation(Uuid::random());
        settle();
        window().click(item("wizard.application.chrome"));
        settle();
        for (int press = 0; press < 3; ++press) {
            pressContinue();
        }
        ASSERT_EQ(model().draft()->step, 4);
        (void)window().grab();

        const auto rows = ofType("ReviewRow");
        ASSERT_EQ(rows.size(), 14U);
        for (QQuickItem* row : rows) {
            const QString value = row->property("value").toString();
            SCOPED_TRACE(value.toStdString());
            const auto children = row->childItems();
            QQuickItem* label = children.front();
            // The value's own item: the visible one showing it, furthest right.
            QQuickItem* shown = nullptr;
            for (QQuickItem* child : children) {
                if (child != label && child->isVisible() && child->property("text").toString() == value &&
                    (shown == nullptr || child->x() > shown->x())) {
                    shown = child;
                }
            }
            ASSERT_NE(shown, nullptr);
            EXPECT_NEAR(shown->x() + shown->width(), row->width(), 1.0);
            EXPECT_NEAR(shown->x(), label->x() + label->width() + 8, 1.0);
            EXPECT_GE(shown->width(), row->width() * 0.55);
            if (value.size() <= 24 || value.startsWith('/')) {
                EXPECT_EQ(shown->property("lineCount").toInt(), 1);
            }
            // The label keeps its words whole: a short one on one line.
            if (row->property("title").toString().size() <= 20) {
                EXPECT_EQ(label->property("lineCount").toInt(), 1) << row->property("title").toString().toStdString();
            }
        }
        model().cancelProfileCreation();
        settle();
    }
}

// With an unavailable application Continue does nothing, and it looks it.
// On every step Tab walks each control, and each draws the focus ring whole (a field scrolled
// out of sight is scrolled back); a click focuses without a ring.
TEST_F(NewProfileWizardTest, TabRingsEveryControlOfEachStepAndAClickRingsNone) {
    for (const std::int64_t step : {1, 2, 3, 4}) {
        SCOPED_TRACE(step);
        goToStep(step);
        const auto stops = ::morvanta::testing::walkWithTab(window());
        EXPECT_GE(stops.size(), 3U);
        EXPECT_TRUE(::morvanta::testing::everyStopDrawsItsRingWhole(stops));
        EXPECT_TRUE(::morvanta::testing::everyStopIsNamed(stops));
    }
    // The isolation step's other routes show more controls.
    goToStep(3);
    for (const auto route : {ProfileDraft::NetworkRoute::proxy, ProfileDraft::NetworkRoute::vless}) {
        model().updateDraft([route](ProfileDraft& draft) { draft.networkRoute = route; });
        settle();
        const auto stops = ::morvanta::testing::walkWithTab(window());
        EXPECT_TRUE(::morvanta::testing::everyStopDrawsItsRingWhole(stops));
        EXPECT_TRUE(::morvanta::testing::everyStopIsNamed(stops));
    }

    goToStep(1);
    window().click(item("wizard.application.chrome"));
    EXPECT_TRUE(item("wizard.application.chrome")->hasActiveFocus());
    EXPECT_TRUE(::morvanta::testing::shownFocusRings(window()).empty());
}

// Whichever way a step is reached, it shows from its top, its title in sight, however far the
// step left was scrolled.
TEST_F(NewProfileWizardTest, EveryStepShowsFromItsTop) {
    // A short window, so the steps scroll.
    window().window().resize(960, 560);
    window().load(QStringLiteral("NewProfileWizard { width: 960; height: 560 }"));
    settle();
    QQuickItem* card = item("wizard.stepCard");
    ASSERT_NE(card, nullptr);
    QQuickItem* scroll = card->parentItem();
    while (scroll != nullptr && !scroll->inherits("QQuickFlickable")) {
        scroll = scroll->parentItem();
    }
    ASSERT_NE(scroll, nullptr);
    const auto scrollToEnd = [&] {
        (void)window().grab();
        const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
        ASSERT_GT(end, 0) << "the step fits: nothing to scroll";
        scroll->setProperty("contentY", end);
        settle();
    };
    const auto showsFromItsTop = [&] {
        (void)window().grab();
        EXPECT_EQ(scroll->property("contentY").toReal(), scroll->property("originY").toReal());
        const auto titles = ofType(QStringLiteral("StepTitle"));
        ASSERT_EQ(titles.size(), 1U);
        const QRectF title = titles.front()->mapRectToItem(scroll, QRectF(0, 0, titles.front()->width(),
                                                                        titles.front()->height()));
        EXPECT_GE(title.top(), 0);
        EXPECT_LE(title.bottom(), scroll->height());
    };
    for (const std::int64_t step : {2, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << "Continue to " << step);
        if (step > 2) {
            scrollToEnd();
        }
        pressContinue();
        ASSERT_EQ(model().draft()->step, step);
        showsFromItsTop();
    }
    for (const std::int64_t step : {3, 2, 1}) {
        SCOPED_TRACE(::testing::Message() << "Back to " << step);
        scrollToEnd();
        window().click(item("wizard.back"));
        settle();
        ASSERT_EQ(model().draft()->step, step);
        showsFromItsTop();
    }
}

TEST_F(NewProfileWizardTest, ADisabledContinueLooksDisabled) {
    AppModelAccess::publish(model().chromeInstallationState, InstallationViewState::unavailable("Not installed."));
    window().click(item("wizard.application.chrome"));
    settle();
    QQuickItem* button = item("wizard.continue");
    ASSERT_FALSE(button->isEnabled());
    const QImage disabled = drawn(button);

    AppModelAccess::publish(model().chromeInstallationState,
                            InstallationViewState::available(approved("Google Chrome", "com.google.Chrome")));
    settle();
    ASSERT_TRUE(button->isEnabled());
    EXPECT_NE(drawn(button), disabled);
}

// The step card is as high as its step: step 1's last note is in sight, not pushed below
// the fold by the preview's height.
TEST_F(NewProfileWizardTest, TheStepCardTakesItsContentsHeight) {
    QQuickItem* card = item("wizard.stepCard");
    ASSERT_NE(card, nullptr);
    for (const std::int64_t step : {1, 2, 3, 4}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(model().draft()->step, step);
        (void)window().grab();
        EXPECT_EQ(card->height(), card->implicitHeight());
        if (step == 1) {
            QQuickItem* note = text(QStringLiteral("Morvanta checks the signed installation. It does not launch the "
                                                   "application during profile creation."));
            ASSERT_NE(note, nullptr);
            const QQuickItem* footer = item("wizard.cancel");
            EXPECT_LT(note->mapToScene(QPointF(0, note->height())).y(), footer->mapToScene(QPointF(0, 0)).y());
        }
        if (step < 4) {
            pressContinue();
        }
    }
}

// The argument file picker belongs to the window: modal over it, kept above it, opened once
// however often Import is pressed, with its filters in the interface language; the file
// chosen replaces the rows.
TEST_F(NewProfileWizardTest, TheArgumentsPickerIsAModalChildOfTheWindowOpenedOnce) {
    window().language().select("ru");
    settle();
    pressContinue();
    ASSERT_EQ(model().draft()->step, 2);
    QQuickItem* import = item("wizard.arguments.import");
    ASSERT_NE(import, nullptr);
    window().click(import);
    settle();
    ASSERT_EQ(fileDialogs().size(), 1U);
    QFileDialog* dialog = fileDialogs().front();
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->windowHandle()->transientParent(), &window().window());
    EXPECT_EQ(dialog->nameFilters(), (QStringList{QStringLiteral("Текстовые файлы и JSON (*.txt *.json *.JSON)"),
                                                  QStringLiteral("Все файлы (*)")}));

    // A second press (Return or a click) opens nothing more and reports nothing.
    QMetaObject::invokeMethod(import, "clicked");
    settle();
    EXPECT_EQ(fileDialogs().size(), 1U);
    const auto editors = ofType(QStringLiteral("LaunchArgumentsEditor"));
    ASSERT_EQ(editors.size(), 1U);
    EXPECT_EQ(editors.front()->property("importer").value<QObject*>()->property("importError").toString(), QString());
    // The window under it takes no input.
    window().click(item("wizard.arguments.add"));
    settle();
    EXPECT_TRUE(model().draft()->launchArguments.empty());

    const std::filesystem::path file = temp.path() / "arguments.txt";
    std::ofstream(file) << "--first\n--second\n";
    // The user types the file's path into the dialog's name field and presses Return.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(file.string()));
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(fileDialogs().empty());
    ASSERT_EQ(model().draft()->launchArguments.size(), 2U);
    EXPECT_EQ(model().draft()->launchArguments[0].value, "--first");
}

// A picker opens in the user's home (never the program's working folder), then, for the rest
// of the session, in the folder of the last file chosen in any picker; a folder gone since
// sends it home again.
TEST_F(NewProfileWizardTest, PickersOpenAtHomeThenInTheLastChosenFolder) {
    const std::filesystem::path project = temp.path() / "project";
    std::filesystem::create_directory(project);
    std::ofstream(project / ".env") << "TOKEN=1\n";
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    pressContinue();
    const auto openedIn = [this](const char* button) {
        // The button's own press: an imported row may have scrolled it out of sight.
        QMetaObject::invokeMethod(item(button), "clicked");
        settle();
        EXPECT_EQ(fileDialogs().size(), 1U);
        return fileDialogs().empty() ? QString() : fileDialogs().front()->directory().absolutePath();
    };

    EXPECT_EQ(openedIn("wizard.environment.import"), QDir::homePath());
    auto* name = fileDialogs().front()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString((project / ".env").string()));
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(model().draft()->environmentVariables.size(), 1U);

    EXPECT_EQ(openedIn("wizard.arguments.import"), QString::fromStdString(project.string()));
    closeDialogs();
    // A cancelled picker leaves the folder as it was.
    EXPECT_EQ(openedIn("wizard.environment.import"), QString::fromStdString(project.string()));
    closeDialogs();

    std::filesystem::remove_all(project);
    EXPECT_EQ(openedIn("wizard.arguments.import"), QDir::homePath());
    closeDialogs();
}

// A picker whose form goes away while it is up (the model moved the wizard on) closes with
// it: nothing chosen there can land in another step.
TEST_F(NewProfileWizardTest, APickerWhoseStepGoesAwayClosesWithIt) {
    pressContinue();
    window().click(item("wizard.environment.import"));
    settle();
    ASSERT_EQ(fileDialogs().size(), 1U);
    goToStep(3);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(fileDialogs().empty());
    EXPECT_TRUE(model().draft()->environmentVariables.empty());
    closeDialogs();
}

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

// Creating, every other button is disabled; Create stays enabled and busy, taking no press, so
// a keyboard user keeps the focus (a disabled control loses it) through a creation that fails.
TEST_F(NewProfileWizardTest, CreatingDisablesEveryOtherButtonAndUncertainTheCreateButton) {
    goToStep(4);
    QQuickItem* create = item("wizard.create");
    ASSERT_TRUE(testing::tabTo(window(), create));
    AppModelAccess::publish(model().creationState, ProfileCreationState::creating());
    settle();
    for (const char* name : {"wizard.close", "wizard.cancel", "wizard.back"}) {
        EXPECT_FALSE(enabled(name)) << name;
    }
    EXPECT_TRUE(create->property("busy").toBool());
    EXPECT_EQ(window().window().activeFocusItem(), create);
    AppModelAccess::publish(model().creationState, ProfileCreationState::failed("Disk full."));
    settle();
    EXPECT_FALSE(create->property("busy").toBool());
    EXPECT_EQ(window().window().activeFocusItem(), create);
    EXPECT_NE(testing::shownFocusRing(create), nullptr);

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

// Return in a step's field goes on, and the field goes with its step: the step arrived at takes
// the focus (step 2's name), or else the primary button does, with the ring, so the focus is
// never lost and the next Return goes on again.
TEST_F(NewProfileWizardTest, AFieldsReturnHandsTheFocusToTheNextStepOrItsPrimaryButton) {
    const auto focusedOnThePrimaryButton = [this](const char* name) {
        QQuickItem* focused = window().window().activeFocusItem();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName().toStdString(), name);
        EXPECT_NE(testing::shownFocusRing(focused), nullptr);
    };
    goToStep(2);
    setText(item("wizard.profile-name"), "Research");
    pressReturn();
    ASSERT_EQ(model().draft()->step, 3);
    focusedOnThePrimaryButton("wizard.continue");
    pressReturn();
    ASSERT_EQ(model().draft()->step, 4);
    focusedOnThePrimaryButton("wizard.create");

    // The same from a field of step 3.
    enterEndpoint("8080");
    ASSERT_TRUE(enabled("wizard.continue"));
    pressReturn();
    ASSERT_EQ(model().draft()->step, 4);
    focusedOnThePrimaryButton("wizard.create");
}

TEST_F(NewProfileWizardTest, ReturnDoesNothingWhileTheStepIsIncomplete) {
    goToStep(2);
    setText(item("wizard.profile-name"), "   ");
    EXPECT_EQ(model().draft()->name, "   ");
    EXPECT_FALSE(enabled("wizard.continue"));
    pressReturn();
    EXPECT_EQ(model().draft()->step, 2);

    enterEndpoint("x");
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

// The inspection's message names Codex whichever application was asked for: the step names
// the chosen one, once, in the interface language.
TEST_F(NewProfileWizardTest, AnUnavailableApplicationIsDescribedWhollyInTheInterfaceLanguage) {
    struct Case {
        ProfileDraft::Application application;
        std::string message;  // as the model keeps it
        const char* language;
        std::string text;
        std::optional<SealFinding> seal = std::nullopt;  // what the check found, kept beside the message
    };
    using Application = ProfileDraft::Application;
    const auto missing = [](const char* path) { return MorvantaCoreError::bundleNotFound(path).errorDescription(); };
    const std::string unsealed =
        MorvantaCoreError::untrustedCodeSignature("SecStaticCodeCheckValidity: -67062").errorDescription();
    const SealFinding notSealed{SealFinding::Kind::notSealed, {}};
    const Case cases[] = {
        {Application::codex, missing("/Applications/ChatGPT.app"), "ru",
         "Приложение недоступно. Codex не найден по пути /Applications/ChatGPT.app."},
        {Application::zcode, missing("/Applications/ZCode.app"), "en",
         "Application is unavailable: The ZCode bundle was not found at /Applications/ZCode.app."},
        {Application::zcode, missing("/Applications/ZCode.app"), "ru",
         "Приложение недоступно. ZCode не найден по пути /Applications/ZCode.app."},
        {Application::zcode, missing("/Applications/ZCode.app"), "zh-Hans",
         "应用不可用：在 /Applications/ZCode.app 未找到 ZCode 应用包。"},
        {Application::claude, unsealed, "en", "Application is unavailable: The Claude installation is not sealed.", notSealed},
        {Application::claude, unsealed, "ru", "Приложение недоступно. Установка Claude не запечатана.", notSealed},
        {Application::claude, unsealed, "zh-Hans", "应用不可用：Claude 安装没有封签。", notSealed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        model().updateDraft([&](ProfileDraft& draft) { draft.application = c.application; });
        auto& state = c.application == Application::zcode    ? model().zcodeInstallationState
                      : c.application == Application::claude ? model().claudeInstallationState
                                                             : model().installationState;
        AppModelAccess::publish(state, InstallationViewState::unavailable(c.message, c.seal));
        window().language().select(c.language);
        settle();
        ASSERT_TRUE(shown("wizard.application.unavailable"));
        std::vector<std::string> shownTexts;
        for (QQuickItem* text : window().texts(item("wizard.application.unavailable"))) {
            shownTexts.push_back(text->property("text").toString().toStdString());
        }
        // The symbol's glyph, then the message.
        ASSERT_EQ(shownTexts.size(), 2U);
        EXPECT_EQ(shownTexts.back(), c.text);
    }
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
    // Busy, it keeps a focus it has (it stays enabled) and starts no second check.
    EXPECT_TRUE(check->isEnabled());
    const std::size_t queued = harness.background->due();
    window().click(check);
    harness.main->drain();
    window().settle();
    EXPECT_EQ(harness.background->due(), queued);
    EXPECT_EQ(model().compatibilityCheckState().kind(), CompatibilityCheckViewState::Case::checking);
    EXPECT_EQ(check->property("text").toString(), QStringLiteral("Checking new version…"));
    EXPECT_TRUE(check->property("busy").toBool());
}

}  // namespace
}  // namespace morvanta
