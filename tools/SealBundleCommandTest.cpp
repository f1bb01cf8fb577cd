#include "tools/SealBundleCommand.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/adapters/CodeSigningAnchors.h"
#include "core/adapters/SealCryptography.h"
#include "core/adapters/SecurityCodeSignatureValidator.h"
#include "core/foundation/Base64.h"
#include "core/foundation/MorvantaCoreError.h"
#include "testing/FileInspection.h"
#include "testing/TempDirectory.h"
#include "testing/adapters/FixtureBundle.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;

// A key `openssl genpkey -algorithm ed25519` wrote, and its public key as openssl prints it.
constexpr const char* kOpenSslKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIB+vx/rF5TRtsoci68Loz9uBc/w7ILFbfVoEhD9wdzei\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kOpenSslPublicKey = "sOlevnixB6PKgdK6LQyi2Rke+T0fIdEYe7js6dLv6NA=";
// An X25519 key: PEM of the same form, but no signing key.
constexpr const char* kX25519Key =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VuBCIEIGjv/0RsMG70bD4oqI1RsX2Fn3ygP8+uflxMBnskFjZ1\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kTeam = "EQHXZ8M8AV";
const std::string kRequirement =
    R"(identifier "com.google.Chrome" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "EQHXZ8M8AV")";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runSealBundleCommand(arguments, out, err);
    return {status, out.str(), err.str()};
}

class SealBundleCommandTest : public ::testing::Test {
protected:
    SealBundleCommandTest() { writeKey(kOpenSslKey, fs::perms(0600)); }

    void writeKey(const std::string& pem, fs::perms mode) {
        fs::remove(key_);
        std::ofstream(key_) << pem;
        fs::permissions(key_, mode);
    }

    testing::FixtureBundle bundle(const testing::FixtureBundle::Plist& plist) {
        return testing::FixtureBundle(temp_.path(), "Google Chrome.app", plist);
    }

    // The Chrome requirement checked with the openssl key as the team's anchor.
    std::string check(const fs::path& bundle) const {
        const SecurityCodeSignatureValidator validator(
            *CodeSigningAnchors::parse(std::string(R"({"teams": {"EQHXZ8M8AV": ")") + kOpenSslPublicKey + "\"}}"));
        try {
            return validator.validateCode(bundle, kRequirement).teamIdentifier;
        } catch (const MorvantaCoreError& error) {
            return error.what();
        }
    }

    testing::TempDirectory temp_;
    fs::path key_ = temp_.path() / "team.key";
    const testing::FixtureBundle::Plist chrome_ = {{"CFBundleIdentifier", "com.google.Chrome"},
                                                   {"CFBundleShortVersionString", "1.0"},
                                                   {"CFBundleVersion", "1"},
                                                   {"CFBundleExecutable", "chromium"}};
};

TEST_F(SealBundleCommandTest, WrongUsageSaysWhatIsWrongAndExitsWith64) {
    const std::string key = key_.string();
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{}, "nothing to do"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"--generate-key"}, "--generate-key needs a value"},
        {{"--generate-key", key, "extra"}, "--generate-key takes no other argument"},
        {{"--anchors", key}, "--anchors needs at least one team"},
        {{"--key", key, "--team", kTeam}, "sealing needs --key KEY_FILE, --team TEAM and one BUNDLE"},
        {{"--team", kTeam, "Google Chrome.app"}, "sealing needs --key KEY_FILE, --team TEAM and one BUNDLE"},
        {{"--key", key, "--team", "", "App.app"}, "--team needs a value"},
        {{"--generate-key", key, "--key", key}, "--generate-key, --anchors and --key go alone"},
    };
    for (const auto& c : cases) {
        const auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, kSealBundleUsage) << c.message;
        EXPECT_TRUE(outcome.err.starts_with("morvanta-seal-bundle: " + c.message + "\nusage: ")) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: morvanta-seal-bundle --generate-key KEY_FILE\n"));
    EXPECT_NE(help.out.find("/etc/morvanta/code-signing-anchors.json"), std::string::npos);
}

TEST_F(SealBundleCommandTest, AGeneratedKeyIsPrivateAndNeverReplacesAFile) {
    const fs::path fresh = temp_.path() / "fresh.key";
    // Whatever the umask lets through, the key is the owner's alone.
    const mode_t umask = ::umask(0);
    const auto made = run({"--generate-key", fresh.string()});
    ::umask(umask);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const auto key = seal_crypto::ed25519PrivateKeyFromPem(testing::readFileContents(fresh));
    ASSERT_TRUE(key);
    EXPECT_NE(made.out.find(Base64::encode(seal_crypto::ed25519PublicKey(*key))), std::string::npos) << made.out;

    // An existing key, or anything else, stays as it is.
    const auto again = run({"--generate-key", key_.string()});
    EXPECT_EQ(again.status, kSealBundleFailed);
    EXPECT_EQ(again.err, "morvanta-seal-bundle: " + key_.string() + " exists already; a key is never replaced\n");
    EXPECT_EQ(testing::readFileContents(key_), kOpenSslKey);
}

TEST_F(SealBundleCommandTest, TheAnchorFileTrustsTheKeyForEachTeam) {
    const auto printed = run({"--anchors", key_.string(), kTeam, "2DC432GLL2"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const auto anchors = CodeSigningAnchors::parse(printed.out);
    ASSERT_TRUE(anchors) << printed.out;
    for (const char* team : {kTeam, "2DC432GLL2"}) {
        EXPECT_EQ(anchors->key(team), Base64::decode(kOpenSslPublicKey)) << team;
    }
    EXPECT_EQ(anchors->key("Q6L2SF6YDW"), std::nullopt);
}

TEST_F(SealBundleCommandTest, AKeyOthersCanReadOrThatIsNoSigningKeyIsRefused) {
    const auto app = bundle(chrome_);
    const struct {
        std::string pem;
        fs::perms mode;
        std::string message;
    } cases[] = {
        {kOpenSslKey, fs::perms(0640), " has mode 0640; a private key must be readable by its owner alone (chmod 600)"},
        {kOpenSslKey, fs::perms(0604), " has mode 0604; a private key must be readable by its owner alone (chmod 600)"},
        {kX25519Key, fs::perms(0600), " is not an Ed25519 private key in PEM form"},
        {std::string(kOpenSslKey) + kOpenSslKey, fs::perms(0600), " is not an Ed25519 private key in PEM form"},
        {"", fs::perms(0600), " is not an Ed25519 private key in PEM form"},
    };
    for (const auto& c : cases) {
        writeKey(c.pem, c.mode);
        for (const auto& arguments : {std::vector<std::string>{"--anchors", key_.string(), kTeam},
                                      std::vector<std::string>{"--key", key_.string(), "--team", kTeam, app.path()}}) {
            const auto outcome = run(arguments);
            EXPECT_EQ(outcome.status, kSealBundleFailed) << c.message;
            EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
            EXPECT_EQ(outcome.out, "");
        }
    }
    EXPECT_FALSE(fs::exists(app.contents() / "_CodeSignature" / "seal.json"));
}

TEST_F(SealBundleCommandTest, ASealNamesWhatTheInfoPlistGivesAndIsMadeAgainAfterAChange) {
    const auto app = bundle(chrome_);
    const auto sealed = run({"--key", key_.string(), "--team", kTeam, app.path()});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out, "Sealed " + app.path().string() +
                              ": 2 files, identifier com.google.Chrome, team EQHXZ8M8AV, executable MacOS/chromium\n");
    EXPECT_EQ(fs::status(app.contents() / "_CodeSignature" / "seal.json").permissions(), fs::perms(0644));
    EXPECT_EQ(check(app.path()), kTeam);

    // A changed bundle fails the check until it is sealed again.
    std::ofstream(app.contents() / "Resources.pak") << "more";
    EXPECT_NE(check(app.path()), kTeam);
    ASSERT_EQ(run({"--key", key_.string(), "--team", kTeam, app.path()}).status, 0);
    EXPECT_EQ(check(app.path()), kTeam);
}

TEST_F(SealBundleCommandTest, ABundleThatCannotBeSealedIsNamedWithItsFault) {
    auto withoutExecutable = chrome_;
    withoutExecutable.erase("CFBundleExecutable");
    auto withoutIdentifier = chrome_;
    withoutIdentifier["CFBundleIdentifier"] = "";
    const struct {
        const char* name;
        testing::FixtureBundle::Plist plist;
        std::function<void(const testing::FixtureBundle&)> change;
        std::string message;
    } cases[] = {
        {"no Info.plist", chrome_, [](const auto& b) { fs::remove(b.contents() / "Info.plist"); },
         "cannot read <contents>/Info.plist (an XML or binary property list)"},
        {"no executable named", withoutExecutable, [](const auto&) {}, "<contents>/Info.plist names no CFBundleExecutable"},
        {"no identifier", withoutIdentifier, [](const auto&) {}, "<contents>/Info.plist names no CFBundleIdentifier"},
        {"executable missing", chrome_, [](const auto& b) { fs::remove(b.executable()); },
         "the main executable MacOS/chromium is not a file in <contents>"},
        {"a link inside", chrome_,
         [](const auto& b) { fs::create_symlink("/usr/lib/chromium", b.contents() / "MacOS" / "lib"); },
         "cannot seal <bundle>: bundle member is not a regular file or directory: MacOS/lib"},
    };
    for (const auto& c : cases) {
        fs::remove_all(temp_.path() / "Google Chrome.app");
        const auto app = bundle(c.plist);
        c.change(app);
        std::string message = c.message;
        for (const auto& [marker, path] : {std::pair{"<contents>", app.contents()}, std::pair{"<bundle>", app.path()}}) {
            if (const auto at = message.find(marker); at != std::string::npos) {
                message.replace(at, std::string(marker).size(), path.string());
            }
        }
        const auto outcome = run({"--key", key_.string(), "--team", kTeam, app.path()});
        EXPECT_EQ(outcome.status, kSealBundleFailed) << c.name;
        EXPECT_EQ(outcome.err, "morvanta-seal-bundle: " + message + "\n") << c.name;
        EXPECT_FALSE(fs::exists(app.contents() / "_CodeSignature" / "seal.json")) << c.name;
    }
}

}  // namespace
}  // namespace morvanta
