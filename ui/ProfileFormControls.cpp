/*
 * Backs the QML profile forms with a file picker and two editor-state objects. FilePicker opens a
 * parentless, non-native QFileDialog that shows hidden files, makes it modal to the window of its
 * nearest QQuickItem ancestor, and keeps the last chosen folder as a dynamic property on its QML
 * engine. LaunchArgumentsImport and ProxyConnectionEditorSession forward each user action to a
 * presentation state object and emit `changed` so that QML rereads every property. The session
 * sends saves and copies to AppModelFacade; the callbacks capture a shared flag that the
 * destructor clears, so a late answer does nothing.
 */
#include "ui/ProfileFormControls.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <utility>

#include "core/foundation/AppLocalization.h"
#include "ui/AppModelFacade.h"
#include "ui/ModelValues.h"

namespace morvanta {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so the localized texts from the state objects
// keep their non-Latin characters.
QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

// ---- FilePicker ----

FilePicker::~FilePicker() {
    // dialog_ is a QPointer, so it is already null if the dialog deleted itself on close.
    // Disconnecting first stops anything the dialog emits while hiding from reaching the lambdas
    // set up in open() on a picker that is being destroyed.
    if (dialog_ != nullptr) {
        dialog_->disconnect(this);
        dialog_->hide();
        dialog_->deleteLater();
    }
}

// Walks up the QObject parents and stops at the first QQuickItem. The result is that item's
// window, which can itself be null. It is null if no ancestor is a QQuickItem.
QWindow* FilePicker::formWindow() const {
    for (QObject* owner = parent(); owner != nullptr; owner = owner->parent()) {
        if (auto* item = qobject_cast<QQuickItem*>(owner)) {
            return item->window();
        }
    }
    return nullptr;
}

namespace {

// A dynamic property on the QQmlEngine lasts as long as the engine and is shared by every picker
// that engine creates.
constexpr char kLastFolderProperty[] = "morvanta.filePicker.lastFolder";

}  // namespace

// Never the working directory: a program started from a menu runs in / or somewhere the
// user never chose.
QString FilePicker::startFolder() const {
    // qmlEngine is null for a picker not created by QML, and then the home folder is used.
    if (const QQmlEngine* engine = qmlEngine(this)) {
        const QString last = engine->property(kLastFolderProperty).toString();
        // The remembered folder is used only if it still exists as a directory. A folder deleted
        // since then falls back to home.
        if (!last.isEmpty() && QFileInfo(last).isDir()) {
            return last;
        }
    }
    return QDir::homePath();
}

void FilePicker::rememberFolder(const QString& chosenFile) {
    if (QQmlEngine* engine = qmlEngine(this)) {
        // Stores the folder of the chosen file, for example "/home/u/conf/.env" gives
        // "/home/u/conf".
        engine->setProperty(kLastFolderProperty, QFileInfo(chosenFile).absolutePath());
    }
}

bool FilePicker::open() {
    if (dialog_ != nullptr) {
        return true;
    }
    // QFileDialog is a widget and needs a QApplication. Under a plain QGuiApplication the cast
    // gives null and nothing opens.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    auto* dialog = new QFileDialog(nullptr, title_, startFolder());
    // With no parent, the dialog deletes itself when closed, and the QPointer dialog_ then reads
    // null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The toolkit's own dialog: the desktop's may not show hidden files.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Adds Hidden to the existing filter flags so that dot files such as ".env" are listed.
    dialog->setFilter(dialog->filter() | QDir::Hidden);
    // Only "arguments" gets name filters. Any other kind keeps the dialog's default filter.
    if (kind_ == QLatin1String("arguments")) {
        // An unrecognized language string falls back to English.
        const AppLanguage language = appLanguageFromRaw(language_.toStdString()).value_or(AppLanguage::english);
        // Builds for example "Text and JSON files (*.txt *.json *.JSON)", with only the name part
        // localized.
        const auto filter = [language](const char* name, const char* patterns) {
            return QString::fromStdString(AppLocalization::render(name, language)) + QStringLiteral(" (") +
                   QLatin1String(patterns) + QLatin1Char(')');
        };
        dialog->setNameFilters({filter("Text and JSON files", "*.txt *.json *.JSON"), filter("All files", "*")});
    }
    // Modal to the form's window and kept above it (a window without one: the whole program).
    if (QWindow* window = formWindow()) {
        // winId creates the native window, so windowHandle() is non-null before the transient
        // parent is set.
        dialog->winId();
        dialog->windowHandle()->setTransientParent(window);
        dialog->setWindowModality(Qt::WindowModal);
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
    }
    // An empty path is ignored. The folder is stored before `selected` is emitted, so a handler
    // that opens another picker already starts there.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty()) {
            rememberFolder(path);
            emit selected(path);
        }
    });
    // finished fires on both accept and cancel. Clearing dialog_ here turns isOpen false, so a
    // cancel only emits isOpenChanged.
    connect(dialog, &QFileDialog::finished, this, [this] {
        dialog_ = nullptr;
        emit isOpenChanged();
    });
    // Set before the signal so that handlers read isOpen as true.
    dialog_ = dialog;
    emit isOpenChanged();
    // The window-modal open() returns at once; the result comes through the connections above.
    dialog->open();
    return true;
}

// ---- LaunchArgumentsImport ----

void LaunchArgumentsImport::setValidationError(const QString& error) {
    // Emits only on a real change, so writing the same value back from QML sends no extra
    // `changed`.
    if (error != validationError_) {
        validationError_ = error;
        emit changed();
    }
}

QString LaunchArgumentsImport::shownError() const {
    // The state decides which of the import failure and the rule failure is shown.
    return text(state_.shownError(validationError_.toStdString()));
}

QString LaunchArgumentsImport::importError() const {
    return state_.importError() ? text(*state_.importError()) : QString();
}

bool LaunchArgumentsImport::importFile(const QString& path) {
    const QUrl url(path);
    const QString local = url.isLocalFile() ? url.toLocalFile() : path;
    const auto arguments = state_.importFile(local.toStdString());
    // Emitted before the result is checked, so a failure's message reaches the red line too.
    emit changed();
    if (!arguments) {
        return false;
    }
    QStringList values;
    for (const std::string& argument : *arguments) {
        values.append(text(argument));
    }
    emit imported(values);
    return true;
}

void LaunchArgumentsImport::selectionFailed(const QString& description) {
    state_.selectionFailed(description.toStdString());
    emit changed();
}

void LaunchArgumentsImport::argumentAdded() {
    // Tells the state that a row was added, so its shown error can change.
    state_.argumentAdded();
    emit changed();
}

// ---- ProxyConnectionEditorSession ----

ProxyConnectionEditorSession::ProxyConnectionEditorSession(QObject* parent) : QObject(parent) {}

// Callbacks hold their own copy of this shared flag, so after this line they see false and return
// without touching the destroyed session.
ProxyConnectionEditorSession::~ProxyConnectionEditorSession() {
    *alive_ = false;
}

QObject* ProxyConnectionEditorSession::appModel() const {
    return facade_;
}

void ProxyConnectionEditorSession::setAppModel(QObject* model) {
    // Any other object type gives null, which turns save, copy and clearModelError into no-ops.
    facade_ = qobject_cast<AppModelFacade*>(model);
    emit changed();
}

QString ProxyConnectionEditorSession::connectionID() const {
    // Empty when adding; otherwise the upper-case form of the identifier.
    return state_.connectionID() ? text(state_.connectionID()->upperString()) : QString();
}

void ProxyConnectionEditorSession::setConnectionID(const QString& id) {
    rebuild(qml::uuidFromText(id), state_.draftID());
}

QString ProxyConnectionEditorSession::draftID() const {
    return state_.draftID() ? text(state_.draftID()->upperString()) : QString();
}

void ProxyConnectionEditorSession::setDraftID(const QString& id) {
    rebuild(state_.connectionID(), qml::uuidFromText(id));
}

void ProxyConnectionEditorSession::rebuild(std::optional<Uuid> connectionID, std::optional<Uuid> draftID) {
    // Rebuilding state_ from the identifiers resets everything else the state holds. The typed
    // name and link are copied first and restored, so setting the identifiers after the text keeps
    // the text.
    std::string name = state_.name;
    std::string uri = state_.uri;
    state_ = ProxyConnectionEditorState(std::move(connectionID), std::move(name), std::move(draftID));
    state_.uri = std::move(uri);
    emit changed();
}

QString ProxyConnectionEditorSession::name() const {
    return text(state_.name);
}

void ProxyConnectionEditorSession::setName(const QString& name) {
    state_.name = name.toStdString();
    emit changed();
}

QString ProxyConnectionEditorSession::uri() const {
    return text(state_.uri);
}

void ProxyConnectionEditorSession::setUri(const QString& uri) {
    state_.uri = uri.toStdString();
    emit changed();
}

QString ProxyConnectionEditorSession::title() const {
    return text(state_.title());
}

QString ProxyConnectionEditorSession::linkPlaceholder() const {
    return text(state_.linkPlaceholder());
}

QString ProxyConnectionEditorSession::copyTitle() const {
    return text(state_.copyTitle());
}

QVariant ProxyConnectionEditorSession::errorMessage() const {
    // A null QVariant lets QML test the message with a plain null check.
    return state_.errorMessage() ? QVariant(text(*state_.errorMessage())) : QVariant::fromValue(nullptr);
}

void ProxyConnectionEditorSession::clearModelError() {
    if (facade_ != nullptr) {
        (void)facade_->takeProxyConnectionError();
    }
}

void ProxyConnectionEditorSession::save() {
    if (facade_ == nullptr) {
        return;
    }
    // When beginSave gives no request, nothing is sent and no signal is emitted.
    auto request = state_.beginSave();
    if (!request) {
        return;
    }
    emit changed();
    facade_->saveProxyConnection(
        state_.connectionID(), std::move(request->name), std::move(request->uri), state_.draftID(),
        [this, alive = alive_](bool succeeded) {
            if (!*alive) {
                return;
            }
            // On failure the model's message moves into the state and leaves the model. finishSave
            // decides whether the sheet closes.
            const bool closes = state_.finishSave(succeeded, succeeded ? std::nullopt
                                                                       : facade_->takeProxyConnectionError());
            emit changed();
            if (closes) {
                emit closeRequested();
            }
        });
}

void ProxyConnectionEditorSession::copy() {
    // Copy needs a saved connection, so an editor that is adding never copies.
    if (facade_ == nullptr || !state_.connectionID()) {
        return;
    }
    state_.beginCopy();
    emit changed();
    facade_->copyProxyConnection(*state_.connectionID(), [this, alive = alive_](bool succeeded) {
        if (!*alive) {
            return;
        }
        state_.finishCopy(succeeded, succeeded ? std::nullopt : facade_->takeProxyConnectionError());
        emit changed();
    });
}

}  // namespace morvanta
