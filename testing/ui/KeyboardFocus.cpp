/*
 * Drives and checks keyboard navigation in a QmlHarness window with real Tab key clicks sent
 * through QTest, settling after each one. walkWithTab records a TabStop for each focused item: the
 * FocusRing child it draws, found by shownFocusRing, and whether isCutOff finds that ring clipped.
 * everyStopDrawsItsRingWhole and everyStopIsNamed turn a recorded walk into a gtest assertion that
 * lists every stop that fails. tabTo and leaveAndComeBack move the focus as a person would, and
 * shownFocusRings searches the whole window for rings drawn now.
 */
#include "testing/ui/KeyboardFocus.h"

#include <QAccessible>
#include <QQuickWindow>
#include <QWindow>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QTest>

#include <algorithm>

namespace morvanta::testing {

QQuickItem* shownFocusRing(QQuickItem* control) {
    if (control == nullptr) {
        return nullptr;
    }
    for (QQuickItem* child : control->childItems()) {
        // QML types have class names made of their type name and a suffix Qt adds, so the match is
        // on the prefix. A ring that exists but is hidden or fully transparent does not count.
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(QStringLiteral("FocusRing_QMLTYPE")) &&
            child->isVisible() && child->opacity() > 0) {
            return child;
        }
    }
    return nullptr;
}

bool isCutOff(QQuickItem* item) {
    // The item's rectangle in scene coordinates, compared with each clipping rectangle in the same
    // space. For example, a ring spanning (-2,-2) to (22,22) is not contained in an 800×600
    // window's (0,0,800,600), so it counts as cut off.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QQuickWindow* window = item->window();
    if (window != nullptr && !QRectF(0, 0, window->width(), window->height()).contains(area)) {
        return true;
    }
    // Only ancestors with clip set cut their children off, and the whole chain up to the root is
    // checked. An unclipping ancestor smaller than the item is passed over.
    for (QQuickItem* ancestor = item->parentItem(); ancestor != nullptr; ancestor = ancestor->parentItem()) {
        if (ancestor->clip() &&
            !ancestor->mapRectToScene(QRectF(0, 0, ancestor->width(), ancestor->height())).contains(area)) {
            return true;
        }
    }
    return false;
}

std::string TabStop::describe() const {
    if (item == nullptr) {
        return "nothing";
    }
    // Taking the part before "_QML" drops the generated suffix, so a FocusRing instance reads
    // "FocusRing 'name'". C++ class names have no such part and stay whole.
    return (QString::fromLatin1(item->metaObject()->className()).section(QStringLiteral("_QML"), 0, 0) +
            QStringLiteral(" '") + item->objectName() + QStringLiteral("'"))
        .toStdString();
}

std::vector<TabStop> walkWithTab(QmlHarness& harness, int limit) {
    std::vector<TabStop> stops;
    QQuickWindow& window = harness.window();
    // A chain that never comes back to a recorded stop ends after `limit` presses. If Tab focuses
    // nothing, a null stop is recorded, and the next press, still null, ends the walk.
    for (int press = 0; press < limit; ++press) {
        QTest::keyClick(&window, Qt::Key_Tab);
        harness.settle();
        QQuickItem* focused = window.activeFocusItem();
        // Round the chain once.
        if (std::any_of(stops.begin(), stops.end(), [&](const TabStop& stop) { return stop.item == focused; })) {
            break;
        }
        TabStop stop;
        stop.item = focused;
        stop.ring = shownFocusRing(focused);
        // Clipping is measured only when there is a ring, so a stop without a ring keeps cutOff
        // false.
        stop.cutOff = stop.ring != nullptr && isCutOff(stop.ring);
        stops.push_back(stop);
    }
    return stops;
}

bool tabTo(QmlHarness& harness, QQuickItem* target, bool backwards, int limit) {
    QQuickWindow& window = harness.window();
    // The check comes before each press, so an already focused target costs no press, and a null
    // target returns false at once. The check after the loop sees the effect of the last press.
    for (int press = 0; press < limit && target != nullptr; ++press) {
        if (window.activeFocusItem() == target) {
            return true;
        }
        if (backwards) {
            QTest::keyClick(&window, Qt::Key_Backtab, Qt::ShiftModifier);
        } else {
            QTest::keyClick(&window, Qt::Key_Tab);
        }
        harness.settle();
    }
    return target != nullptr && window.activeFocusItem() == target;
}

::testing::AssertionResult everyStopDrawsItsRingWhole(const std::vector<TabStop>& stops) {
    // An empty walk would otherwise pass, since no stop could fail.
    if (stops.empty()) {
        return ::testing::AssertionFailure() << "Tab focused nothing";
    }
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool failed = false;
    for (const TabStop& stop : stops) {
        if (stop.ring == nullptr || stop.cutOff) {
            if (!failed) {
                // The first failing stop replaces the success and later ones append, giving for
                // example "QQuickButton 'save' draws no focus ring; ".
                result = ::testing::AssertionFailure();
                failed = true;
            }
            result << stop.describe() << (stop.ring == nullptr ? " draws no focus ring; " : " has its ring cut off; ");
        }
    }
    return result;
}

::testing::AssertionResult everyStopIsNamed(const std::vector<TabStop>& stops) {
    // While assistive technology listens (never in these tests), a control without a name of
    // its own is named by its text, a field by its placeholder.
    const auto nameOf = [](QQuickItem* item) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        QString name = accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty() && item->inherits("QQuickAbstractButton")) {
            name = item->property("text").toString();
        }
        if (name.trimmed().isEmpty() && item->inherits("QQuickTextField")) {
            name = item->property("placeholderText").toString();
        }
        return name.trimmed();
    };
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool failed = false;
    for (const TabStop& stop : stops) {
        // A null item, where Tab focused nothing, counts as unnamed too.
        if (stop.item == nullptr || nameOf(stop.item).isEmpty()) {
            if (!failed) {
                result = ::testing::AssertionFailure();
                failed = true;
            }
            result << stop.describe() << " has no accessible name; ";
        }
    }
    return result;
}

bool leaveAndComeBack(QmlHarness& harness) {
    // On X11 the window left for another program's is first told it is no longer active, with
    // no reason of its own.
    QFocusEvent leaving(QEvent::FocusOut, Qt::OtherFocusReason);
    // Sent synchronously, so the window has handled the loss of focus before another window is
    // activated.
    QCoreApplication::sendEvent(&harness.window(), &leaving);
    harness.settle();
    // A local plain window to take the activation. If it never becomes active within the wait
    // limit, the harness window is not reactivated and false is returned. It is destroyed on
    // return.
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    if (!QTest::qWaitForWindowActive(&other, kEventWaitLimitMs)) {
        return false;
    }
    harness.settle();
    harness.window().requestActivate();
    const bool back = QTest::qWaitForWindowActive(&harness.window(), kEventWaitLimitMs);
    harness.settle();
    return back;
}

std::vector<QQuickItem*> shownFocusRings(QmlHarness& harness) {
    // Searches from the window's content item rather than the loaded item, so rings outside the
    // loaded item count too.
    return harness.items([](QQuickItem* item) { return shownFocusRing(item) != nullptr; },
                         harness.window().contentItem());
}

}  // namespace morvanta::testing
