#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QQuickItem>
#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/adapters/CodexLaunchAdapter.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ui/ModelWindow.h"
#include "testing/ui/QmlHarness.h"
#include "ui/AppModelFacade.h"
#include "ui/QtMainExecutor.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ModelWindow;
using testing::ObservingLifecycleService;
using testing::QmlHarness;
using testing::RecordingInspector;
using testing::ScriptedProfileStore;
using testing::SequentialUuidSource;

// The texts of a QML array, joined by "|".
std::string joined(const QVariant& value) {
    QStringList list;
    for (const QVariant& entry : value.toList()) {
        list.append(entry.toString());
    }
    return list.join('|').toStdString();
}

AppProfile codexProfile(std::uint64_t n, std::string name) {
    AppProfile profile = testing::namedProfile(std::move(name), n);
    profile.adapterIdentifier = std::string(CodexLaunchAdapter::adapterIdentifier);
    profile.application.displayName = "Codex";
    profile.application.bundleIdentifier = "com.openai.codex";
    profile.application.bundlePath = "/Applications/Codex.app";
    profile.createdAt = testing::FakeClock::defaultStart + std::chrono::seconds(n);
    return profile;
}

QString keyOf(std::uint64_t n) {
    return QString::fromStdString(testing::profileID(n).upperString());
}

// The real model over catalog doubles, its facade, and a QML window that sees it. The
// model's executors are the manual ones unless a test gives the Qt one.
class AppModelFacadeTest : public ::testing::Test {
protected:
    AppModelFacadeTest() {
        harness.services.repository = store;
        harness.services.inspector = std::make_shared<RecordingInspector>("Codex");
        harness.services.claudeInspector = std::make_shared<RecordingInspector>("Claude");
        harness.services.zcodeInspector = std::make_shared<RecordingInspector>("ZCode");
        harness.services.chromeInspector = std::make_shared<RecordingInspector>("Chrome");
        harness.services.lifecycle = lifecycle;
    }

    void build(std::shared_ptr<MainExecutor> main = nullptr) {
        bench.reset();
        bench = std::make_unique<ModelWindow>(harness, std::move(main));
        model = &bench->model();
        facade = &bench->facade();
        window = &bench->window();
    }
    void settle() { bench->settle(); }
    void loadCatalog(std::vector<AppProfile> profiles) {
        store->queue(ProfileCatalogSnapshot{std::move(profiles), ProfileCatalogDurability::confirmed});
        facade->startLoad();
        settle();
    }

    ::morvanta::testing::TempDirectory temp;
    // A custom base must exist already.
    AppModelHarness harness{temp.path()};
    std::shared_ptr<ScriptedProfileStore> store = std::make_shared<ScriptedProfileStore>(harness.baseDirectory);
    std::shared_ptr<ObservingLifecycleService> lifecycle = std::make_shared<ObservingLifecycleService>();
    std::unique_ptr<ModelWindow> bench;
    AppModel* model = nullptr;
    AppModelFacade* facade = nullptr;
    QmlHarness* window = nullptr;
};

// Every published field reaches QML under its own name, as a value or a list model: a field
// the model gains without a line in the facade's table fails here.
TEST_F(AppModelFacadeTest, EveryPublishedFieldIsAProperty) {
    build();
    const QStringList lists = AppModelFacade::listNames();
    for (const AppModelField field : kAppModelFieldAllCases) {
        const QString name = AppModelFacade::propertyName(field);
        EXPECT_TRUE(facade->contains(name)) << name.toStdString();
        if (lists.contains(name)) {
            EXPECT_EQ(facade->value(name).value<QObject*>(), facade->list(name)) << name.toStdString();
        }
    }
    EXPECT_EQ(facade->value("section").toString(), "Profiles");
    EXPECT_EQ(facade->value("catalogState").toMap().value("kind").toString(), "idle");
    EXPECT_EQ(facade->value("installationState").toMap().value("kind").toString(), "loading");
    EXPECT_TRUE(facade->value("usageResetNotificationsEnabled").toBool());
    EXPECT_TRUE(facade->value("actionError").isNull());
    EXPECT_EQ(facade->value("baseDirectory").toString().toStdString(), harness.baseDirectory.string());
}

// A binding and a handler run after the model stored, once per turn, and see the newest
// value; a real workflow (a catalog load through the manual executors) shows its states.
TEST_F(AppModelFacadeTest, BindingsSeeTheModelsNewValueNeverTheOldOne) {
    build();
    QQuickItem* root = window->load(R"(
        Item {
            id: root
            property var shown: []
            property var catalog: []
            property string error: AppModel.actionError === null ? "none" : AppModel.actionError
            property string catalogKind: AppModel.catalogState.kind
            onErrorChanged: root.shown.push(root.error)
            onCatalogKindChanged: root.catalog.push(root.catalogKind)
            function forget() { root.shown = []; root.catalog = [] }
        })");
    ASSERT_NE(root, nullptr);
    // What the first evaluation showed is not under test.
    QMetaObject::invokeMethod(root, "forget");

    AppModelAccess::publish(model->actionError, std::optional<std::string>("Disk full."));
    AppModelAccess::publish(model->actionError, std::optional<std::string>("Catalog is locked."));
    // Nothing runs inside the model's work.
    EXPECT_EQ(joined(root->property("shown")), "");
    window->settle();
    EXPECT_EQ(joined(root->property("shown")), "Catalog is locked.");

    facade->dismissActionError();
    window->settle();
    EXPECT_EQ(joined(root->property("shown")), "Catalog is locked.|none");

    store->queue(ProfileCatalogSnapshot{{codexProfile(1, "Alpha")}, ProfileCatalogDurability::confirmed});
    facade->startLoad();
    harness.main->drain();  // the load's first step: loading
    window->settle();
    EXPECT_EQ(root->property("catalogKind").toString(), "loading");
    settle();
    EXPECT_EQ(root->property("catalogKind").toString(), "loaded");
    EXPECT_EQ(joined(root->property("catalog")), "loading|loaded");
    EXPECT_EQ(facade->list("profiles")->count(), 1);
}

// The same over the Qt main executor: the model's own work runs as events of the loop.
TEST_F(AppModelFacadeTest, TheModelRunsOnTheQtMainExecutor) {
    build(std::make_shared<QtMainExecutor>());
    QQuickItem* root = window->load(R"(
        Text {
            text: AppModel.catalogState.kind + ":" + AppModel.profiles.count
        })");
    ASSERT_NE(root, nullptr);
    store->queue(ProfileCatalogSnapshot{{codexProfile(1, "Alpha"), codexProfile(2, "Beta")},
                                        ProfileCatalogDurability::confirmed});
    facade->startLoad();
    for (int turn = 0; turn < 100 && root->property("text").toString() != "loaded:2"; ++turn) {
        window->settle();
        harness.background->drain();
    }
    EXPECT_EQ(root->property("text").toString(), "loaded:2");
}

// A catalog load that renames one profile and a change of one profile's entry in a
// per-profile map update that row in place: every delegate survives, and exactly the
// changed role of the changed row is announced.
TEST_F(AppModelFacadeTest, ProfileRowsKeepTheirIdentityAndOnlyTheChangedRoleMoves) {
    build();
    loadCatalog({codexProfile(1, "Alpha"), codexProfile(2, "Beta"), codexProfile(3, "Gamma")});
    ASSERT_NE(window->load(R"(
        Column {
            Repeater {
                model: AppModel.profiles
                delegate: Text {
                    required property string key
                    required property string name
                    required property var lifecycleState
                    required property var proxyHealth
                    property int rebinds: 0
                    objectName: "profile." + key
                    text: name + ":" + lifecycleState.kind + ":" + (proxyHealth === null ? "-" : proxyHealth.kind)
                    onTextChanged: rebinds += 1
                }
            }
        })"),
              nullptr);
    std::vector<QQuickItem*> before;
    for (std::uint64_t n = 1; n <= 3; ++n) {
        before.push_back(window->find("profile." + keyOf(n)));
        ASSERT_NE(before.back(), nullptr);
        before.back()->setProperty("rebinds", 0);
        EXPECT_TRUE(before.back()->property("text").toString().endsWith(":stopped:-"));
    }

    // A later load renames Beta.
    loadCatalog({codexProfile(1, "Alpha"), codexProfile(2, "Beta 2"), codexProfile(3, "Gamma")});
    // Gamma's proxy health changes, alone.
    KeyedListModel* rows = facade->list("profiles");
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
    AppModel::Map<ProfileProxyHealth> health = model->profileProxyHealth();
    health.insert_or_assign(SequentialUuidSource::nth(1003), ProfileProxyHealth::checking());
    AppModelAccess::publish(model->profileProxyHealth, std::move(health));
    settle();

    ASSERT_EQ(changes.count(), 1);
    const QModelIndex changed = changes.at(0).at(0).value<QModelIndex>();
    EXPECT_EQ(changed.row(), 2);
    const QList<int> roles = changes.at(0).at(2).value<QList<int>>();
    ASSERT_EQ(roles.size(), 1);
    EXPECT_EQ(rows->roleNames().value(roles.at(0)), "proxyHealth");

    const std::vector<QString> expected = {"Alpha:stopped:-", "Beta 2:stopped:-", "Gamma:stopped:checking"};
    const std::vector<int> rebinds = {0, 1, 1};
    for (std::uint64_t n = 1; n <= 3; ++n) {
        QQuickItem* item = before[n - 1];
        EXPECT_EQ(window->find("profile." + keyOf(n)), item) << n;
        EXPECT_EQ(item->property("text").toString(), expected[n - 1]);
        EXPECT_EQ(item->property("rebinds").toInt(), rebinds[n - 1]) << n;
    }
}

// A clicked switch asks the model through the facade and shows the model's answer: the
// new value when the draft takes it, the old one when the model refuses (no draft open, or
// a creation running). QML cannot assign a property behind the model's back either.
TEST_F(AppModelFacadeTest, ARefusedChangeShowsTheModelsValueAgain) {
    struct Case {
        const char* name;
        bool draftOpen;
        bool creating;
        bool shownAfterClick;
    };
    for (const Case& c : {Case{"accepted", true, false, true}, Case{"no draft", false, false, false},
                          Case{"creating", true, true, false}}) {
        build();
        if (c.draftOpen) {
            model->beginProfileCreation(SequentialUuidSource::nth(500));
        }
        if (c.creating) {
            AppModelAccess::publish(model->creationState, ProfileCreationState::creating());
        }
        ASSERT_NE(window->load(R"(
            Column {
                BoundSwitch {
                    objectName: "fallback"
                    value: AppModel.draft !== null && AppModel.draft.allowSystemRouteFallback
                    onRequested: function (wanted) {
                        AppModel.setDraftValue("draft", "allowSystemRouteFallback", wanted)
                    }
                }
                function trySection() { AppModel.section = "Settings" }
            })"),
                  nullptr)
            << c.name;
        QQuickItem* control = window->find("fallback");
        ASSERT_NE(control, nullptr);

        window->click(control);
        settle();
        EXPECT_EQ(control->property("checked").toBool(), c.shownAfterClick) << c.name;
        EXPECT_EQ(model->draft().has_value() && model->draft()->allowSystemRouteFallback, c.shownAfterClick)
            << c.name;

        QMetaObject::invokeMethod(window->root(), "trySection");
        settle();
        EXPECT_EQ(model->section(), AppSection::profiles) << c.name;
        EXPECT_EQ(facade->value("section").toString(), "Profiles") << c.name;
    }
}

// The draft is written field by field: typing into the name field and into an
// environment row stores each keystroke in the model, and the model's answer reaches the
// same delegates, so focus and cursor stay where the user types.
TEST_F(AppModelFacadeTest, TypingIntoTheDraftKeepsFocusAndCursor) {
    build();
    ProfileDraft draft(SequentialUuidSource::nth(500), "", ProfileColorToken::violet);
    draft.environmentVariables = {{SequentialUuidSource::nth(501), "HOME", "", std::string("/stored")},
                                  {SequentialUuidSource::nth(502), "", "", std::nullopt}};
    model->draft.set(draft);
    ASSERT_NE(window->load(R"(
        Column {
            TextField {
                objectName: "draft.name"
                width: 300
                text: AppModel.draft === null ? "" : AppModel.draft.name
                onTextEdited: AppModel.setDraftValue("draft", "name", text)
            }
            ListView {
                width: 400
                height: 200
                model: AppModel.draftEnvironmentVariables
                delegate: TextField {
                    required property string key
                    required property string name
                    required property bool keepsStoredValue
                    objectName: "variable." + key
                    width: 300
                    text: name
                    onTextEdited: AppModel.setDraftRowValue("draft", key, "name", text)
                }
            }
        })"),
              nullptr);

    struct Step {
        QString item;
        QString typed;
    };
    const QString secondRow = QString::fromStdString(SequentialUuidSource::nth(502).upperString());
    for (const Step& step : {Step{"draft.name", "Team"}, Step{"variable." + secondRow, "PATH"}}) {
        QQuickItem* field = window->find(step.item);
        ASSERT_NE(field, nullptr) << step.item.toStdString();
        window->click(field);
        ASSERT_EQ(window->window().activeFocusItem(), field);
        window->typeText(step.typed);
        settle();
        EXPECT_EQ(window->find(step.item), field);
        EXPECT_EQ(window->window().activeFocusItem(), field) << step.item.toStdString();
        EXPECT_EQ(field->property("text").toString(), step.typed);
        EXPECT_EQ(field->property("cursorPosition").toInt(), step.typed.size());
    }
    ASSERT_TRUE(model->draft().has_value());
    EXPECT_EQ(model->draft()->name, "Team");
    EXPECT_EQ(model->draft()->environmentVariables[1].name, "PATH");
    // The stored value of the first row stays in the model; QML only learns that it exists.
    EXPECT_EQ(model->draft()->environmentVariables[0].preservedValue, std::optional<std::string>("/stored"));
    EXPECT_FALSE(facade->value("draft").toMap().value("environmentVariables").toList().at(0).toMap().contains(
        "preservedValue"));
}

// Adding a row and replacing the arguments answer true when the model's draft took the
// change, with the rows the change made.
TEST_F(AppModelFacadeTest, RowChangesReportThatTheDraftTookThem) {
    build();
    model->beginProfileCreation(SequentialUuidSource::nth(500));
    struct Case {
        const char* name;
        std::function<bool()> change;
        std::size_t variables;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"add variable", [&] { return facade->addDraftEnvironmentVariable("draft"); }, 1, {}},
        {"add argument", [&] { return facade->addDraftLaunchArgument("draft"); }, 1, {""}},
        {"replace arguments", [&] { return facade->replaceDraftLaunchArguments("draft", {"--a", "--b"}); }, 1,
         {"--a", "--b"}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.change()) << c.name;
        ASSERT_TRUE(model->draft().has_value()) << c.name;
        EXPECT_EQ(model->draft()->environmentVariables.size(), c.variables) << c.name;
        std::vector<std::string> arguments;
        for (const ProfileLaunchArgumentDraft& row : model->draft()->launchArguments) {
            arguments.push_back(row.value);
        }
        EXPECT_EQ(arguments, c.arguments) << c.name;
    }
}

// A stored environment value never reaches QML: the profile row names its variables, the
// settings sheet's rows only say that they keep a stored value.
TEST_F(AppModelFacadeTest, StoredEnvironmentValuesStayInTheModel) {
    build();
    AppProfile profile = codexProfile(1, "Alpha");
    profile.environmentVariables = {{"API_TOKEN", "s3cr3t-value"}};
    loadCatalog({profile});
    ASSERT_TRUE(facade->beginProfileSettings(keyOf(1)));
    settle();
    ASSERT_TRUE(model->profileSettingsDraft().has_value());

    KeyedListModel* rows = facade->list("profileSettingsEnvironmentVariables");
    ASSERT_EQ(rows->count(), 1);
    EXPECT_EQ(rows->value(0, "name").toString(), "API_TOKEN");
    EXPECT_EQ(rows->value(0, "value").toString(), "");
    EXPECT_TRUE(rows->value(0, "keepsStoredValue").toBool());
    EXPECT_EQ(facade->list("profiles")->value(0, "profile").toMap().value("environmentVariableNames").toStringList(),
              QStringList{"API_TOKEN"});

    // Nothing QML can read holds the value: no property, no role of any list.
    const auto shows = [](const QVariant& value) {
        return QJsonDocument(QJsonObject{{"v", QJsonValue::fromVariant(value)}}).toJson().contains("s3cr3t");
    };
    for (const QString& key : facade->keys()) {
        EXPECT_FALSE(shows(facade->value(key))) << key.toStdString();
    }
    for (const QString& name : AppModelFacade::listNames()) {
        KeyedListModel* list = facade->list(name);
        for (int row = 0; row < list->count(); ++row) {
            for (const QByteArray& role : list->roleNames()) {
                EXPECT_FALSE(shows(list->value(row, QString::fromUtf8(role)))) << name.toStdString();
            }
        }
    }
}

// Malformed writes from a view change nothing.
TEST_F(AppModelFacadeTest, MalformedWritesAreRefused) {
    build();
    model->draft.set(ProfileDraft::forNewProfile(SequentialUuidSource::nth(500)));
    const ProfileDraft before = *model->draft();
    struct Case {
        const char* field;
        QVariant value;
    };
    for (const Case& c : {Case{"color", "ultraviolet"}, Case{"step", 0}, Case{"networkRoute", 2},
                          Case{"proxyConnectionID", "not-a-uuid"}, Case{"allowSystemRouteFallback", "yes"},
                          Case{"id", "B831381D-6324-4D53-AD4F-8CDA48B30811"}}) {
        EXPECT_FALSE(facade->setDraftValue("draft", c.field, c.value)) << c.field;
    }
    EXPECT_FALSE(facade->setDraftValue("otherDraft", "name", "X"));
    EXPECT_FALSE(facade->setDraftValue("profileSettingsDraft", "name", "X"));
    EXPECT_EQ(*model->draft(), before);
    EXPECT_FALSE(facade->setSection("settings"));
    EXPECT_FALSE(facade->selectProfile("42"));
    EXPECT_FALSE(facade->setActivityKindFilter("sometimes"));
    EXPECT_EQ(model->section(), AppSection::profiles);
    EXPECT_EQ(model->selectedProfileID(), std::nullopt);

    EXPECT_TRUE(facade->setDraftValue("draft", "networkRoute", "vless"));
    EXPECT_TRUE(facade->setSection("Settings"));
    EXPECT_TRUE(facade->selectProfile(keyOf(2).toLower()));
    EXPECT_EQ(model->draft()->networkRoute, ProfileDraft::NetworkRoute::vless);
    EXPECT_EQ(model->section(), AppSection::settings);
    EXPECT_EQ(model->selectedProfileID(), SequentialUuidSource::nth(1002));
}

// An action a view starts runs as a workflow of its own; its outcome arrives as published
// state: a connection saved into the real library under the temporary base is listed.
TEST_F(AppModelFacadeTest, AnActionsOutcomeArrivesAsPublishedState) {
    build();
    ASSERT_NE(window->load(R"(
        Column {
            function add() {
                AppModel.addProxyConnection("Office", "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                    + "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                    + "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome", null)
            }
            Repeater {
                model: AppModel.proxyConnections
                delegate: Text {
                    required property var connection
                    objectName: "connection"
                    text: connection.name
                }
            }
        })"),
              nullptr);
    QMetaObject::invokeMethod(window->root(), "add");
    settle();
    EXPECT_EQ(model->proxyConnectionError(), std::nullopt);
    ASSERT_EQ(model->proxyConnections().size(), 1U);
    QQuickItem* row = window->find("connection");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("text").toString(), "Office");
    EXPECT_TRUE(facade->value("proxyConnectionError").isNull());
}

}  // namespace
}  // namespace morvanta
