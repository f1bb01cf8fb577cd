#include "ui/QtMainExecutor.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <utility>

namespace morvanta {

QtMainExecutor::QtMainExecutor() : context_(new QObject) {}

QtMainExecutor::~QtMainExecutor() {
    // Queued calls and timers die with their context; nothing of theirs runs afterwards.
    delete context_;
}

void QtMainExecutor::post(Work work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(std::chrono::steady_clock::duration delay, Work work) {
    using std::chrono::milliseconds;
    auto interval = std::chrono::ceil<milliseconds>(delay);
    if (interval < milliseconds::zero()) {
        interval = milliseconds::zero();
    }
    QObject* context = context_;
    post([context, interval, work = std::move(work)]() mutable {
        // The timer is the context's child, so deleting the context also releases the
        // work of a timer that has not fired yet.
        auto* timer = new QTimer(context);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, context,
                         [timer, work = std::move(work)]() mutable {
                             Work job = std::move(work);
                             timer->deleteLater();
                             job();
                         });
        timer->start(interval);
    });
}

bool QtMainExecutor::isMainThread() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace morvanta
