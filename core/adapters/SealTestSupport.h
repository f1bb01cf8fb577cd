#pragma once

// Test support for the seal tests: keys made at run time and sealed fixture bundles.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/ChildProcess.h"

namespace morvanta::testing {

// A fresh Ed25519 key pair, raw bytes. Never stored anywhere but a test's temporary folder.
struct TestSigningKey {
    std::string privateKey;
    std::string publicKey;

    static TestSigningKey generate() {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
        TestSigningKey pair{std::string(32, '\0'), std::string(32, '\0')};
        std::size_t privateLength = 32;
        std::size_t publicLength = 32;
        if (!key ||
            EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()),
                                         &privateLength) != 1 ||
            EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                                        &publicLength) != 1) {
            ADD_FAILURE() << "cannot make an Ed25519 key";
        }
        return pair;
    }
};

// An application bundle in a test folder: Contents/Info.plist, the ELF helper program
// morvanta-test-app as Contents/MacOS/Codex and a resource file.
class FixtureBundle {
public:
    FixtureBundle(const std::filesystem::path& folder, const std::string& name = "Codex.app")
        : folder_(folder), bundle_(folder / name) {
        namespace fs = std::filesystem;
        fs::create_directories(bundle_ / "Contents" / "MacOS");
        fs::create_directories(bundle_ / "Contents" / "Resources");
        std::ofstream(bundle_ / "Contents" / "Info.plist")
            << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>com.openai.codex</string></dict></plist>\n";
        std::ofstream(bundle_ / "Contents" / "Resources" / "data.txt") << "resource bytes\n";
        fs::copy_file(fs::path(MORVANTA_TEST_HELPER_DIR) / "morvanta-test-app", executable());
        fs::permissions(executable(), fs::perms(0755));
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return bundle_; }
    [[nodiscard]] std::filesystem::path contents() const { return bundle_ / "Contents"; }
    [[nodiscard]] std::filesystem::path executable() const {
        return bundle_ / "Contents" / "MacOS" / "Codex";
    }
    [[nodiscard]] std::filesystem::path sealFile() const {
        return bundle_ / "Contents" / "_CodeSignature" / "seal.json";
    }

    // Seals the bundle as it is now with the sealing tool; its exit status.
    int seal(const TestSigningKey& key, const std::string& identifier, const std::string& team,
             const std::string& executable = "MacOS/Codex") const {
        const auto keyFile = folder_ / "seal-key";
        std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << key.privateKey;
        const int status = runCommand({(std::filesystem::path(MORVANTA_TEST_HELPER_DIR) /
                                        "morvanta-seal-bundle")
                                           .string(),
                                       bundle_.string(), keyFile.string(), identifier, team,
                                       executable});
        std::filesystem::remove(keyFile);
        return status;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path bundle_;
};

}  // namespace morvanta::testing
