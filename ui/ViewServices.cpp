#include "ui/ViewServices.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/foundation/AppLocalization.h"
#include "ui/SymbolGlyphs.h"

namespace morvanta {

namespace {

AppLanguage languageOf(const QString& code) {
    return appLanguageFromRaw(code.toStdString()).value_or(AppLanguage::english);
}

}  // namespace

QString QmlLocalization::format(const QString& key, const QVariantList& arguments,
                                const QString& language) const {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QVariant& argument : arguments) {
        texts.push_back(argument.toString().toStdString());
    }
    return QString::fromStdString(
        AppLocalization::format(key.toStdString(), texts, languageOf(language)));
}

QString QmlLocalization::render(const QString& text, const QString& language) const {
    return QString::fromStdString(AppLocalization::render(text.toStdString(), languageOf(language)));
}

QString QmlSymbols::family() const {
    return QString::fromUtf8(SymbolGlyphs::fontFamily);
}

QString QmlSymbols::glyph(const QString& symbolName) const {
    const char32_t codePoint =
        SymbolGlyphs::glyph(symbolName.toStdString()).value_or(SymbolGlyphs::unknownGlyph);
    return QString::fromUcs4(&codePoint, 1);
}

bool QmlWorkspace::itemExists(const QString& path) const {
    if (path.isEmpty()) {
        return false;
    }
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString QmlWorkspace::iconSource(const QString& path) const {
    // A bundle's own icon picture, when it ships one as a PNG.
    const QFileInfo icon(path + QStringLiteral("/Contents/Resources/AppIcon.png"));
    if (itemExists(path) && icon.isFile()) {
        return QUrl::fromLocalFile(icon.absoluteFilePath()).toString();
    }
    return {};
}

}  // namespace morvanta
