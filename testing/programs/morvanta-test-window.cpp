// morvanta-test-window: a small Qt window, for tests of the graphical session a launch
// hands on. It opens a window on the display its environment names and exits 0 as soon as
// the window is shown; 2 when it is not shown within the tests' limit for what is sure to
// happen. Without a display Qt itself gives up (it aborts).

#include <unistd.h>

#include <QGuiApplication>
#include <QRasterWindow>
#include <QTimer>

#include "testing/ProcessInspection.h"

namespace {

class ShownWindow final : public QRasterWindow {
protected:
    void exposeEvent(QExposeEvent* event) override {
        QRasterWindow::exposeEvent(event);
        if (isExposed()) {
            // At once, without Qt's teardown: being shown is all this program proves.
            ::_exit(0);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    ShownWindow window;
    window.resize(120, 80);
    window.show();
    QTimer::singleShot(morvanta::testing::kEventWaitLimitMs, [] { QCoreApplication::exit(2); });
    return QGuiApplication::exec();
}
