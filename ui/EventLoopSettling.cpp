#include "ui/EventLoopSettling.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace morvanta {

void settleEventLoop() {
    // Each round delivers what the last one queued; chains in the views are a few steps
    // long, so a fixed number of rounds reaches a state where nothing new is ready.
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace morvanta
