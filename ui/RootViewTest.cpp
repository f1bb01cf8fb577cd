#include <QQuickItem>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/presentation/RootPresentation.h"
#include "testing/TempDirectory.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/ProfileFixtures.h"
#include "testing/ui/ModelWindow.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ModelWindow;
using testing::QmlHarness;

// The main window's content over the real model (every service fails on an unplanned call:
// the frame itself calls none).
class RootViewTest : public ::testing::Test {
protected:
    RootViewTest() {
        window().load(QStringLiteral("MorvantaRootView { anchors.fill: parent }"));
        settle();
    }

    QmlHarness& window() { return bench.window(); }
    AppModel& model() { return bench.model(); }
    void settle() { bench.settle(); }

    QQuickItem* row(AppSection section) {
        return window().find(QString::fromStdString(sectionIdentifier("sidebar", section)));
    }
    // The sections whose rows are highlighted now.
    std::vector<AppSection> highlighted() {
        std::vector<AppSection> sections;
        for (const AppSection section : kAppSectionAllCases) {
            QQuickItem* item = row(section);
            if (item != nullptr && item->property("selected").toBool()) {
                sections.push_back(section);
            }
        }
        return sections;
    }
    void expectShowing(AppSection section) {
        EXPECT_EQ(model().section(), section);
        EXPECT_EQ(highlighted(), std::vector<AppSection>{section});
        // A landed page is found by an identifier of its own, the others by their placeholder.
        const std::string shown = sectionPresentation(section).page == "ProfilesView"
                                      ? "profiles.refresh"
                                      : sectionIdentifier("placeholder", section);
        EXPECT_NE(window().find(QString::fromStdString(shown)), nullptr);
    }

    ::morvanta::testing::TempDirectory temp;
    AppModelHarness harness{temp.path()};
    ModelWindow bench{harness};
};

TEST_F(RootViewTest, EachSidebarRowSelectsItsSectionAndIsTheOnlyHighlightedRow) {
    expectShowing(AppSection::profiles);
    for (const AppSection section : kAppSectionAllCases) {
        SCOPED_TRACE(std::string(toRaw(section)));
        ASSERT_NE(row(section), nullptr);
        window().click(row(section));
        settle();
        expectShowing(section);
        // Pressing the highlighted row again changes nothing.
        window().click(row(section));
        settle();
        expectShowing(section);
    }
}

TEST_F(RootViewTest, IdentifiersStayTheSameInRussian) {
    window().language().select("ru");
    settle();
    for (const AppSection section : kAppSectionAllCases) {
        ASSERT_NE(row(section), nullptr) << toRaw(section);
    }
    ASSERT_NE(window().find("sidebar.new-profile"), nullptr);
    window().click(row(AppSection::activity));
    settle();
    expectShowing(AppSection::activity);
}

TEST_F(RootViewTest, ASectionChangeMadeElsewhereMovesHighlightAndPageTogether) {
    model().section.set(AppSection::settings);
    settle();
    expectShowing(AppSection::settings);

    ProxyIncident incident;
    incident.id = Uuid::random();
    incident.profileID = Uuid::random();
    AppModelAccess::publish(model().proxyIncident, std::optional<ProxyIncident>(incident));
    model().openProxyIncidentDiagnostics();
    settle();
    expectShowing(AppSection::profiles);
    EXPECT_EQ(model().selectedProfileID(), incident.profileID);
}

TEST_F(RootViewTest, NewProfilePassesAFreshIdentifierEachTime) {
    QQuickItem* button = window().find("sidebar.new-profile");
    ASSERT_NE(button, nullptr);
    window().click(button);
    settle();
    ASSERT_TRUE(model().draft());
    const Uuid first = model().draft()->id;
    model().cancelProfileCreation();
    window().click(button);
    settle();
    ASSERT_TRUE(model().draft());
    EXPECT_NE(model().draft()->id, first);
}

}  // namespace
}  // namespace morvanta
