// morvanta-reference-window: one dark Qt Quick window with a line of text, as little as a Qt
// Quick program can be. With MORVANTA_REPORT_FIRST_FRAME set it writes "first-frame" to
// standard error once its first frame is on screen, as the program does.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { title: \"Reference\"; width: 1440; height: 900; visible: true; color: \"#0b131b\"\n"
                    "  Text { text: \"Reference\"; color: \"white\" } }\n");
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        return 1;
    }
    if (std::getenv("MORVANTA_REPORT_FIRST_FRAME") != nullptr) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
            static bool reported = false;
            if (!reported) {
                reported = true;
                std::fputs("first-frame\n", stderr);
                std::fflush(stderr);
            }
        });
    }
    return QGuiApplication::exec();
}
