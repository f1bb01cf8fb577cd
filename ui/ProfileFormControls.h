#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

#include "app/presentation/ProfileFormPresentation.h"

// The QML types (module Morvanta.Bridge) behind the profile forms' file pickers and the
// state the launch-argument and connection editors keep while they are on screen. The
// decisions are app/presentation/ProfileFormPresentation's; these only hold and signal.

namespace morvanta {

class AppModelFacade;

// One file picker of a form: a QFileDialog that shows hidden files (".env" starts with a
// dot), opened only where the program runs a QApplication. It is a modal child of the window
// that shows its form (the QML item it is declared in), so the form stays where it was until
// the dialog closes. It opens in the folder of the last file chosen in any picker of its
// engine (the session's, never stored), else in the user's home. A chosen file reaches
// `selected` as a local path; a cancelled dialog signals nothing; a dialog whose form goes
// away closes with it, its choice discarded.
class FilePicker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER title_)
    // "environment": plain text and any file; "arguments": text and JSON files.
    Q_PROPERTY(QString kind MEMBER kind_)
    // The interface language of the filter names ("en", "ru", "zh-Hans").
    Q_PROPERTY(QString language MEMBER language_)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    using QObject::QObject;
    ~FilePicker() override;

    [[nodiscard]] bool isOpen() const noexcept { return dialog_ != nullptr; }
    // Shows the dialog; a press while it is up changes nothing. False only when no dialog
    // can be shown (no QApplication).
    Q_INVOKABLE bool open();

signals:
    void selected(const QString& path);
    void isOpenChanged();

private:
    [[nodiscard]] QWindow* formWindow() const;
    [[nodiscard]] QString startFolder() const;
    void rememberFolder(const QString& chosenFile);

    QString title_;
    QString kind_;
    QString language_;
    QPointer<QFileDialog> dialog_;
};

// The launch-argument editor's own state: the last import failure, shown in place of the
// rows' rule failure until an import succeeds or "Add argument" is pressed.
class LaunchArgumentsImport : public QObject {
    Q_OBJECT
    // The rows' rule failure, from the host ("" for none).
    Q_PROPERTY(QString validationError READ validationError WRITE setValidationError NOTIFY changed)
    // What the red line shows.
    Q_PROPERTY(QString shownError READ shownError NOTIFY changed)
    Q_PROPERTY(QString importError READ importError NOTIFY changed)

public:
    using QObject::QObject;

    [[nodiscard]] QString validationError() const { return validationError_; }
    void setValidationError(const QString& error);
    [[nodiscard]] QString shownError() const;
    [[nodiscard]] QString importError() const;

    // The file the picker chose: on success `imported` with its arguments in file order.
    Q_INVOKABLE bool importFile(const QString& path);
    // A selection the picker could not complete.
    Q_INVOKABLE void selectionFailed(const QString& description);
    Q_INVOKABLE void argumentAdded();

signals:
    void imported(const QStringList& arguments);
    void changed();

private:
    LaunchArgumentsEditorState state_;
    QString validationError_;
};

// The connection editor's sheet state over the model: set `appModel`, `connectionID`
// ("" to add), `name` and `draftID` once when it is built.
class ProxyConnectionEditorSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* appModel READ appModel WRITE setAppModel NOTIFY changed)
    Q_PROPERTY(QString connectionID READ connectionID WRITE setConnectionID NOTIFY changed)
    Q_PROPERTY(QString draftID READ draftID WRITE setDraftID NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString uri READ uri WRITE setUri NOTIFY changed)
    Q_PROPERTY(bool adding READ adding NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool inputsEnabled READ inputsEnabled NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(bool showsDraftHint READ showsDraftHint NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString linkPlaceholder READ linkPlaceholder NOTIFY changed)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY changed)
    Q_PROPERTY(QVariant errorMessage READ errorMessage NOTIFY changed)

public:
    explicit ProxyConnectionEditorSession(QObject* parent = nullptr);
    ~ProxyConnectionEditorSession() override;

    [[nodiscard]] QObject* appModel() const;
    void setAppModel(QObject* model);
    [[nodiscard]] QString connectionID() const;
    void setConnectionID(const QString& id);
    [[nodiscard]] QString draftID() const;
    void setDraftID(const QString& id);
    [[nodiscard]] QString name() const;
    void setName(const QString& name);
    [[nodiscard]] QString uri() const;
    void setUri(const QString& uri);
    [[nodiscard]] bool adding() const { return state_.isAdding(); }
    [[nodiscard]] bool saving() const { return state_.saving(); }
    [[nodiscard]] bool inputsEnabled() const { return state_.inputsEnabled(); }
    [[nodiscard]] bool saveEnabled() const { return state_.saveEnabled(); }
    [[nodiscard]] bool showsDraftHint() const { return state_.showsDraftHint(); }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString linkPlaceholder() const;
    [[nodiscard]] QString copyTitle() const;
    [[nodiscard]] QVariant errorMessage() const;

    // Shown and gone: the model's connection message is cleared.
    Q_INVOKABLE void clearModelError();
    Q_INVOKABLE void save();
    Q_INVOKABLE void copy();

signals:
    void changed();
    // A save succeeded: the opener closes the sheet.
    void closeRequested();

private:
    void rebuild(std::optional<Uuid> connectionID, std::optional<Uuid> draftID);

    AppModelFacade* facade_ = nullptr;
    ProxyConnectionEditorState state_{std::nullopt, "", std::nullopt};
    // Answers of a save or copy arrive only while this session exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvanta
