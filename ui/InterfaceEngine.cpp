/*
 * Sets up QML engines in two stages. prepareProcess() runs once per process under std::call_once
 * and registers the style, the creatable bridge types, the singleton type names and the symbol
 * font. install() then stores each singleton object as a dynamic property on one engine. Each
 * singleton factory reads its object back from the engine that asks for it, so several engines in
 * one process each get their own objects. install() calls prepareProcess() itself, so callers need
 * not order the two.
 */
#include "ui/InterfaceEngine.h"

#include <QFontDatabase>
#include <QJSEngine>
#include <QQuickStyle>
#include <QVariant>

#include <mutex>

#include "ui/ControlKeyPresses.h"
#include "ui/InputModeTracker.h"
#include "ui/KeyedListModel.h"
#include "ui/LanguageBridge.h"
#include "ui/ProfileFormControls.h"
#include "ui/SymbolGlyphs.h"
#include "ui/ViewServices.h"

namespace morvanta {

namespace {

constexpr const char* bridgeUri = "Morvanta.Bridge";

// Each engine keeps its own instances as dynamic properties, so engines (one per test)
// never share one: the singleton types below only hand them out.
QByteArray propertyName(const char* singleton) {
    return QByteArray("morvanta.singleton.") + singleton;
}

void registerEngineSingleton(const char* name) {
    qmlRegisterSingletonType<QObject>(bridgeUri, 1, 0, name,
                                      [name](QQmlEngine* engine, QJSEngine*) -> QObject* {
                                          // Reads back the object that setSingleton stored on this
                                          // engine. A null pointer stored there (an absent
                                          // appModel) or a missing property both give null.
                                          auto* object = engine->property(propertyName(name))
                                                             .value<QObject*>();
                                          if (object != nullptr) {
                                              // CppOwnership keeps the JS engine from deleting an
                                              // object it did not create. The services parented to
                                              // the engine go with the engine, and the others stay
                                              // with their owners.
                                              QJSEngine::setObjectOwnership(
                                                  object, QJSEngine::CppOwnership);
                                          }
                                          return object;
                                      });
}

void setSingleton(QQmlEngine& engine, const char* name, QObject* object) {
    engine.setProperty(propertyName(name), QVariant::fromValue(object));
}

}  // namespace

bool InterfaceEngine::prepareProcess() {
    // Lives outside the lambda, so every later call returns the result of the first call.
    static bool fontLoaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        qmlRegisterType<FilePicker>(bridgeUri, 1, 0, "FilePicker");
        qmlRegisterType<KeyedListFilter>(bridgeUri, 1, 0, "KeyedListFilter");
        qmlRegisterType<LaunchArgumentsImport>(bridgeUri, 1, 0, "LaunchArgumentsImport");
        qmlRegisterType<ProxyConnectionEditorSession>(bridgeUri, 1, 0, "ProxyConnectionEditorSession");
        for (const char* name : {"UiLanguage", "Loc", "Dates", "Symbols", "Workspace", "InputMode", "ControlPresses",
                                 "AppModel"}) {
            registerEngineSingleton(name);
        }
        // addApplicationFont returns -1 when the font cannot be loaded, which makes the result
        // false.
        fontLoaded = QFontDatabase::addApplicationFont(
                         QString::fromUtf8(SymbolGlyphs::fontFile)) != -1;
    });
    return fontLoaded;
}

void InterfaceEngine::install(QQmlEngine& engine, LanguageBridge& language, QObject* appModel) {
    prepareProcess();
    // Per engine, not per process: an application made anew (a test's) gets it again.
    ControlKeyPresses::install();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The stateless services belong to the engine.
    setSingleton(engine, "UiLanguage", &language);
    setSingleton(engine, "Loc", new QmlLocalization(&engine));
    setSingleton(engine, "Dates", new QmlDates(&engine));
    setSingleton(engine, "Symbols", new QmlSymbols(&engine));
    setSingleton(engine, "Workspace", new QmlWorkspace(&engine));
    setSingleton(engine, "InputMode", new InputModeTracker(&engine));
    setSingleton(engine, "ControlPresses", new ControlPresses(&engine));
    setSingleton(engine, "AppModel", appModel);
}

}  // namespace morvanta
