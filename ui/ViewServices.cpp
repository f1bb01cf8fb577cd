/*
 * Bridges QML calls to the localisation, date formatting, symbol glyph map and file system. Each
 * method turns its Qt arguments into standard types, calls the core routine with the language
 * resolved by languageOf, and converts the result back to a QString. An unknown kind or style, an
 * invalid time or a missing file gives an empty string rather than an error. iconSource first
 * checks the path with itemExists, then reads the bundle's Info.plist.
 */
#include "ui/ViewServices.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/presentation/DateTimeFormatting.h"
#include "core/adapters/InfoPlist.h"
#include "core/foundation/AppLocalization.h"
#include "ui/SymbolGlyphs.h"

namespace morvanta {

namespace {

// An empty or unrecognised language code falls back to English, so a view always gets some text.
AppLanguage languageOf(const QString& code) {
    return appLanguageFromRaw(code.toStdString()).value_or(AppLanguage::english);
}

}  // namespace

QString QmlLocalization::format(const QString& key, const QVariantList& arguments,
                                const QString& language) const {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()));
    // Arguments keep their order, so the first one fills {0}; each goes through
    // QVariant::toString, so a number like 3 becomes "3".
    for (const QVariant& argument : arguments) {
        texts.push_back(argument.toString().toStdString());
    }
    return QString::fromStdString(
        AppLocalization::format(key.toStdString(), texts, languageOf(language)));
}

QString QmlLocalization::render(const QString& text, const QString& language) const {
    return QString::fromStdString(AppLocalization::render(text.toStdString(), languageOf(language)));
}

QString QmlLocalization::count(qint64 value, const QString& kind, const QString& language) const {
    const auto parsed = AppLocalization::countKindFromRaw(kind.toStdString());
    // An unknown kind gives an empty string instead of guessing a phrase.
    if (!parsed) {
        return {};
    }
    return QString::fromStdString(AppLocalization::count(static_cast<std::int64_t>(value), *parsed, languageOf(language)));
}

QString QmlDates::format(const QDateTime& time, const QString& dateStyle, const QString& timeStyle,
                         const QString& language) const {
    const auto date = kDateStyleTable.fromRaw(dateStyle.toStdString());
    const auto timeOfDay = kTimeStyleTable.fromRaw(timeStyle.toStdString());
    if (!time.isValid() || !date || !timeOfDay) {
        return {};
    }
    // The instant keeps millisecond precision; the QDateTime's time zone does not carry over, only
    // the point in time.
    const std::chrono::system_clock::time_point instant{std::chrono::milliseconds(time.toMSecsSinceEpoch())};
    return QString::fromStdString(formatDateTime(instant, *date, *timeOfDay, languageOf(language)));
}

QString QmlSymbols::family() const {
    return QString::fromUtf8(SymbolGlyphs::fontFamily);
}

QString QmlSymbols::glyph(const QString& symbolName) const {
    const char32_t codePoint =
        SymbolGlyphs::glyph(symbolName.toStdString()).value_or(SymbolGlyphs::unknownGlyph);
    // An unknown name falls back to unknownGlyph above, so a QML view always gets exactly one code
    // point to draw.
    return QString::fromUcs4(&codePoint, 1);
}

bool QmlWorkspace::itemExists(const QString& path) const {
    if (path.isEmpty()) {
        return false;
    }
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString QmlWorkspace::iconSource(const QString& path) const {
    if (!itemExists(path)) {
        return {};
    }
    // The icon the bundle declares: CFBundleIconFile in Contents/Resources, ".icns" when it
    // names no extension (Qt's image-format plugins read Apple icon files).
    const std::filesystem::path bundle = QFile::encodeName(path).toStdString();
    // Any std::exception raised while reading the plist or building the paths gives an empty
    // string.
    try {
        const auto name =
            InfoPlist::read(bundle / "Contents" / "Info.plist").string("CFBundleIconFile");
        // A plain file name only: a declared path must not lead out of the bundle.
        if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." ||
            *name == "..") {
            return {};
        }
        std::filesystem::path icon = bundle / "Contents" / "Resources" / *name;
        if (!icon.has_extension()) {
            icon += ".icns";
        }
        struct stat status {};
        // lstat with S_ISREG turns away directories and symbolic links, so only a regular file
        // inside Resources is offered.
        if (::lstat(icon.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return {};
        }
        return QUrl::fromLocalFile(QFile::decodeName(icon.c_str())).toString();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace morvanta
