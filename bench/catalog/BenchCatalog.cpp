// morvanta-bench-catalog HOME COUNT: the catalog the program loads in its memory figure.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileRepository.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"

int main(int argc, char** argv) {
    int count = 0;
    // With any argument count other than three the text is empty, so from_chars fails and the
    // check below prints the usage.
    const std::string_view text = argc == 3 ? argv[2] : "";
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // A trailing non-digit, as in "12x", leaves end short of the text's end and is rejected, as is
    // a negative count.
    if (argc != 3 || error != std::errc() || end != text.data() + text.size() || count < 0) {
        std::fprintf(stderr, "usage: morvanta-bench-catalog HOME COUNT\n");
        return 64;
    }
    try {
        // The program's default base for that home (XDG_DATA_HOME unset).
        const std::filesystem::path base = std::filesystem::path(argv[1]) / ".local" / "share" / "Morvanta";
        std::filesystem::create_directories(base);
        // Replaces whatever mode create_directories left with owner read, write and execute only.
        std::filesystem::permissions(base, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        morvanta::ProfileRepository catalog(base, base);
        // The clock and ID sources are set before any create call uses them.
        catalog.now = [] { return std::chrono::system_clock::now(); };
        catalog.temporaryID = [] { return morvanta::Uuid::random(); };
        for (int i = 0; i < count; ++i) {
            // Each profile gets a fresh random ID and a name numbered from 1, so COUNT 3 gives
            // "Profile 1" to "Profile 3". COUNT 0 creates none.
            catalog.create(morvanta::Uuid::random(), "Profile " + std::to_string(i + 1), morvanta::ProfileColorToken::blue,
                           morvanta::catalogtest::codexInstallation(), std::nullopt);
        }
    } catch (const std::exception& failure) {
        // Any std::exception from the filesystem or the repository ends the run with its message
        // and status 1.
        std::fprintf(stderr, "morvanta-bench-catalog: %s\n", failure.what());
        return 1;
    }
    return 0;
}
