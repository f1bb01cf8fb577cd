#include "ui/QtDesktopServices.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvanta {
namespace {

// The pasteboard replaces the clipboard's text, bytes as given (UTF-8 included).
TEST(QtDesktopServicesTest, PasteboardReplacesTheClipboardText) {
    QtPasteboard pasteboard;
    for (const std::string text : {"/home/user/Profiles/0f4c", "Профиль «Работа»", ""}) {
        EXPECT_TRUE(pasteboard.setString(text));
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    }
}

// Listeners hear each change to active, not a repeated one nor other states, and an
// ended subscription hears nothing.
TEST(QtDesktopServicesTest, ActivityTellsListenersWhenTheApplicationBecomesActive) {
    QtApplicationActivity activity;
    std::vector<std::string> heard;
    Subscription first = activity.onBecameActive([&] { heard.push_back("first"); });
    const Subscription second = activity.onBecameActive([&] { heard.push_back("second"); });

    activity.applicationStateChanged(Qt::ApplicationInactive);
    activity.applicationStateChanged(Qt::ApplicationActive);
    activity.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

    first.reset();
    activity.applicationStateChanged(Qt::ApplicationSuspended);
    activity.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "second"}));
    EXPECT_EQ(activity.isActive(),
              QGuiApplication::applicationState() == Qt::ApplicationActive);
}

}  // namespace
}  // namespace morvanta
