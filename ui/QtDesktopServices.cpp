/*
 * Backs the Pasteboard with the Qt application's clipboard and ApplicationActivity with Qt's
 * application state. Listeners sit in a shared map keyed by increasing IDs, and each Subscription
 * holds only a weak pointer to it, so ending one erases its entry while the map lives.
 */
#include "ui/QtDesktopServices.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdint>
#include <map>
#include <vector>

namespace morvanta {

void QtPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear();
}

bool QtPasteboard::setString(const std::string& text) {
    const QString value = QString::fromStdString(text);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(value);
    // The clipboard reports no failure of its own; reading it back does.
    return clipboard->text() == value;
}

struct QtApplicationActivity::Listeners {
    // An ordered map with increasing IDs, so listeners run in the order they subscribed.
    std::map<std::uint64_t, std::function<void()>> byID;
    std::uint64_t nextID = 0;
};

QtApplicationActivity::QtApplicationActivity(QObject* parent)
    : QObject(parent),
      listeners_(std::make_shared<Listeners>()),
      lastState_(QGuiApplication::applicationState()) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &QtApplicationActivity::applicationStateChanged);
}

bool QtApplicationActivity::isActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

Subscription QtApplicationActivity::onBecameActive(std::function<void()> listener) {
    const std::uint64_t id = listeners_->nextID++;
    listeners_->byID.emplace(id, std::move(listener));
    // If the activity is destroyed first, the lock fails and ending the subscription does nothing.
    return Subscription([weak = std::weak_ptr<Listeners>(listeners_), id] {
        if (const auto listeners = weak.lock()) {
            listeners->byID.erase(id);
        }
    });
}

void QtApplicationActivity::applicationStateChanged(Qt::ApplicationState state) {
    // Inactive then Active notifies; Active repeated does not.
    const bool becameActive = state == Qt::ApplicationActive && lastState_ != state;
    lastState_ = state;
    if (!becameActive) {
        return;
    }
    // A listener may unsubscribe itself or another.
    std::vector<std::uint64_t> ids;
    for (const auto& entry : listeners_->byID) {
        ids.push_back(entry.first);
    }
    for (const std::uint64_t id : ids) {
        const auto found = listeners_->byID.find(id);
        if (found != listeners_->byID.end()) {
            // Copied so the listener survives erasing its own entry while it runs.
            const auto listener = found->second;
            listener();
        }
    }
}

}  // namespace morvanta
