#include "shell/MenuBarTray.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlEngine>
#include <QScreen>

#include "app/presentation/MenuBarPresentation.h"
#include "core/foundation/AppLocalization.h"
#include "ui/SymbolGlyphs.h"

namespace morvanta {

namespace {

constexpr int kIconHeight = 22;

QString glyphText(const char* symbol) {
    const char32_t codePoint = SymbolGlyphs::glyph(symbol).value_or(SymbolGlyphs::unknownGlyph);
    return QString::fromUcs4(&codePoint, 1);
}

// The symbol and, when given, a short text beside it, white on transparent.
QIcon drawIcon(const QString& text) {
    QFont symbolFont(QString::fromUtf8(SymbolGlyphs::fontFamily));
    symbolFont.setPixelSize(18);
    QFont textFont;
    textFont.setPixelSize(13);
    const int textWidth = text.isEmpty() ? 0 : QFontMetrics(textFont).horizontalAdvance(text) + 4;
    QPixmap pixmap(kIconHeight + textWidth, kIconHeight);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    painter.setFont(symbolFont);
    painter.drawText(QRect(0, 0, kIconHeight, kIconHeight), Qt::AlignCenter,
                     glyphText(MenuBarLabelPresentation::emptySymbol));
    if (!text.isEmpty()) {
        painter.setFont(textFont);
        painter.drawText(QRect(kIconHeight + 2, 0, textWidth, kIconHeight), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    return QIcon(pixmap);
}

}  // namespace

MenuBarTrayContent::MenuBarTrayContent(MenuBarBridge* menuBar, LanguageBridge& language, QObject* parent)
    : QObject(parent), menuBar_(menuBar), language_(language) {
    if (menuBar_ != nullptr) {
        connect(menuBar_, &MenuBarBridge::changed, this, &MenuBarTrayContent::render);
    }
    connect(&language_, &LanguageBridge::codeChanged, this, &MenuBarTrayContent::render);
    render();
}

void MenuBarTrayContent::render() {
    const AppLanguage language = language_.controller().resolved();
    const auto text = [language](const char* key) {
        return QString::fromStdString(AppLocalization::format(key, {}, language));
    };
    Texts texts;
    texts.quit = text("Quit");
    if (menuBar_ == nullptr) {
        texts.unavailable = text("Morvanta is unavailable");
        texts.toolTip = texts.unavailable;
    } else {
        texts.open = text("Open Morvanta");
        texts.checkForUpdates = text("Check for Updates...");
        const MenuBarLabelPresentation& label = menuBar_->labelPresentation();
        if (!label.entries.empty()) {
            texts.iconText = QString::fromStdString(label.entries.front().text);
        }
        texts.toolTip = QString::fromStdString(menuBarToolTip(label, language));
    }
    if (texts != texts_) {
        texts_ = std::move(texts);
        emit changed();
    }
}

MenuBarTray::MenuBarTray(MenuBarBridge* menuBar, QQmlEngine& engine, LanguageBridge& language, QObject* parent)
    : QObject(parent), menuBar_(menuBar), content_(menuBar, language) {
    if (menuBar_ != nullptr) {
        open_ = menu_.addAction(QString());
        checkForUpdates_ = menu_.addAction(QString());
        checkForUpdates_->setEnabled(false);
        connect(open_, &QAction::triggered, this, &MenuBarTray::openMainWindowRequested);
        connect(checkForUpdates_, &QAction::triggered, this, &MenuBarTray::checkForUpdatesRequested);
        connect(menuBar_, &MenuBarBridge::openMainWindowRequested, this, [this] {
            if (popover_) {
                popover_->hide();
            }
            emit openMainWindowRequested();
        });
        connect(menuBar_, &MenuBarBridge::quitRequested, this, &MenuBarTray::quitRequested);

        popover_ = std::make_unique<QQuickView>(&engine, nullptr);
        popover_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        popover_->setResizeMode(QQuickView::SizeViewToRootObject);
        popover_->setInitialProperties({{"menuBar", QVariant::fromValue(static_cast<QObject*>(menuBar_))}});
        popover_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Morvanta/Ui/MorvantaMenuBarView.qml")));
        connect(popover_.get(), &QWindow::activeChanged, this, [this] {
            if (!popover_->isActive()) {
                popover_->hide();
            }
        });
        connect(popover_.get(), &QWindow::visibleChanged, this,
                [this](bool visible) { menuBar_->setTicking(visible); });
    } else {
        unavailable_ = menu_.addAction(QString());
        unavailable_->setEnabled(false);
    }
    menu_.addSeparator();
    quit_ = menu_.addAction(QString());
    connect(quit_, &QAction::triggered, this, &MenuBarTray::quitRequested);
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            togglePopover();
        }
    });
    connect(&content_, &MenuBarTrayContent::changed, this, &MenuBarTray::show);
    show();
    icon_.show();
}

MenuBarTray::~MenuBarTray() {
    icon_.hide();
}

void MenuBarTray::setUpdateCommandEnabled(bool enabled) {
    if (checkForUpdates_ != nullptr) {
        checkForUpdates_->setEnabled(enabled);
    }
}

void MenuBarTray::show() {
    const MenuBarTrayContent::Texts& texts = content_.texts();
    quit_->setText(texts.quit);
    if (unavailable_ != nullptr) {
        unavailable_->setText(texts.unavailable);
    } else {
        open_->setText(texts.open);
        checkForUpdates_->setText(texts.checkForUpdates);
    }
    icon_.setIcon(drawIcon(texts.iconText));
    icon_.setToolTip(texts.toolTip);
}

void MenuBarTray::togglePopover() {
    if (!popover_) {
        menu_.popup(QCursor::pos());
        return;
    }
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    // Below the tray icon where the desktop tells where it is, else at the pointer.
    const QRect tray = icon_.geometry();
    QPoint at = tray.isValid() ? QPoint(tray.center().x() - popover_->width() / 2, tray.bottom() + 4) : QCursor::pos();
    if (const QScreen* screen = QGuiApplication::screenAt(at)) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
        if (at.y() + popover_->height() > area.bottom()) {
            at.setY(std::max(area.top(), tray.top() - popover_->height() - 4));
        }
    }
    popover_->setPosition(at);
    popover_->show();
    popover_->raise();
    popover_->requestActivate();
}

}  // namespace morvanta
