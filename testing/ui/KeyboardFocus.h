#pragma once

#include <QQuickItem>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

#include "testing/ui/QmlHarness.h"

namespace morvanta::testing {

// The focus ring (FocusRing) `control` draws now, or null when it draws none.
[[nodiscard]] QQuickItem* shownFocusRing(QQuickItem* control);

// Whether something cuts `item` off: an ancestor that clips its children or the window's edge.
[[nodiscard]] bool isCutOff(QQuickItem* item);

// One stop of a walk with Tab: the item that took the focus, the ring it draws (null when none)
// and whether that ring is cut off.
struct TabStop {
    QQuickItem* item = nullptr;
    QQuickItem* ring = nullptr;
    bool cutOff = false;

    // "<type> <objectName>", for failure messages.
    [[nodiscard]] std::string describe() const;
};

// Presses Tab in the harness's window until the focus comes back to the first stop (or after
// `limit` presses), recording each stop.
[[nodiscard]] std::vector<TabStop> walkWithTab(QmlHarness& harness, int limit = 80);

// Presses Tab (Shift+Tab when `backwards`) in the harness's window until `target` has the
// keyboard focus, as a person moves the ring to a control; whether it got there within `limit`
// presses.
[[nodiscard]] bool tabTo(QmlHarness& harness, QQuickItem* target, bool backwards = false, int limit = 40);

// Success when the walk stopped somewhere and every stop drew its ring, whole; else names
// the stops that did not.
[[nodiscard]] ::testing::AssertionResult everyStopDrawsItsRingWhole(const std::vector<TabStop>& stops);

// Activates another window, as a person does who turns to another application, then the
// harness's window again; whether each got the activation (waited for, however busy the
// machine).
[[nodiscard]] bool leaveAndComeBack(QmlHarness& harness);

// Success when every stop tells a screen reader what it is (its accessible name, or the text
// or placeholder the toolkit names it by); else names the stops that say nothing.
[[nodiscard]] ::testing::AssertionResult everyStopIsNamed(const std::vector<TabStop>& stops);

// The focus rings drawn anywhere in the harness's window now.
[[nodiscard]] std::vector<QQuickItem*> shownFocusRings(QmlHarness& harness);

}  // namespace morvanta::testing
