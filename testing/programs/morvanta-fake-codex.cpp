// morvanta-fake-codex: a stand-in for a Codex build in compatibility-check tests.
//
//   morvanta-fake-codex --user-data-dir=DIR [other arguments ignored]
//
// Reads its behaviour from the file Resources/fake-codex-mode of its own bundle (the
// executable being Contents/MacOS/<name>), so a sealed fixture bundle fixes it:
//   "evidence"  writes CODEX_HOME/state.json and the links SingletonLock, SingletonCookie
//               and SingletonSocket in DIR, then sleeps until a signal ends it
//   "idle"      only sleeps until a signal ends it
// Exit status 64: bad usage; 70: the evidence could not be written.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::string userData;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        constexpr std::string_view prefix = "--user-data-dir=";
        if (argument.starts_with(prefix)) {
            userData = argument.substr(prefix.size());
        }
    }
    const char* codexHome = std::getenv("CODEX_HOME");
    if (userData.empty() || codexHome == nullptr) {
        std::fputs("usage: morvanta-fake-codex --user-data-dir=DIR (with CODEX_HOME set)\n", stderr);
        return 64;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    std::string mode;
    std::ifstream(self.parent_path().parent_path() / "Resources" / "fake-codex-mode") >> mode;
    if (mode == "evidence") {
        std::ofstream(fs::path(codexHome) / "state.json") << "{}\n";
        for (const char* name : {"SingletonLock", "SingletonCookie", "SingletonSocket"}) {
            fs::create_symlink("fake-codex-" + std::to_string(::getpid()), fs::path(userData) / name, error);
            if (error) {
                return 70;
            }
        }
    }
    for (;;) {
        ::pause();
    }
}
