#include "ui/FieldNoticeCoalescer.h"

#include <QMetaObject>

namespace morvanta {

FieldNoticeCoalescer::FieldNoticeCoalescer(std::function<void(int)> emitChanged, QObject* parent)
    : QObject(parent), emitChanged_(std::move(emitChanged)) {}

void FieldNoticeCoalescer::noteChanged(int field) {
    changed_.insert(field);
    if (!flushQueued_) {
        flushQueued_ = true;
        QMetaObject::invokeMethod(this, &FieldNoticeCoalescer::flush, Qt::QueuedConnection);
    }
}

void FieldNoticeCoalescer::flush() {
    flushQueued_ = false;
    // A signal's handler may store again; that store waits for the next turn.
    const std::set<int> fields = std::exchange(changed_, {});
    for (const int field : fields) {
        emitChanged_(field);
    }
    if (!fields.empty() && flushed_) {
        flushed_();
    }
}

}  // namespace morvanta
