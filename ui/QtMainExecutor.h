#pragma once

#include <QObject>
#include <QPointer>

#include "app/Executors.h"

namespace morvanta {

// The model's main executor on the Qt event loop of the thread that creates it (the GUI
// thread). Work is queued as events; work still queued when the executor goes away is
// dropped with it, never run.
class QtMainExecutor final : public MainExecutor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;

    void post(Work work) override;
    // The delay starts once the request has reached the GUI thread: a Qt timer belongs to
    // one thread, so it is started there.
    void postAfter(std::chrono::steady_clock::duration delay, Work work) override;
    // A timer descriptor on the boot clock (platform::BootClockTimer) watched by the event
    // loop: Qt's timers count on the monotonic clock, which stops while suspended.
    void postAfterOnBootClock(std::chrono::steady_clock::duration delay, Work work) override;
    [[nodiscard]] bool isMainThread() const override;

private:
    // Owns every queued call and every timer; deleting it drops them.
    QObject* context_;
};

}  // namespace morvanta
