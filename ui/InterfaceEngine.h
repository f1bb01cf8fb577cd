#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace morvanta {

class LanguageBridge;

// Prepares a QML engine for Morvanta's views: the Basic style, the symbol font, the import
// path of the module Morvanta.Ui, and the singletons of the module Morvanta.Bridge
// (UiLanguage, Loc, Dates, Symbols, Workspace, InputMode and AppModel, the facade of the
// model). The shell, the screenshot tool and the interface tests all go through here.
class InterfaceEngine {
public:
    // Once per process, before the first engine: the style and the symbol font. Whether the
    // symbol font could be loaded.
    static bool prepareProcess();

    // Gives `engine` its import path and singletons, and the application the Return key of
    // focused controls (ControlKeyPresses). The objects stay owned by the caller and must
    // outlive the engine's QML objects. `appModel` may be null for views that
    // need no model.
    static void install(QQmlEngine& engine, LanguageBridge& language, QObject* appModel);

    static constexpr const char* moduleUrl = "qrc:/qt/qml/Morvanta/Ui/";
};

}  // namespace morvanta
