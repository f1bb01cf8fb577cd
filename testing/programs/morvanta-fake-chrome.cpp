// morvanta-fake-chrome: a stand-in for Chromium's start, for tests of where a browser they
// start writes. Like Chromium, it first creates its crash-report settings,
// "<config>/chromium/Crash Reports/settings.dat", <config> being $XDG_CONFIG_HOME, else
// $HOME/.config. Then it writes "key=value" lines to the file named by MORVANTA_TEST_REPORT:
// "home=<HOME>", "wrote=<the settings file>", and "arg=<argument>" for each argument after
// the program name; the report appears whole (written beside it and renamed).
// Exit status 64: no report path, or neither XDG_CONFIG_HOME nor HOME; 70: a file could not
// be written.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string report = variable("MORVANTA_TEST_REPORT");
    const std::string home = variable("HOME");
    const std::string configHome = variable("XDG_CONFIG_HOME");
    if (report.empty() || (configHome.empty() && home.empty())) {
        return 64;
    }
    const fs::path config = configHome.empty() ? fs::path(home) / ".config" : fs::path(configHome);
    const fs::path settings = config / "chromium" / "Crash Reports" / "settings.dat";
    std::error_code error;
    fs::create_directories(settings.parent_path(), error);
    if (error || !writeFile(settings, "crash reports off\n")) {
        return 70;
    }

    std::string text = "home=" + home + "\nwrote=" + settings.string() + "\n";
    for (int index = 1; index < argc; ++index) {
        text += std::string("arg=") + argv[index] + "\n";
    }
    const fs::path partial = report + ".partial";
    if (!writeFile(partial, text)) {
        return 70;
    }
    fs::rename(partial, report, error);
    return error ? 70 : 0;
}
