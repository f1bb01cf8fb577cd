#pragma once

#include <QObject>
#include <QString>

#include "app/ApplicationStartup.h"

namespace morvanta {

// The start-up object as the main window sees it: its mode, the secondary's title and message
// (what is known of the lease's holder), the blocked message, and the hand-over the secondary
// view starts.
class StartupBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode CONSTANT)
    Q_PROPERTY(QString secondaryTitle READ secondaryTitle NOTIFY secondaryTextsChanged)
    Q_PROPERTY(QString secondaryMessage READ secondaryMessage NOTIFY secondaryTextsChanged)
    Q_PROPERTY(QString blockedMessage READ blockedMessage CONSTANT)

public:
    explicit StartupBridge(ApplicationStartup& startup, QObject* parent = nullptr);

    [[nodiscard]] QString mode() const;
    [[nodiscard]] QString secondaryTitle() const;
    [[nodiscard]] QString secondaryMessage() const;
    [[nodiscard]] QString blockedMessage() const;

    Q_INVOKABLE void startForwarding() { startup_.startForwarding(); }
    Q_INVOKABLE void cancelForwarding() { startup_.cancelForwarding(); }
    Q_INVOKABLE void quit() { emit quitRequested(); }

signals:
    void secondaryTextsChanged();
    void quitRequested();

private:
    ApplicationStartup& startup_;
};

}  // namespace morvanta
