#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace morvanta::testing {

// A fresh Ed25519 key pair, raw bytes. Never stored anywhere but a test's temporary folder.
struct TestSigningKey {
    std::string privateKey;
    std::string publicKey;

    static TestSigningKey generate();
    // The 64-byte Ed25519 signature of `message`.
    [[nodiscard]] std::string sign(std::string_view message) const;
};

// An application bundle in a test folder:
//   <Name>.app/Contents/Info.plist (XML, string values) and
//   <Name>.app/Contents/MacOS/<CFBundleExecutable>, the ELF helper morvanta-test-app
// (or another test program), plus whatever the test adds.
class FixtureBundle {
public:
    using Plist = std::map<std::string, std::string>;

    // Writes the Info.plist and, when it names one, the main executable.
    FixtureBundle(const std::filesystem::path& folder, const std::string& name, const Plist& infoPlist,
                  const std::string& program = "morvanta-test-app");

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return bundle_; }
    [[nodiscard]] std::filesystem::path contents() const { return bundle_ / "Contents"; }
    [[nodiscard]] std::filesystem::path executable() const;

    // Replaces the Info.plist.
    void writeInfoPlist(const Plist& infoPlist);
    // Copies a test program to `relative` below Contents/, mode 0755.
    void addProgram(const std::filesystem::path& relative, const std::string& program = "morvanta-test-app") const;

    // Seals the bundle as it is now: 0, or 1 after saying why on standard error.
    int seal(const TestSigningKey& key, const std::string& identifier, const std::string& team) const;

private:
    std::filesystem::path bundle_;
    Plist plist_;
};

}  // namespace morvanta::testing
