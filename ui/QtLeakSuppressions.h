#pragma once

namespace morvanta {

// LeakSanitizer suppressions for what the Qt libraries allocate once and keep until exit
// by design: fontconfig's caches, the QML engine's type registrations, the software scene
// graph's textures of decoded images, which Qt's caches hold for the process. Each
// program that shows QML in a sanitized build returns this from its
// __lsan_default_suppressions hook.
inline constexpr const char* kQtLeakSuppressions =
    "leak:libfontconfig.so\n"
    "leak:libQt6Qml.so\n"
    "leak:libQt6Quick.so\n"
    "leak:libQt6Gui.so\n"
    "leak:libQt6Core.so\n";

}  // namespace morvanta
