#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

// Small services that QML calls as singletons (module Morvanta.Bridge). Presentation
// decisions stay in C++ below; these only translate, look up glyphs and probe paths.

namespace morvanta {

// Loc: the one localisation call of every QML text, always given the current language
// (UiLanguage.code), so a change of language re-runs each binding that shows a text.
class QmlLocalization final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A fixed text of a view: the key's text in the language, {n} filled from `arguments`.
    Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments,
                               const QString& language) const;
    // A finished English text from the model or the core.
    Q_INVOKABLE QString render(const QString& text, const QString& language) const;
    // The counted phrase for `value` of the kind ("profiles", "events", ...); "" for an
    // unknown kind.
    Q_INVOKABLE QString count(qint64 value, const QString& kind, const QString& language) const;
};

// Dates: every date and time a view shows, through the one formatter
// (app/presentation/DateTimeFormatting) in the locale of the interface language.
class QmlDates final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // `dateStyle`: omitted, numeric, abbreviated, full or complete; `timeStyle`: omitted,
    // shortened, standard or complete. An invalid time or an unknown style gives "".
    Q_INVOKABLE QString format(const QDateTime& time, const QString& dateStyle, const QString& timeStyle,
                               const QString& language) const;
};

// Symbols: the glyph of a symbol name in the symbol font.
class QmlSymbols final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] QString family() const;
    // Unknown names draw a question-mark glyph, so the gap is seen rather than hidden.
    Q_INVOKABLE QString glyph(const QString& symbolName) const;
};

// Workspace: what the views ask of the file system while they draw.
class QmlWorkspace final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether something exists at the path (links are not followed). Empty: false,
    // without asking the file system.
    Q_INVOKABLE bool itemExists(const QString& path) const;
    // The icon picture an application bundle declares in its Info.plist, as a URL for an
    // Image element; "" when there is none to show.
    Q_INVOKABLE QString iconSource(const QString& path) const;
};

}  // namespace morvanta
