#include "shell/MenuBarTray.h"

#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "app/presentation/MenuBarPresentation.h"
#include "core/foundation/AppLocalization.h"
#include "core/usage/TrayBusProbe.h"
#include "platform/CountedThread.h"
#include "ui/ColourContrast.h"
#include "ui/SymbolGlyphs.h"

namespace morvanta {

namespace {

// How long the bus gets to answer the tray's questions, and how soon it is asked again when it
// did not.
constexpr std::chrono::seconds kTrayBusBound{2};
constexpr std::chrono::seconds kTrayBusRecheck{5};

constexpr const char* kTrayPalette =
    "import QtQuick\nimport Morvanta.Ui\nQtObject {\n"
    "    function background() { return AppPalette.background }\n"
    "    function profileColor(token) { return AppPalette.profileColor(token) }\n}\n";

QString glyphText(const char* symbol) {
    const char32_t codePoint = SymbolGlyphs::glyph(symbol).value_or(SymbolGlyphs::unknownGlyph);
    return QString::fromUcs4(&codePoint, 1);
}

// The largest size of `font` at which `text`'s ink fits in `box`, and where its ink then is.
QRectF fitInk(QFont& font, const QString& text, QSizeF box) {
    // A glyph's ink is never taller than its pixel size by much; start a little above.
    for (int pixels = static_cast<int>(box.height() * 1.4); pixels > 4; --pixels) {
        font.setPixelSize(pixels);
        const QRectF ink = QFontMetricsF(font).tightBoundingRect(text);
        if (ink.width() <= box.width() && ink.height() <= box.height()) {
            return ink;
        }
    }
    font.setPixelSize(4);
    return QFontMetricsF(font).tightBoundingRect(text);
}

class TrayIconEngine final : public QIconEngine {
public:
    explicit TrayIconEngine(TrayIconFace face) : face_(std::move(face)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        QImage image = drawTrayIcon(face_, rect.size() * ratio);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(drawTrayIcon(face_, size));
    }
    // QIcon asks for the size in device pixels already.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }
    // The sizes trays commonly ask for; a tray that scales picks the nearest.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }
    [[nodiscard]] QIconEngine* clone() const override { return new TrayIconEngine(face_); }
    [[nodiscard]] QString key() const override { return QStringLiteral("morvanta.tray"); }

private:
    TrayIconFace face_;
};

}  // namespace

QImage drawTrayIcon(const TrayIconFace& face, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRectF square(QPointF(0, 0), QSizeF(pixels));
    const qreal side = std::min(square.width(), square.height());
    const QRectF badge(square.center() - QPointF(side, side) / 2, QSizeF(side, side));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(face.fill);
    painter.drawRoundedRect(badge, side * 0.22, side * 0.22);

    QFont font;
    QString text = face.initials;
    // Two letters side by side may use nearly the whole width; their height keeps clear of
    // the rounded corners.
    QSizeF room(side * 0.86, side * 0.72);
    if (text.isEmpty()) {
        font = QFont(QString::fromUtf8(SymbolGlyphs::fontFamily.data(), SymbolGlyphs::fontFamily.size()));
        text = glyphText(MenuBarLabelPresentation::emptySymbol);
        room = QSizeF(side * 0.8, side * 0.8);
    } else {
        font.setWeight(QFont::Bold);
    }
    // Unhinted, the ink measured is the ink drawn.
    font.setHintingPreference(QFont::PreferNoHinting);
    const QRectF ink = fitInk(font, text, room);
    painter.setFont(font);
    painter.setPen(face.ink);
    // Centre the ink, not the advance box: initials and symbols sit in the middle of the square.
    painter.drawText(badge.center() - ink.center(), text);
    return image;
}

QIcon trayIcon(const TrayIconFace& face) {
    return QIcon(new TrayIconEngine(face));
}

QColor inkOn(const QColor& fill) {
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    return contrastRatio(fill, white) >= contrastRatio(fill, black) ? white : black;
}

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
            texts.iconInitials = QString::fromStdString(label.entries.front().initials);
            texts.iconColor = label.entries.front().color;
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
    // The icon's colours are the window's: AppPalette's background, a profile's colour.
    QQmlComponent palette(&engine);
    palette.setData(kTrayPalette, QUrl(QStringLiteral("qrc:/shell/TrayPalette.qml")));
    palette_.reset(palette.create());
    if (menuBar_ != nullptr) {
        open_ = menu_.addAction(QString());
        checkForUpdates_ = menu_.addAction(QString());
        checkForUpdates_->setEnabled(false);
        connect(open_, &QAction::triggered, this, &MenuBarTray::openMainWindowRequested);
        connect(checkForUpdates_, &QAction::triggered, this, &MenuBarTray::checkForUpdatesRequested);
        // The program answers the bridge's request itself (the window's own usage panel asks
        // it too); here the popover only makes way for the window.
        connect(menuBar_, &MenuBarBridge::openMainWindowRequested, this, [this] {
            if (popover_) {
                popover_->hide();
            }
        });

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
    icon_.setIcon(trayIcon(face(texts)));
    icon_.setToolTip(texts.toolTip);
}

TrayIconFace MenuBarTray::face(const MenuBarTrayContent::Texts& texts) {
    QColor fill(Qt::black);
    if (palette_) {
        QVariant colour;
        if (texts.iconColor) {
            QMetaObject::invokeMethod(palette_.get(), "profileColor", Q_RETURN_ARG(QVariant, colour),
                                      Q_ARG(QVariant, QString::fromUtf8(kProfileColorTokenTable.toRaw(*texts.iconColor))));
        } else {
            QMetaObject::invokeMethod(palette_.get(), "background", Q_RETURN_ARG(QVariant, colour));
        }
        fill = colour.value<QColor>();
    }
    return {texts.iconInitials, fill, inkOn(fill)};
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

bool TrayPresence::sessionBusAnswers() {
    SessionBusConnection bus;
    return askTrayBus(bus, std::chrono::steady_clock::now() + kTrayBusBound) != TrayBusAnswer::silent;
}

TrayPresence::TrayPresence(std::function<bool()> probe, std::function<bool()> busAnswers, QObject* parent)
    : QObject(parent), probe_(std::move(probe)), busAnswers_(std::move(busAnswers)) {
    // Qt's X11 platform says so when a tray takes or leaves the screen's tray selection. Its
    // native interface is a QObject first and alone (Qt's own tray watcher listens the same
    // way), whose class only Qt's private headers declare.
    auto* platform = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (platform != nullptr && platform->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(platform, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(refresh()));
    }
    checkBus();
}

void TrayPresence::checkBus() {
    if (checking_) {
        return;
    }
    checking_ = true;
    // Made here, read back here: the check's thread only carries it.
    auto answered = [presence = QPointer<TrayPresence>(this)](bool answers) {
        if (!presence) {
            return;
        }
        presence->checking_ = false;
        if (answers) {
            presence->busAnswered_ = true;
            presence->refresh();
        } else {
            QTimer::singleShot(kTrayBusRecheck, presence.data(), [presence] {
                if (presence) {
                    presence->checkBus();
                }
            });
        }
    };
    platform::CountedThread([check = busAnswers_, answered = std::move(answered)]() mutable {
        const bool answers = check();
        QMetaObject::invokeMethod(
            qApp, [answered = std::move(answered), answers]() mutable { answered(answers); }, Qt::QueuedConnection);
    }).detach();
}

bool TrayPresence::refresh() {
    if (!busAnswered_) {
        checkBus();
        return present_;
    }
    const bool present = probe_();
    if (present != present_) {
        present_ = present;
        emit changed(present_);
    }
    return present_;
}

}  // namespace morvanta
