#include "shell/MenuBarTray.h"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIconEngine>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/presentation/MenuBarPresentation.h"
#include "core/foundation/AppLocalization.h"
#include "core/usage/TrayBusProbe.h"
#include "platform/CountedThread.h"
#include "ui/ColourContrast.h"
#include "ui/QtX11Connection.h"
#include "ui/SymbolGlyphs.h"

namespace morvanta {

namespace {

// How soon the bus and the tray's watcher are asked again when they did not answer.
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

namespace {

// The X11 tray window last found, whose end is watched for (see TrayEndWatch).
xcb_window_t watchedTray = XCB_NONE;

// The window of the X11 tray on the display's default screen (the owner of its system tray
// selection), as Qt's own icon looks for it; none without X11 or a tray. A tray found is
// watched for its end.
std::optional<xcb_window_t> x11Tray() {
    xcb_connection_t* connection = qtX11Connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        screen = 0;
    }
    std::free(host);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    if (!atom) {
        return std::nullopt;
    }
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    if (!owner || owner->owner == XCB_NONE) {
        return std::nullopt;
    }
    if (owner->owner != watchedTray) {
        // Its DestroyNotify comes to us; Qt's platform follows only a tray it looked up itself,
        // which it does not do again for a tray that started after one ended.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, owner->owner, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        watchedTray = owner->owner;
    }
    return owner->owner;
}

// Asks the X11 tray to take in `icon` (its SYSTEM_TRAY_REQUEST_DOCK).
void requestDock(xcb_window_t icon) {
    xcb_connection_t* connection = qtX11Connection();
    const std::optional<xcb_window_t> tray = x11Tray();
    if (connection == nullptr || !tray) {
        return;
    }
    constexpr std::string_view kOpcode = "_NET_SYSTEM_TRAY_OPCODE";
    const XcbReply<xcb_intern_atom_reply_t> opcode(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(kOpcode.size()), kOpcode.data()), nullptr),
        &std::free);
    if (!opcode) {
        return;
    }
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = *tray;
    request.type = opcode->atom;
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    request.data.data32[2] = icon;
    xcb_send_event(connection, 0, *tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
}

}  // namespace

// Asks the presence again when the X11 tray window found last ends (a tray that quits or
// crashes gives up its selection by ending its window), so a window hidden into it comes back.
class TrayEndWatch final : public QAbstractNativeEventFilter {
public:
    explicit TrayEndWatch(TrayPresence& presence) : presence_(&presence) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (eventType != "xcb_generic_event_t" || watchedTray == XCB_NONE) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY ||
            reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window != watchedTray) {
            return false;
        }
        watchedTray = XCB_NONE;
        // Not inside the platform's event handling: the refresh asks the X server.
        QTimer::singleShot(0, presence_, [presence = presence_] {
            if (presence) {
                presence->refresh();
            }
        });
        return false;
    }

private:
    QPointer<TrayPresence> presence_;
};

// A window of ours docked in the X11 tray (the system tray selection a tray program owns on
// the display): the same icon as the toolkit's, without its question to the status notifier
// watcher. Qt's X11 platform treats the window of a widget of its own tray icon's name as a
// tray icon (it maps it only once the tray has taken it in, and paints it over the tray's
// background), but it sends the dock request only where its own tray icon looked for the tray
// first, so the request is sent here. A left press is the trigger, a right press opens the menu.
class DockedTrayIcon final : public QWidget {
public:
    DockedTrayIcon(QMenu& menu, std::function<void()> triggered)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
          menu_(menu),
          triggered_(std::move(triggered)) {
        setObjectName(QStringLiteral("QSystemTrayIconSys"));
        setAttribute(Qt::WA_AlwaysShowToolTips, true);
        setAttribute(Qt::WA_QuitOnClose, false);
        setAttribute(Qt::WA_TranslucentBackground);
        // A tray's usual slot; the tray sizes it as it likes.
        const QSize slot(22, 22);
        setGeometry(QRect(QPoint(0, 0), slot));
        setMinimumSize(slot);
    }

    void setIcon(const QIcon& icon) {
        icon_ = icon;
        update();
    }
    // Shows it in the X11 tray there is now.
    void dock() {
        show();
        requestDock(static_cast<xcb_window_t>(winId()));
    }
    [[nodiscard]] QRect globalGeometry() const { return {mapToGlobal(QPoint(0, 0)), size()}; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            menu_.popup(event->globalPosition().toPoint());
        } else if (event->button() == Qt::LeftButton) {
            triggered_();
        }
    }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        icon_.paint(&painter, rect());
    }
    void resizeEvent(QResizeEvent* event) override {
        update();
        QWidget::resizeEvent(event);
    }

private:
    QMenu& menu_;
    std::function<void()> triggered_;
    QIcon icon_;
};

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

MenuBarTray::MenuBarTray(MenuBarBridge* menuBar, QQmlEngine& engine, LanguageBridge& language, TrayRoute route,
                         QObject* parent)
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
    if (route == TrayRoute::x11Dock) {
        dockedIcon_ = std::make_unique<DockedTrayIcon>(menu_, [this] { togglePopover(); });
        // A tray that starts again takes in only icons that ask anew, as the toolkit's own does.
        auto* platform = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
        if (platform != nullptr &&
            platform->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
            connect(platform, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(dockAgain()));
        }
    } else {
        toolkitIcon_ = std::make_unique<QSystemTrayIcon>();
        toolkitIcon_->setContextMenu(&menu_);
        connect(toolkitIcon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger) {
                        togglePopover();
                    }
                });
    }
    connect(&content_, &MenuBarTrayContent::changed, this, &MenuBarTray::show);
    show();
    if (dockedIcon_) {
        dockedIcon_->dock();
    } else {
        toolkitIcon_->show();
    }
}

MenuBarTray::~MenuBarTray() {
    if (toolkitIcon_) {
        toolkitIcon_->hide();
    }
}

void MenuBarTray::dockAgain() {
    dockedIcon_ = std::make_unique<DockedTrayIcon>(menu_, [this] { togglePopover(); });
    show();
    if (x11Tray()) {
        dockedIcon_->dock();
    }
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
    icon_ = trayIcon(face(texts));
    if (dockedIcon_) {
        dockedIcon_->setIcon(icon_);
        dockedIcon_->setToolTip(texts.toolTip);
    } else {
        toolkitIcon_->setIcon(icon_);
        toolkitIcon_->setToolTip(texts.toolTip);
    }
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
    const QRect tray = dockedIcon_ ? dockedIcon_->globalGeometry() : toolkitIcon_->geometry();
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

bool TrayPresence::toolkitMayAsk() {
    SessionBusConnection bus;
    const TrayBusAnswers answers = askTrayBus(bus, std::chrono::steady_clock::now() + kTrayBusQuestionBound);
    return answers.bus == SessionBusAnswer::answered && answers.watcher != TrayWatcherAnswer::silent;
}

bool TrayPresence::x11TrayPresent() { return x11Tray().has_value(); }

TrayPresence::TrayPresence(std::function<bool()> toolkitTray, std::function<bool()> toolkitMayAsk,
                           std::function<bool()> x11Tray, QObject* parent)
    : QObject(parent),
      toolkitTray_(std::move(toolkitTray)),
      toolkitMayAsk_(std::move(toolkitMayAsk)),
      x11Tray_(std::move(x11Tray)) {
    // Qt's X11 platform says so when a tray takes or leaves the screen's tray selection. Its
    // native interface is a QObject first and alone (Qt's own tray watcher listens the same
    // way), whose class only Qt's private headers declare.
    auto* platform = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (platform != nullptr && platform->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(platform, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(refresh()));
    }
    if (qtX11Connection() != nullptr) {
        trayEndWatch_ = std::make_unique<TrayEndWatch>(*this);
        qApp->installNativeEventFilter(trayEndWatch_.get());
    }
    checkPeers();
}

TrayPresence::~TrayPresence() = default;

void TrayPresence::checkPeers() {
    if (checking_) {
        return;
    }
    checking_ = true;
    // Made here, read back here: the check's thread only carries it.
    auto answered = [presence = QPointer<TrayPresence>(this)](bool mayAsk) {
        // One read of the guarded pointer, so the compiler sees it checked before every use.
        TrayPresence* const self = presence.data();
        if (self == nullptr) {
            return;
        }
        self->checking_ = false;
        self->checked_ = true;
        if (mayAsk) {
            self->toolkitAskable_ = true;
        } else if (self->route_ != TrayRoute::x11Dock) {
            // The icon docked in the X11 tray stays there; otherwise the toolkit's tray may
            // become reachable.
            QTimer::singleShot(kTrayBusRecheck, self, [presence] {
                if (presence) {
                    presence->checkPeers();
                }
            });
        }
        self->refresh();
    };
    platform::CountedThread([check = toolkitMayAsk_, answered = std::move(answered)]() mutable {
        const bool mayAsk = check();
        QMetaObject::invokeMethod(
            qApp, [answered = std::move(answered), mayAsk]() mutable { answered(mayAsk); }, Qt::QueuedConnection);
    }).detach();
}

bool TrayPresence::refresh() {
    if (!checked_) {
        checkPeers();
        return present_;
    }
    const TrayRoute route = route_.value_or(toolkitAskable_ ? TrayRoute::toolkit : TrayRoute::x11Dock);
    const bool present = route == TrayRoute::toolkit ? toolkitTray_() : x11Tray_();
    if (present && !route_) {
        route_ = route;
    }
    if (present != present_) {
        present_ = present;
        emit changed(present_);
    }
    return present_;
}

}  // namespace morvanta
