#pragma once

#include <QQmlEngine>

namespace morvanta::testing {

// Fails the running test on every warning of the QML and JavaScript categories, and on
// every QML error an engine reports (binding errors print without a category of their
// own, so the harness listens to each engine as well).
void failTestsOnQmlWarnings();
void failTestsOnWarningsOf(QQmlEngine& engine);

}  // namespace morvanta::testing
