/*
 * Sets up one QML engine and its windows for a test: the constructor builds a preferences store in
 * a private temporary directory, a language controller and bridge over it, and an engine prepared
 * by InterfaceEngine::install with the given model, then shows the black test window. load and
 * showMainWindow compile QML with the imports prepended. settle runs the event loop and waits out
 * pending polish passes. find and items walk the item tree depth first, and the input methods send
 * mouse and key events to item centres, settling after each.
 */
#include "testing/ui/QmlHarness.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTest>
#include <QThread>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include "testing/ui/QmlWarnings.h"
#include "ui/EventLoopSettling.h"
#include "ui/InterfaceEngine.h"

namespace morvanta::testing {

// Members initialize in declaration order: directory_ before preferences_, preferred_ before the
// controller. The controller's first callback returns the live preferred_, so tests that edit
// preferredLanguages() change its later answers. The second reports whether the caller is on the
// application's thread.
QmlHarness::QmlHarness(QObject* appModel, std::vector<std::string> preferredLanguages,
                       QSize windowSize)
    : preferred_(std::move(preferredLanguages)),
      preferences_(std::make_unique<PreferencesStore>(directory_.path() / "preferences.json")),
      controller_(std::make_unique<AppLanguageController>(
          *preferences_, [this] { return preferred_; },
          [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); })),
      bridge_(std::make_unique<LanguageBridge>(*controller_)),
      engine_(std::make_unique<QQmlEngine>()),
      window_(std::make_unique<QQuickWindow>()) {
    // Hooked before install, so errors raised while installing already fail the test.
    failTestsOnWarningsOf(*engine_);
    InterfaceEngine::install(*engine_, *bridge_, appModel);
    window_->resize(windowSize);
    window_->setColor(Qt::black);
    window_->show();
    // A failure here is recorded without stopping, so construction still finishes.
    if (!QTest::qWaitForWindowExposed(window_.get(), kEventWaitLimitMs)) {
        ADD_FAILURE() << "the test window was not exposed";
    }
}

QmlHarness::~QmlHarness() {
    // Torn down in dependency order: the main window before the content component it was built
    // with, and the loaded root and both windows before the engine.
    mainWindow_.reset();
    mainContent_.reset();
    delete root_;
    root_ = nullptr;
    window_.reset();
    engine_.reset();
    // Deferred deletions of the engine's objects run now, before the model they watch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

QByteArray withImports(const QString& body) {
    return (QStringLiteral("import QtQuick\n"
                           "import QtQuick.Controls.Basic\n"
                           "import QtQuick.Layouts\n"
                           "import Morvanta.Ui\n"
                           "import Morvanta.Bridge\n") +
            body)
        .toUtf8();
}

}  // namespace

QQuickWindow* QmlHarness::showMainWindow(const QString& content) {
    // The old main window goes first, since it was built with the content component that is
    // replaced next.
    mainWindow_.reset();
    mainContent_ = std::make_unique<QQmlComponent>(engine_.get());
    // The URL names the source in error messages. The content stays an uncreated component and is
    // handed over as primaryContent.
    mainContent_->setData(withImports(content), QUrl(QStringLiteral("qrc:/test/MainContent.qml")));
    QQmlComponent frame(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Morvanta/Ui/MorvantaWindow.qml")));
    // qobject_cast yields null both when creation fails and when the root is not a QQuickWindow,
    // and either case takes the failure branch.
    mainWindow_.reset(qobject_cast<QQuickWindow*>(frame.createWithInitialProperties(
        {{"startup", QVariantMap{{"mode", "primary"}}},
         {"primaryContent", QVariant::fromValue(mainContent_.get())}})));
    if (!mainWindow_) {
        // Both error strings are included, since the fault can lie in the frame or in the content.
        ADD_FAILURE() << "the main window could not be built: " << frame.errorString().toStdString()
                      << mainContent_->errorString().toStdString();
        return nullptr;
    }
    mainWindow_->show();
    if (!QTest::qWaitForWindowExposed(mainWindow_.get(), kEventWaitLimitMs)) {
        ADD_FAILURE() << "the main window was not exposed";
    }
    settle();
    return mainWindow_.get();
}

QQuickItem* QmlHarness::load(const QString& body) {
    QQmlComponent component(engine_.get());
    component.setData(withImports(body), QUrl(QStringLiteral("qrc:/test/Loaded.qml")));
    QObject* created = component.create();
    if (created == nullptr) {
        ADD_FAILURE() << "QML could not be built: " << component.errorString().toStdString();
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(created);
    if (item == nullptr) {
        // A built object that is not an Item is deleted here, since no one else holds it.
        delete created;
        ADD_FAILURE() << "the loaded QML is no Item";
        return nullptr;
    }
    // Only one loaded item lives at a time: the previous one is deleted before the new one becomes
    // root_ and takes the content item as its visual parent.
    delete root_;
    root_ = item;
    item->setParentItem(window_->contentItem());
    settle();
    return item;
}

void QmlHarness::settle() {
    settleEventLoop();
    // Layouts apply their sizes in the window's polish pass, which runs on the render
    // loop's own timer: on a busy machine the rounds above can end before it. Wait for it
    // (and for what the new sizes set off) instead of reading half-laid-out items.
    for (QQuickWindow* window : {window_.get(), mainWindow_.get()}) {
        // A hidden window never polishes.
        for (int pass = 0; window != nullptr && window->isVisible() && pass < 5 &&
                           QQuickTest::qIsPolishScheduled(window);
             ++pass) {
            if (!QQuickTest::qWaitForPolish(window, kEventWaitLimitMs)) {
                ADD_FAILURE() << "the test window's layouts did not settle";
                return;
            }
            settleEventLoop();
        }
    }
}

QQuickItem* QmlHarness::find(const QString& objectName) const {
    const auto found = items([&](QQuickItem* item) { return item->objectName() == objectName; });
    // The first match in depth-first order.
    return found.empty() ? nullptr : found.front();
}

QQuickItem* QmlHarness::findInWindow(const QString& objectName) const {
    const auto found =
        items([&](QQuickItem* item) { return item->objectName() == objectName; }, window_->contentItem());
    return found.empty() ? nullptr : found.front();
}

bool QmlHarness::isPopupOpen(const char* objectName) const {
    // Searches the QObject children of the loaded item, not the item tree, so non-Item pop-ups are
    // found. A miss is a non-fatal failure and answers false.
    QObject* found = root_ != nullptr ? root_->findChild<QObject*>(objectName) : nullptr;
    EXPECT_NE(found, nullptr) << objectName;
    return found != nullptr && found->property("opened").toBool();
}

std::vector<QQuickItem*> QmlHarness::items(const std::function<bool(QQuickItem*)>& match,
                                           QQuickItem* root) const {
    std::vector<QQuickItem*> found;
    // A null root means the loaded item. With nothing loaded, the walk starts at null and returns
    // nothing.
    std::vector<QQuickItem*> pending = {root != nullptr ? root : root_};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item == nullptr) {
            continue;
        }
        if (match(item)) {
            found.push_back(item);
        }
        const auto children = item->childItems();
        // Depth first, in the children's order.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            pending.push_back(*child);
        }
    }
    return found;
}

std::vector<QQuickItem*> QmlHarness::texts(QQuickItem* root) const {
    return items([](QQuickItem* item) { return item->inherits("QQuickText"); }, root);
}

QPoint QmlHarness::centreOf(QQuickItem* item) const {
    // Item coordinates converted to the scene and rounded: an item 101 wide at scene x 0 gives x
    // 50.5, which rounds to 51.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void QmlHarness::click(QQuickItem* item) {
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    settle();
}

void QmlHarness::press(QQuickItem* item) {
    QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    settle();
}

void QmlHarness::release(QQuickItem* item) {
    QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    settle();
}

void QmlHarness::typeText(const QString& text) {
    // QTest's string form needs a widget; a window takes one key at a time (ASCII).
    for (const QChar character : text) {
        // toLatin1 turns a character outside Latin-1 into 0.
        QTest::keyClick(window_.get(), character.toLatin1());
    }
    settle();
}

QImage QmlHarness::grab() {
    // Settles first, so the image shows the state after pending layouts.
    settle();
    return window_->grabWindow();
}

}  // namespace morvanta::testing
