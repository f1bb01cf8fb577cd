#pragma once

// Shared by the catalog's tests: a fresh base directory per test, a repository with a
// fixed clock, installations and small file helpers.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/foundation/CodexInstallation.h"
#include "core/foundation/Iso8601.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/Uuid.h"
#include "core/profiles/ProfileRepository.h"
#include "testing/FileInspection.h"
#include "testing/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta::catalogtest {

namespace fs = std::filesystem;

inline const Uuid kFirstID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
inline const Uuid kSecondID = *Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
inline const Uuid kThirdID = *Uuid::parse("FEDCBA98-7654-4321-8FED-CBA987654321");
inline const Uuid kConnectionID = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// 2025-01-02T03:04:05.789Z: the fraction must not reach the file.
inline std::chrono::system_clock::time_point fixedNow() {
    return *Iso8601::parse("2025-01-02T03:04:05Z") + std::chrono::milliseconds(789);
}

inline CodexInstallation codexInstallation() {
    CodexInstallation installation;
    installation.bundleURL = "/Applications/Codex.app/";
    installation.displayName = "Codex";
    installation.bundleIdentifier = "com.openai.codex";
    installation.marketingVersion = "1.0";
    installation.buildVersion = "1.0.1";
    installation.executableURL = "/Applications/Codex.app/Contents/MacOS/Codex";
    installation.backendURL = installation.executableURL;
    installation.signingTeamIdentifier = "2DC432GLL2";
    installation.compatibilityStatus = CodexCompatibilityStatus::verified;
    return installation;
}

inline std::string readFile(const fs::path& path) { return morvanta::testing::readFileContents(path); }

inline void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

using morvanta::testing::modeOf;

inline bool isPresent(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Names in `directory` that start with `prefix`.
inline std::vector<std::string> namesStartingWith(const fs::path& directory,
                                                  const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// `repository` in a process that dies by SIGKILL on reaching `at`, as on a power cut,
// naming its temporaries with `temporaryID`.
inline ProfileRepository killedAt(ProfileRepository repository, const ProfileCatalogFaultPoint& at,
                                  const Uuid& temporaryID) {
    repository.temporaryID = [temporaryID] { return temporaryID; };
    repository.shouldFail = [at](const ProfileCatalogFaultPoint& point) {
        if (point == at) {
            ::kill(::getpid(), SIGKILL);
        }
        return false;
    };
    return repository;
}

// `repository` noting in `points` each fault point it reaches, failing none: the points at
// which killedAt then cuts the same change.
inline ProfileRepository recordingFaultPoints(ProfileRepository repository,
                                              std::vector<ProfileCatalogFaultPoint>& points) {
    repository.shouldFail = [&points](const ProfileCatalogFaultPoint& point) {
        points.push_back(point);
        return false;
    };
    return repository;
}

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(base().c_str(), 0700), 0);
        descriptorsBefore_ = testing::openDescriptorCount();
    }
    // Every path out of the catalog, failures included, closes what it opened.
    void TearDown() override { EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_); }

    [[nodiscard]] fs::path base() const { return temp_.path() / "b"; }
    [[nodiscard]] fs::path catalogPath() const { return base() / "profiles.json"; }
    [[nodiscard]] fs::path defaultBase() const {
        return temp_.path() / "home" / ".local" / "share" / "Morvanta";
    }
    [[nodiscard]] ProfilePaths pathsOf(const Uuid& id) const { return ProfilePaths(id, base()); }

    // A repository on the test's base with the fixed clock.
    [[nodiscard]] ProfileRepository repository() const {
        ProfileRepository repository(base(), defaultBase());
        repository.now = fixedNow;
        return repository;
    }

    // Leftover ".profiles.<uuid>.tmp" files.
    [[nodiscard]] std::vector<std::string> temporaryCatalogs() const {
        std::vector<std::string> names;
        for (auto& name : namesStartingWith(base(), ".profiles.")) {
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Creates a plain profile through the catalog.
    AppProfile createProfile(const Uuid& id, const std::string& name = "Work") const {
        return repository().create(id, name, ProfileColorToken::teal, codexInstallation(),
                                   std::nullopt);
    }

    // Creates the second profile through `repository`, which may be set up to fail.
    static AppProfile createProfileWith(const ProfileRepository& repository,
                                        const Uuid& id = kSecondID) {
        return repository.create(id, "Second", ProfileColorToken::blue, codexInstallation(),
                                 std::nullopt);
    }

    testing::TempDirectory temp_;
    int descriptorsBefore_ = 0;
};

}  // namespace morvanta::catalogtest
