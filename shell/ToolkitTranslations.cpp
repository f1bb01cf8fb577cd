#include "shell/ToolkitTranslations.h"

#include <QCoreApplication>

#include <utility>

namespace morvanta {

namespace {

// The file of Qt's translations for a language; none for English, Qt's own.
QString catalogName(AppLanguage language) {
    switch (language) {
    case AppLanguage::english: return {};
    case AppLanguage::russian: return QStringLiteral("qtbase_ru");
    case AppLanguage::chinese: return QStringLiteral("qtbase_zh_CN");
    }
    return {};
}

}  // namespace

ToolkitTranslations::ToolkitTranslations(AppLanguageController& controller, QString directory)
    : controller_(controller), directory_(std::move(directory)) {
    subscription_ = controller_.observers.subscribe({}, [this](AppLanguageControllerField field) {
        if (field == AppLanguageControllerField::resolved) {
            follow(controller_.resolved());
        }
    });
    follow(controller_.resolved());
}

ToolkitTranslations::~ToolkitTranslations() {
    if (translator_ != nullptr) {
        QCoreApplication::removeTranslator(translator_.get());
    }
}

void ToolkitTranslations::follow(AppLanguage language) {
    if (translator_ != nullptr) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    const QString name = catalogName(language);
    if (name.isEmpty()) {
        return;
    }
    auto translator = std::make_unique<QTranslator>();
    // A missing file leaves Qt's English: the interface itself is translated all the same.
    if (translator->load(name, directory_) && QCoreApplication::installTranslator(translator.get())) {
        translator_ = std::move(translator);
    }
}

}  // namespace morvanta
