// Figures of durable writes: a catalog update. Their references (the same run without
// fsync, and one fsync's latency) are taken by scripts/run-benchmarks, which also counts
// the fsyncs with strace.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/Figures.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileRepository.h"
#include "testing/TempDirectory.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"

namespace morvanta::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kCatalogProfiles = 50;

// A custom base holding a catalog of 50 profiles, each with its private tree.
struct Catalog {
    testing::TempDirectory temp;
    fs::path base = temp.path() / "base";
    std::vector<Uuid> profiles;

    Catalog() {
        fs::create_directory(base);
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
        const auto catalog = repository();
        for (int i = 0; i < kCatalogProfiles; ++i) {
            profiles.push_back(Uuid::random());
            catalog.create(profiles.back(), "Profile " + std::to_string(i),
                           ProfileColorToken::blue, catalogtest::codexInstallation(),
                           std::nullopt);
        }
    }

    [[nodiscard]] ProfileRepository repository() const {
        ProfileRepository catalog(base, temp.path() / "home" / ".local" / "share" / "Morvanta");
        catalog.now = [] { return std::chrono::system_clock::now(); };
        catalog.temporaryID = [] { return Uuid::random(); };
        return catalog;
    }
};

std::unique_ptr<Catalog> catalog;

// One update renames one profile and commits the whole catalog of 50.
void catalogUpdate(benchmark::State& state) {
    if (!catalog) {
        catalog = std::make_unique<Catalog>();
    }
    const auto repository = catalog->repository();
    std::size_t next = 0;
    for (auto _ : state) {
        const Uuid& profile = catalog->profiles[next % catalog->profiles.size()];
        repository.update(profile, "Renamed " + std::to_string(next), ProfileColorToken::teal,
                          std::nullopt, std::nullopt, false, {}, {});
        ++next;
    }
}

}  // namespace

void registerFileFigures(const RunPlan& plan) {
    addFigure(plan, "catalog_update/ours", catalogUpdate);
}

void releaseFileFixtures() { catalog.reset(); }

}  // namespace morvanta::bench
