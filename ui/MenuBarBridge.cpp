/*
 * Turns menu-bar usage data into QVariant maps for QML. update() pulls profiles, the reset notice
 * and the stored name mode through the MenuBarSource callbacks and builds a label map and a
 * popover map. It emits changed only when either map or the notice differs from the last one.
 * sourceOver() binds those callbacks to an AppModel and a PreferencesStore, and follow()
 * subscribes to both so that their changes re-run update(). While ticking, a one-second timer
 * re-emits nowChanged. Localized strings are built on request for a given language code.
 */
#include "ui/MenuBarBridge.h"

#include <utility>

#include "app/PreferenceKeys.h"
#include "app/presentation/DateTimeFormatting.h"

namespace morvanta {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Goes through whole milliseconds since the epoch, so any sub-millisecond part is dropped, and the
// result is in UTC.
QDateTime dateOf(std::chrono::system_clock::time_point time) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(), Qt::UTC);
}

AppLanguage languageOf(const QString& code) {
    // An unknown or empty language code falls back to English.
    return appLanguageFromRaw(code.toStdString()).value_or(AppLanguage::english);
}

QVariantMap phrase(const CountedPhrase& counted) {
    // Passes a counted phrase as the raw name of its kind plus its number, leaving the wording to
    // the receiver.
    return {{"kind", qs(std::string(toRaw(counted.kind)))}, {"value", QVariant::fromValue(counted.value)}};
}

QVariantList texts(const std::vector<std::string>& values) {
    QVariantList list;
    for (const std::string& value : values) {
        list.append(qs(value));
    }
    return list;
}

QVariantMap labelValue(const MenuBarLabelPresentation& label) {
    QVariantList entries;
    for (const MenuBarLabelEntry& entry : label.entries) {
        entries.append(QVariantMap{{"id", qs(entry.id.lowerString())},
                                   {"text", qs(entry.text)},
                                   {"fullName", qs(entry.fullName)},
                                   {"color", qs(std::string(kProfileColorTokenTable.toRaw(entry.color)))},
                                   {"usageKey", qs(entry.usage.key)},
                                   {"usageArguments", texts(entry.usage.arguments)}});
    }
    return {{"symbol", MenuBarLabelPresentation::emptySymbol},
            {"emptySpokenLabel", MenuBarLabelPresentation::emptySpokenLabel},
            {"entries", entries},
            {"hiddenCount", static_cast<int>(label.hiddenCount)},
            {"hiddenText", qs(label.hiddenText())},
            {"hiddenSpokenArguments", texts(label.hiddenSpokenLabel().arguments)}};
}

QVariantMap windowValue(const char* label, const CodexUsageWindow& window) {
    // Duration and reset time start as null and are filled in only when the window reports them,
    // so the keys are always present.
    QVariantMap value{{"label", label},
                      {"percentLeft", QVariant::fromValue(window.remainingPercent())},
                      {"duration", QVariant::fromValue(nullptr)},
                      {"resetsAt", QVariant::fromValue(nullptr)}};
    if (const auto minutes = window.windowDurationMinutes()) {
        value["duration"] = phrase(windowDuration(*minutes));
    }
    if (const auto resets = window.resetsAt()) {
        value["resetsAt"] = dateOf(*resets);
    }
    return value;
}

QVariantMap cardValue(const ProfileMenuUsage& profile, bool sharesAccount) {
    const auto kind = profile.availability.kind();
    const UsageStatusPresentation status = usageStatus(profile);
    // Reason, thread and observedAt start as null and buckets as an empty list, so every card has
    // the same keys.
    QVariantMap card{{"id", qs(profile.id.lowerString())},
                     {"fullName", qs(profile.fullName)},
                     {"color", qs(std::string(kProfileColorTokenTable.toRaw(profile.color)))},
                     {"statusText", qs(std::string(status.text))},
                     {"statusSymbol", qs(std::string(status.symbol))},
                     {"statusColor", qs(std::string(status.color))},
                     {"sharesAccount", sharesAccount},
                     {"reason", QVariant::fromValue(nullptr)},
                     {"buckets", QVariantList()},
                     {"thread", QVariant::fromValue(nullptr)},
                     {"observedAt", QVariant::fromValue(nullptr)}};
    if (const auto message = usageCardMessage(profile)) {
        card["reason"] = QString::fromUtf8(message->data(), static_cast<qsizetype>(message->size()));
    }
    if (const auto& snapshot = profile.availability.snapshot()) {
        QVariantList buckets;
        for (const CodexRateLimitBucket& bucket : snapshot->buckets()) {
            QVariantList windows;
            if (bucket.primary) {
                windows.append(windowValue("Primary", *bucket.primary));
            }
            if (bucket.secondary) {
                windows.append(windowValue("Secondary", *bucket.secondary));
            }
            buckets.append(QVariantMap{{"id", qs(bucket.id)}, {"title", qs(bucketTitle(bucket))}, {"windows", windows}});
        }
        card["buckets"] = buckets;
        if (const auto& context = snapshot->threadContext()) {
            const ThreadContextText text = threadContextText(*context);
            card["thread"] = QVariantMap{
                {"plainTotal", text.plainTotal ? QVariant::fromValue(*text.plainTotal) : QVariant::fromValue(nullptr)},
                {"tokens", phrase(text.tokens)}};
        }
        // The observation time is set only for a stale snapshot.
        if (kind == CodexProfileUsageAvailability::Kind::stale) {
            card["observedAt"] = dateOf(snapshot->observedAt());
        }
    }
    return card;
}

QVariantMap popoverValue(const std::vector<ProfileMenuUsage>& profiles, const std::optional<UsageResetNotice>& notice) {
    // The shared-account set is computed once over all profiles, and each card then tests its own
    // id against it.
    const std::set<Uuid> shared = sharedAccountProfileIDs(profiles);
    QVariantList cards;
    for (const ProfileMenuUsage& profile : profiles) {
        cards.append(cardValue(profile, shared.contains(profile.id)));
    }
    return {{"profiles", cards},
            {"listHeight", usageListHeight(profiles.size())},
            {"notice", notice ? QVariant(QVariantMap{{"title", qs(notice->title)}}) : QVariant::fromValue(nullptr)}};
}

}  // namespace

MenuBarBridge::MenuBarBridge(MenuBarSource source, QObject* parent) : QObject(parent), source_(std::move(source)) {
    // Relative times count in minutes and seconds; a tick a second keeps the seconds right.
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &MenuBarBridge::nowChanged);
    update();
}

MenuBarSource MenuBarBridge::sourceOver(AppModel& model, PreferencesStore& preferences) {
    return {.profiles = [&model] { return model.menuBarProfiles(); },
            .notice = [&model] { return model.usageResetNotice(); },
            .storedNameMode =
                [&preferences] { return preferences.stringValue(PreferenceKeys::menuBarProfileNameMode); },
            .refreshUsage = [&model] { model.refreshUsage(); },
            .dismissNotice = [&model] { model.dismissUsageResetNotice(); },
            .now = [] { return std::chrono::system_clock::now(); }};
}

void MenuBarBridge::follow(AppModel& model, PreferencesStore& preferences) {
    // The first callback does nothing, and the second re-runs update() for any field. update()
    // itself drops results that leave the maps equal.
    modelSubscription_ = model.subscribe([](AppModelField) {}, [this](AppModelField) { update(); });
    modeSubscription_ = preferences.observe(PreferenceKeys::menuBarProfileNameMode,
                                            [this] { QMetaObject::invokeMethod(this, [this] { update(); }); });
}

QDateTime MenuBarBridge::now() const {
    return dateOf(source_.now());
}

void MenuBarBridge::setTicking(bool ticking) {
    // Returns early when the timer already matches, so tickingChanged fires only on a real change.
    if (ticking == ticker_.isActive()) {
        return;
    }
    if (ticking) {
        ticker_.start();
        // Emitting at once on start refreshes times that went stale while the timer was off,
        // instead of waiting a second.
        emit nowChanged();
    } else {
        ticker_.stop();
    }
    emit tickingChanged();
}

void MenuBarBridge::update() {
    const std::vector<ProfileMenuUsage> profiles = source_.profiles();
    std::optional<UsageResetNotice> notice = source_.notice();
    MenuBarLabelPresentation label = menuBarLabel(profiles, source_.storedNameMode());
    QVariantMap labelValueNow = labelValue(label);
    QVariantMap popoverNow = popoverValue(profiles, notice);
    // The notice is compared on its own because the popover map holds only its title, while
    // noticeMessage() reads the whole notice.
    if (labelValueNow == label_ && popoverNow == popover_ && notice == notice_) {
        return;
    }
    // The typed label is kept so that spokenLabel() can localize one entry later, since the maps
    // hold only rendered strings.
    labelPresentation_ = std::move(label);
    notice_ = std::move(notice);
    label_ = std::move(labelValueNow);
    popover_ = std::move(popoverNow);
    emit changed();
}

void MenuBarBridge::refreshUsage() {
    source_.refreshUsage();
}

void MenuBarBridge::dismissNotice() {
    source_.dismissNotice();
    // update() runs straight after the dismissal, so the result shows even if no model notice
    // follows.
    update();
}

QString MenuBarBridge::spokenLabel(int entry, const QString& language) const {
    // An index outside the last stored label's entries gives an empty string.
    if (entry < 0 || static_cast<std::size_t>(entry) >= labelPresentation_.entries.size()) {
        return {};
    }
    return qs(morvanta::spokenLabel(labelPresentation_.entries[static_cast<std::size_t>(entry)], languageOf(language)));
}

QString MenuBarBridge::noticeMessage(const QString& language) const {
    return notice_ ? qs(notice_->localizedMessage(languageOf(language))) : QString();
}

QString MenuBarBridge::relativeTime(const QDateTime& target, const QString& language) const {
    // Converts back through milliseconds, the scale dateOf uses, and measures against the source's
    // clock rather than QDateTime's.
    const std::chrono::system_clock::time_point when{std::chrono::milliseconds(target.toMSecsSinceEpoch())};
    return qs(relativeTimeText(when, source_.now(), languageOf(language)));
}

}  // namespace morvanta
