#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QString>

#include "testing/ui/QmlHarness.h"

namespace morvanta {
namespace {

// The interface tests fail on what QML reports, even when the test's own checks pass: a
// binding error, a JavaScript warning, a failed property lookup.
QString gLoaded;

void loadIntoAFreshHarness() {
    testing::QmlHarness harness;
    (void)harness.load(gLoaded);
}

TEST(QmlWarningFailureTest, WarningsOfQmlAndJavaScriptFailTheTest) {
    struct Case {
        const char* name;
        const char* qml;
        const char* reported;
    };
    const Case cases[] = {
        {"type error in a binding", "Item { width: undefinedThing.width }", "undefinedThing"},
        {"console warning", "Item { Component.onCompleted: console.warn(\"watch out\") }",
         "watch out"},
        {"read through null", "Item { property Item other; width: other.width }", "null"},
    };
    for (const Case& c : cases) {
        gLoaded = QString::fromUtf8(c.qml);
        SCOPED_TRACE(c.name);
        EXPECT_NONFATAL_FAILURE(loadIntoAFreshHarness(), c.reported);
    }
    // Plain output is no warning.
    gLoaded = QStringLiteral("Item { Component.onCompleted: console.log(\"hello\") }");
    loadIntoAFreshHarness();
}

}  // namespace
}  // namespace morvanta
