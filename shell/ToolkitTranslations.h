#pragma once

#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#include <memory>

#include "app/AppLanguageController.h"
#include "core/foundation/Subscription.h"

namespace morvanta {

// Qt's own texts (the file dialog's buttons, labels and messages) in the interface language:
// Debian's translations of Qt (qt6-translations-l10n), installed for the resolved language
// and replaced at each change, which Qt's widgets follow at once. English needs none.
class ToolkitTranslations {
public:
    explicit ToolkitTranslations(AppLanguageController& controller,
                                 QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    ~ToolkitTranslations();
    ToolkitTranslations(const ToolkitTranslations&) = delete;
    ToolkitTranslations& operator=(const ToolkitTranslations&) = delete;

    // Whether a translation of Qt is installed now.
    [[nodiscard]] bool installed() const noexcept { return translator_ != nullptr; }

private:
    void follow(AppLanguage language);

    AppLanguageController& controller_;
    QString directory_;
    std::unique_ptr<QTranslator> translator_;
    Subscription subscription_;
};

}  // namespace morvanta
