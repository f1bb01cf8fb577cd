#include "testing/ui/QmlWarnings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QQmlError>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>

namespace morvanta::testing {

namespace {

QtMessageHandler previousHandler = nullptr;

bool fromQml(const QMessageLogContext& context) {
    const QByteArray category = context.category != nullptr ? context.category : "";
    if (category == "qml" || category == "js" || category.startsWith("qt.qml")) {
        return true;
    }
    // The engine prints its errors in the default category, with the QML file as source.
    const QByteArray file = context.file != nullptr ? context.file : "";
    return file.endsWith(".qml") || file.startsWith("qrc:") || file.startsWith("file:");
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml(context) &&
        ::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << "QML warning: " << message.toStdString();
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

}  // namespace

void failTestsOnQmlWarnings() {
    previousHandler = qInstallMessageHandler(handler);
}

void failTestsOnWarningsOf(QQmlEngine& engine) {
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError>& errors) {
        for (const QQmlError& error : errors) {
            ADD_FAILURE() << "QML error: " << error.toString().toStdString();
        }
    });
    // Reported through the signal above; printing them as well would count them twice.
    engine.setOutputWarningsToStandardError(false);
}

}  // namespace morvanta::testing
