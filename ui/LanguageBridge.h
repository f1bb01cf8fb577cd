#pragma once

#include <QObject>
#include <QString>

#include "app/AppLanguageController.h"
#include "ui/FieldNoticeCoalescer.h"

namespace morvanta {

// The language controller as QML sees it (the singleton UiLanguage): `code` is the resolved
// language every text is rendered in, `preference` the picker's selection.
class LanguageBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString preference READ preference NOTIFY preferenceChanged)
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)

public:
    explicit LanguageBridge(AppLanguageController& controller, QObject* parent = nullptr);

    [[nodiscard]] QString preference() const;
    [[nodiscard]] QString code() const;
    [[nodiscard]] AppLanguageController& controller() const noexcept { return controller_; }

    Q_INVOKABLE void select(const QString& choice);

signals:
    void preferenceChanged();
    void codeChanged();

private:
    AppLanguageController& controller_;
    FieldNoticeCoalescer notices_;
};

}  // namespace morvanta
