#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/DesktopServices.h"
#include "core/foundation/Subscription.h"

namespace morvanta {

// The clipboard of the Qt application.
class QtPasteboard final : public Pasteboard {
public:
    void clearContents() override;
    bool setString(const std::string& text) override;
};

// Whether the application is the active one, from Qt's application state. It also tells
// its listeners each time the application becomes active (the moment the shell re-reads
// what a desktop does not announce, the preferred languages among them).
class QtApplicationActivity final : public QObject, public ApplicationActivity {
    Q_OBJECT

public:
    // Follows the QGuiApplication, which must exist.
    explicit QtApplicationActivity(QObject* parent = nullptr);

    [[nodiscard]] bool isActive() const override;
    [[nodiscard]] Subscription onBecameActive(std::function<void()> listener);

public slots:
    // Connected to QGuiApplication::applicationStateChanged.
    void applicationStateChanged(Qt::ApplicationState state);

private:
    struct Listeners;
    std::shared_ptr<Listeners> listeners_;
    Qt::ApplicationState lastState_;
};

}  // namespace morvanta
