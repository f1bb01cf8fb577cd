#include "shell/MorvantaProgram.h"
#include "ui/QtLeakSuppressions.h"

// In a sanitized build, Qt's one-time allocations are no leak of ours.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: the sanitizer's hook
    return morvanta::kQtLeakSuppressions;
}

int main(int argc, char** argv) {
    return morvanta::runMorvanta(argc, argv);
}
