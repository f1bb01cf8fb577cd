/*
 * Presents the language controller to QML. The getters convert its strings to QString, and
 * select() forwards a choice. Controller field notices arrive through a coalescer that turns each
 * field into the matching change signal.
 */
#include "ui/LanguageBridge.h"

namespace morvanta {

LanguageBridge::LanguageBridge(AppLanguageController& controller, QObject* parent)
    : QObject(parent),
      controller_(controller),
      notices_(
          [this](int field) {
              // The field arrives as an int and is cast back, and a value outside the two cases
              // emits nothing.
              switch (static_cast<AppLanguageControllerField>(field)) {
                  case AppLanguageControllerField::preference:
                      emit preferenceChanged();
                      break;
                  case AppLanguageControllerField::resolved:
                      emit codeChanged();
                      break;
              }
          },
          this) {
    notices_.observe(controller_.observers);
}

QString LanguageBridge::preference() const {
    return QString::fromStdString(controller_.preference());
}

QString LanguageBridge::code() const {
    return QString::fromUtf8(toRaw(controller_.resolved()));
}

void LanguageBridge::select(const QString& choice) {
    controller_.select(choice.toStdString());
}

}  // namespace morvanta
