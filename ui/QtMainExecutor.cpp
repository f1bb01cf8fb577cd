#include "ui/QtMainExecutor.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

#include "platform/EventDescriptors.h"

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

void QtMainExecutor::postAfterOnBootClock(std::chrono::steady_clock::duration delay, Work work) {
    // Armed now, on the calling thread, so the delay counts from the request.
    auto timer = std::make_shared<platform::BootClockTimer>(delay);
    QObject* context = context_;
    post([context, timer, work = std::move(work)]() mutable {
        // The notifier is the context's child, so deleting the context also releases the
        // timer and the work that has not run yet.
        auto* notifier = new QSocketNotifier(timer->descriptor(), QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context,
                         [notifier, timer, work = std::move(work)]() mutable {
                             notifier->setEnabled(false);
                             timer->drain();
                             Work job = std::move(work);
                             notifier->deleteLater();
                             job();
                         });
    });
}

bool QtMainExecutor::isMainThread() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace morvanta
