#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/presentation/MenuBarPresentation.h"
#include "core/foundation/PreferencesStore.h"
#include "core/foundation/Subscription.h"

namespace morvanta {

// What the menu-bar label and the usage popover read, and what they do. Over the model in
// the program; over fixed rows in the screenshot tool and the view tests.
struct MenuBarSource {
    std::function<std::vector<ProfileMenuUsage>()> profiles;
    std::function<std::optional<UsageResetNotice>()> notice;
    // The stored name mode, read at every render and never written.
    std::function<std::optional<std::string>()> storedNameMode;
    std::function<void()> refreshUsage;
    std::function<void()> dismissNotice;
    std::function<std::chrono::system_clock::time_point()> now;
};

// The label and the popover as QML sees them: `label` and `popover` are plain values built
// from the presentation in app/MenuBarPresentation, texts as keys the views render in
// UiLanguage.code. `now` moves on a timer only while a view showing relative times asks
// for it (`ticking`), so an idle program is never woken for them.
class MenuBarBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap label READ label NOTIFY changed)
    Q_PROPERTY(QVariantMap popover READ popover NOTIFY changed)
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
    Q_PROPERTY(bool ticking READ ticking WRITE setTicking NOTIFY tickingChanged)

public:
    explicit MenuBarBridge(MenuBarSource source, QObject* parent = nullptr);
    // Over the program's model and preferences store: rebuilt after every change of the
    // model's fields and of the stored name mode.
    static MenuBarSource sourceOver(AppModel& model, PreferencesStore& preferences);
    // Rebuilds after each model change and name-mode change until the bridge goes.
    void follow(AppModel& model, PreferencesStore& preferences);

    [[nodiscard]] QVariantMap label() const { return label_; }
    [[nodiscard]] QVariantMap popover() const { return popover_; }
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] bool ticking() const { return ticker_.isActive(); }
    void setTicking(bool ticking);

    // The presentation of the label as it is now (the tray draws it).
    [[nodiscard]] const MenuBarLabelPresentation& labelPresentation() const noexcept { return labelPresentation_; }

    // Reads the source again and signals `changed` when something differs.
    void update();

    Q_INVOKABLE void refreshUsage();
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void openMainWindow() { emit openMainWindowRequested(); }
    Q_INVOKABLE void quit() { emit quitRequested(); }
    Q_INVOKABLE QString spokenLabel(int entry, const QString& language) const;
    Q_INVOKABLE QString noticeMessage(const QString& language) const;
    // The time from now to `target` as a relative phrase of the language.
    Q_INVOKABLE QString relativeTime(const QDateTime& target, const QString& language) const;

signals:
    void changed();
    void nowChanged();
    void tickingChanged();
    void openMainWindowRequested();
    void quitRequested();

private:
    MenuBarSource source_;
    MenuBarLabelPresentation labelPresentation_;
    std::optional<UsageResetNotice> notice_;
    QVariantMap label_;
    QVariantMap popover_;
    QTimer ticker_;
    Subscription modelSubscription_;
    Subscription modeSubscription_;
};

}  // namespace morvanta
