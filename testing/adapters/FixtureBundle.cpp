/*
 * Builds application bundles in test folders. The constructor makes Contents/MacOS, writes
 * Info.plist and copies a helper program to the executable it names. plist_ keeps the last plist
 * written, so executable() and seal() follow later rewrites. Sealing signs with the test's Ed25519
 * private key and turns a SealingError into a return code.
 */
#include "testing/adapters/FixtureBundle.h"

#include <fstream>
#include <iostream>

#include "core/adapters/CodeSealing.h"
#include "core/adapters/SealCryptography.h"

namespace morvanta::testing {

namespace fs = std::filesystem;

namespace {

fs::path helperProgram(const std::string& name) {
    // Helper programs are found by name in the folder MORVANTA_TEST_HELPER_DIR names.
    return fs::path(MORVANTA_TEST_HELPER_DIR) / name;
}

// Only element text is written, so these three characters are enough: "a&b" becomes "a&amp;b".
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

TestSigningKey TestSigningKey::generate() {
    auto pair = seal_crypto::ed25519Generate();
    return {std::move(pair.privateKey), std::move(pair.publicKey)};
}

std::string TestSigningKey::sign(std::string_view message) const {
    return seal_crypto::ed25519Sign(privateKey, message);
}

FixtureBundle::FixtureBundle(const fs::path& folder, const std::string& name, const Plist& infoPlist,
                             const std::string& program)
    : bundle_(folder / name) {
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    writeInfoPlist(infoPlist);
    // A missing or empty CFBundleExecutable leaves the bundle without a program.
    if (const auto found = infoPlist.find("CFBundleExecutable"); found != infoPlist.end() && !found->second.empty()) {
        addProgram(fs::path("MacOS") / found->second, program);
    }
}

fs::path FixtureBundle::executable() const {
    const auto found = plist_.find("CFBundleExecutable");
    // Without the key, the path is the MacOS folder itself.
    return contents() / "MacOS" / (found == plist_.end() ? std::string() : found->second);
}

void FixtureBundle::writeInfoPlist(const Plist& infoPlist) {
    // Stored before writing, so executable() reflects the replacement even if a test reads it
    // later.
    plist_ = infoPlist;
    std::ofstream out(contents() / "Info.plist", std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : infoPlist) {
        out << "<key>" << escaped(key) << "</key><string>" << escaped(value) << "</string>\n";
    }
    out << "</dict></plist>\n";
}

void FixtureBundle::addProgram(const fs::path& relative, const std::string& program) const {
    const fs::path target = contents() / relative;
    fs::create_directories(target.parent_path());
    // Overwriting lets a test replace a program already placed, and the mode is then set to 0755
    // whatever the helper's own mode is.
    fs::copy_file(helperProgram(program), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755));
}

int FixtureBundle::seal(const TestSigningKey& key, const std::string& identifier, const std::string& team) const {
    try {
        // The executable is passed relative to Contents with forward slashes, e.g. "MacOS/App".
        sealBundle(bundle_, {identifier, team, fs::relative(executable(), contents()).generic_string()}, key.privateKey);
        return 0;
    } catch (const SealingError& error) {
        std::cerr << "cannot seal the fixture bundle: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace morvanta::testing
