/*
 * Tests ProfileRepository's create and load against real files in a temporary base: the exact
 * pretty, sorted catalog text that create writes, rules for the default and custom base, the
 * private lock file, the 1 MiB size limit, owner/type/mode checks on the catalog and lock, every
 * schema version from 1 to 5, the exact message for each malformed catalog, the order profiles
 * come back in, and the shared lock taken during load. The helpers build catalog JSON in memory.
 * The shouldFail hook injects sync failures, which only lower the snapshot's durability.
 */
#include "core/profiles/ProfileRepository.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/foundation/SecureFileSystem.h"
#include "testing/profiles/ProfileCatalogTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/ThrownMessage.h"
#include "testing/foundation/PrivateFileKillPoints.h"

namespace morvanta {
namespace {

using namespace catalogtest;
using Json = nlohmann::json;
using testing::thrownMessage;

constexpr const char* kNothing = "<nothing thrown>";

// A profile object with exactly the keys version `version` requires.
Json profileObject(int version, const Uuid& id,
                   const std::string& createdAt = "2024-05-06T07:08:09Z") {
    // The default createdAt has whole seconds and a Z suffix, because the loader refuses a
    // fractional second (see the date-with-a-fraction case).
    Json profile = {
        {"id", id.upperString()},
        {"name", "Work"},
        {"color", "blue"},
        {"application",
         {{"displayName", "Codex"},
          {"bundleIdentifier", "com.openai.codex"},
          {"bundlePath", "/Applications/Codex.app"},
          {"marketingVersion", "1.0"},
          {"buildVersion", "1.0.1"}}},
        {"adapterIdentifier", "com.morvanta.adapter.codex"},
        {"createdAt", createdAt},
    };
    // Versions below 3 must not carry allowSystemRouteFallback and versions 3 and above must, so
    // the key is added only from version 3; the malformed cases test both directions.
    if (version >= 3) {
        profile["allowSystemRouteFallback"] = false;
    }
    return profile;
}

// schemaVersion is taken as Json so that a test can write it as text, a fraction or a boolean, not
// only as an integer. dump() gives compact text, unlike the indented form create writes.
std::string documentText(const Json& schemaVersion, const Json& profiles) {
    return Json{{"schemaVersion", schemaVersion}, {"profiles", profiles}}.dump();
}

// Builds a one-profile catalog of `version` from kFirstID after `change` has edited that profile;
// for example documentWith(2, erase "name") gives a schemaVersion 2 document whose one profile has
// no name.
std::string documentWith(int version, const std::function<void(Json&)>& change) {
    Json profile = profileObject(version, kFirstID);
    change(profile);
    return documentText(version, Json::array({profile}));
}

class ProfileCatalogLoad : public CatalogTest {
protected:
    // Load refuses a catalog whose profile has no directory tree, so kFirstID's hierarchy is
    // prepared before every test. Tests that list other ids prepare theirs themselves; kThirdID's
    // missing tree is itself one of the refused cases.
    void SetUp() override {
        CatalogTest::SetUp();
        SecureFileSystem::prepareManagedHierarchy(pathsOf(kFirstID));
    }
};

// --- Create, then load: the file as written ---

TEST_F(ProfileCatalogLoad, CreateWritesAPrivateSortedPrettyCatalogThatLoadsConfirmed) {
    const ProfileRepository catalog = repository();
    const AppProfile created = catalog.create(kSecondID, "  Work  ", ProfileColorToken::teal,
                                              codexInstallation(), std::nullopt);

    // Both the catalog and the lock file that create makes are readable and writable by the owner
    // only.
    EXPECT_EQ(modeOf(catalogPath()), 0600u);
    EXPECT_EQ(modeOf(base() / ".profiles.lock"), 0600u);
    // Keys are sorted at every level, indentation is two spaces and there is no trailing newline.
    // The padded name "  Work  " is stored trimmed, and the schema version written is 5, the
    // highest that load accepts.
    EXPECT_EQ(readFile(catalogPath()),
              "{\n"
              "  \"profiles\": [\n"
              "    {\n"
              "      \"adapterIdentifier\": \"com.morvanta.adapter.codex\",\n"
              "      \"allowSystemRouteFallback\": false,\n"
              "      \"application\": {\n"
              "        \"buildVersion\": \"1.0.1\",\n"
              "        \"bundleIdentifier\": \"com.openai.codex\",\n"
              "        \"bundlePath\": \"/Applications/Codex.app\",\n"
              "        \"displayName\": \"Codex\",\n"
              "        \"marketingVersion\": \"1.0\"\n"
              "      },\n"
              "      \"color\": \"teal\",\n"
              "      \"createdAt\": \"2025-01-02T03:04:05Z\",\n"
              "      \"id\": \"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9\",\n"
              "      \"name\": \"Work\"\n"
              "    }\n"
              "  ],\n"
              "  \"schemaVersion\": 5\n"
              "}");
    // No temporary catalog file is left in the base after the write.
    EXPECT_TRUE(temporaryCatalogs().empty());

    // The loaded profile equals the one create returned, and its createdAt survives a round trip
    // through ISO 8601 formatting and parsing.
    const ProfileCatalogSnapshot snapshot = catalog.load();
    EXPECT_EQ(snapshot.durability, ProfileCatalogDurability::confirmed);
    ASSERT_EQ(snapshot.profiles.size(), 1u);
    EXPECT_EQ(snapshot.profiles[0], created);
    EXPECT_EQ(snapshot.profiles[0].name, "Work");
    EXPECT_EQ(Iso8601::format(snapshot.profiles[0].createdAt), "2025-01-02T03:04:05Z");
    EXPECT_EQ(snapshot.profiles[0].createdAt, *Iso8601::parse("2025-01-02T03:04:05Z"));
}

// --- Base directory and missing files ---

TEST_F(ProfileCatalogLoad, MissingDefaultBaseIsAnEmptyCatalogAndCreatesNothing) {
    // Only the parent is created. The default base itself may be absent: load then reports an
    // empty, confirmed catalog and does not create the base.
    const fs::path parent = defaultBase().parent_path();
    ASSERT_TRUE(fs::create_directories(parent));
    // With defaultBase() passed as both arguments, the repository's base is the default one, which
    // may be missing; a custom base may not.
    ProfileRepository catalog(defaultBase(), defaultBase());
    EXPECT_EQ(catalog.load(), (ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed}));
    EXPECT_FALSE(isPresent(defaultBase()));

    // A failing sync of the default base's parent leaves the content the same, an empty catalog,
    // but marks it unconfirmed, and the base is still not created.
    catalog.shouldFail = [](const ProfileCatalogFaultPoint& point) {
        return point == ProfileCatalogFaultPoint::sync("recovery.default-parent");
    };
    EXPECT_EQ(catalog.load(), (ProfileCatalogSnapshot{{}, ProfileCatalogDurability::unconfirmed}));
    EXPECT_FALSE(isPresent(defaultBase()));
}

// Even when the default base's parent is missing, load returns an empty catalog and creates
// neither the base nor its parent.
TEST_F(ProfileCatalogLoad, MissingDefaultBaseWithoutItsParentIsAnEmptyCatalog) {
    const ProfileRepository catalog(defaultBase(), defaultBase());
    EXPECT_EQ(catalog.load(), (ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed}));
    EXPECT_FALSE(isPresent(defaultBase().parent_path()));
}

// A custom base must already exist. The message ends with the path followed by a full stop.
TEST_F(ProfileCatalogLoad, MissingCustomBaseIsRefused) {
    const fs::path missing = temp_.path() / "elsewhere";
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)ProfileRepository(missing, defaultBase()).load(); }),
              "Unsafe profile base: custom base must already exist: " + missing.string() + ".");
}

// An existing base with no catalog loads as empty. It gains an empty 0600 lock file but no
// profiles.json.
TEST_F(ProfileCatalogLoad, BaseWithoutCatalogIsEmptyAndGetsAPrivateLockFile) {
    EXPECT_EQ(repository().load(),
              (ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed}));
    EXPECT_EQ(modeOf(base() / ".profiles.lock"), 0600u);
    EXPECT_EQ(fs::file_size(base() / ".profiles.lock"), 0u);
    EXPECT_FALSE(isPresent(catalogPath()));
}

// Kills the load at each step of creating the lock file, as an unprivileged user. After each kill
// no lock file remains, a fresh load succeeds and recreates it at 0600, and no temporary catalog
// is left. The lock is then unlinked so that the next kill point starts from the same state.
TEST_F(ProfileCatalogLoad, AKillWhileCreatingTheLockFileNeverLocksTheCatalogOut) {
    // The temporary tree is handed over first so that the unprivileged user can create files in
    // it.
    testing::giveToUnprivilegedUser(temp_.path());
    testing::runAsNobody([&] {
        // A file with no permission bits under the lock's name would refuse every later load
        // and change.
        testing::forEachKillDuringPrivateFileCreation(
            [&] { (void)repository().load(); },
            [&] {
                EXPECT_FALSE(isPresent(base() / ".profiles.lock"));
                EXPECT_EQ(repository().load(),
                          (ProfileCatalogSnapshot{{}, ProfileCatalogDurability::confirmed}));
                EXPECT_EQ(modeOf(base() / ".profiles.lock"), 0600u);
                EXPECT_TRUE(temporaryCatalogs().empty());
                ASSERT_EQ(::unlink((base() / ".profiles.lock").c_str()), 0);
            });
    });
}

TEST_F(ProfileCatalogLoad, UnsafeBaseIsRefused) {
    // A base that is writable by its group is refused. The mode is restored afterwards so that in
    // the next case only the symbolic link is at fault.
    ASSERT_EQ(::chmod(base().c_str(), 0770), 0);
    EXPECT_EQ(
        thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
        "Unsafe profile base: directory is writable by group or others: " + base().string() + ".");
    ASSERT_EQ(::chmod(base().c_str(), 0700), 0);

    // A link to a base that is otherwise valid is still refused, and the message names the link
    // path.
    const fs::path link = temp_.path() / "link";
    fs::create_directory_symlink(base(), link);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>(
                  [&] { (void)ProfileRepository(link, defaultBase()).load(); }),
              "Unsafe profile base: path contains a symbolic link: " + link.string() + ".");
}

TEST_F(ProfileCatalogLoad, FailedBaseSyncMakesTheLoadUnconfirmedOnly) {
    // Only the base sync is made to fail. The profile is still returned; only the durability is
    // lowered.
    writeFile(catalogPath(), documentText(5, Json::array({profileObject(5, kFirstID)})));
    ProfileRepository catalog = repository();
    catalog.shouldFail = [](const ProfileCatalogFaultPoint& point) {
        return point == ProfileCatalogFaultPoint::sync("recovery.base");
    };
    const auto snapshot = catalog.load();
    EXPECT_EQ(snapshot.durability, ProfileCatalogDurability::unconfirmed);
    EXPECT_EQ(snapshot.profiles.size(), 1u);
}

TEST_F(ProfileCatalogLoad, EachLoadSyncThatFailsLowersOnlyTheDurability) {
    // The default base, so that its parent is synced too.
    ASSERT_TRUE(fs::create_directories(defaultBase().parent_path()));
    // Mode 0700, because a base that is writable by group or others is refused.
    ASSERT_EQ(::mkdir(defaultBase().c_str(), 0700), 0);
    SecureFileSystem::prepareManagedHierarchy(ProfilePaths(kFirstID, defaultBase()));
    const std::string text = documentText(5, Json::array({profileObject(5, kFirstID)}));
    writeFile(defaultBase() / "profiles.json", text);

    // The empty name matches no sync point, so that row is the confirmed baseline.
    const std::vector<std::pair<const char*, ProfileCatalogDurability>> points{
        {"", ProfileCatalogDurability::confirmed},
        {"recovery.default-parent", ProfileCatalogDurability::unconfirmed},
        {"recovery.base", ProfileCatalogDurability::unconfirmed},
    };
    for (const auto& [failing, durability] : points) {
        SCOPED_TRACE(failing);
        // A fresh repository for each row, so the hook of one row never affects another.
        ProfileRepository catalog(defaultBase(), defaultBase());
        std::vector<std::string> consulted;
        // Records every sync point that load asks about, failing or not, and fails only the one
        // named by this row.
        catalog.shouldFail = [&, name = std::string(failing)](const ProfileCatalogFaultPoint& p) {
            if (p.kind == ProfileCatalogFaultPoint::Kind::sync) {
                consulted.push_back(p.name);
            }
            return p == ProfileCatalogFaultPoint::sync(name);
        };
        const auto snapshot = catalog.load();
        EXPECT_EQ(snapshot.durability, durability);
        EXPECT_EQ(snapshot.profiles.size(), 1u);
        // Both sync points are consulted in every row and in the same order, even when the first
        // one fails.
        EXPECT_EQ(consulted,
                  (std::vector<std::string>{"recovery.default-parent", "recovery.base"}));
        // A load never rewrites the catalog, whatever sync fails.
        EXPECT_EQ(readFile(defaultBase() / "profiles.json"), text);
    }
}

// --- Size limit ---

TEST_F(ProfileCatalogLoad, ExactlyOneMebibyteIsReadOneByteMoreIsRefused) {
    // Pads a valid empty catalog with spaces up to maximumCatalogBytes, which the assertion pins
    // at 1048576. Trailing whitespace is still valid JSON, so this file loads with no profiles.
    std::string text = documentText(5, Json::array());
    text.append(static_cast<std::size_t>(ProfileRepository::maximumCatalogBytes) - text.size(),
                ' ');
    ASSERT_EQ(text.size(), 1048576u);
    writeFile(catalogPath(), text);
    EXPECT_EQ(repository().load().profiles.size(), 0u);

    // Not even valid JSON: the size is refused before anything is parsed.
    writeFile(catalogPath(), std::string(1048577, '{'));
    // At 1048577 bytes the size error comes first, not a parse error, even though the text is
    // invalid JSON.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
              "Profile catalog exceeds the 1 MiB limit.");
}

// --- Unsafe catalog files ---

TEST_F(ProfileCatalogLoad, CatalogFileThatIsNotPrivateIsRefused) {
    // The same message covers a 0644 mode and, when root can arrange it, a catalog owned by
    // another user.
    const std::string text = documentText(5, Json::array({profileObject(5, kFirstID)}));
    const std::string refused =
        "Unsafe profile catalog: profiles.json failed owner/type/mode validation.";

    writeFile(catalogPath(), text, 0644);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }), refused);

    writeFile(catalogPath(), text, 0600);
    // Changing the file's owner needs root, so that case is skipped otherwise.
    if (testing::rootMaySetUp("a catalog of another user")) {
        ASSERT_EQ(::chown(catalogPath().c_str(), testing::kNobodyUid, testing::kNobodyGid), 0);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }), refused);
    }
    ASSERT_EQ(::unlink(catalogPath().c_str()), 0);

    writeFile(temp_.path() / "real.json", text);
    // A symbolic link in the catalog's place is refused when the file is opened: the message
    // carries the system's too-many-links error text, even though the target is a valid private
    // file.
    fs::create_symlink(temp_.path() / "real.json", catalogPath());
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
              "Unsafe profile catalog: could not open profiles.json: Too many levels of symbolic "
              "links.");
    ASSERT_EQ(::unlink(catalogPath().c_str()), 0);

    // A second hard link is not refused.
    writeFile(catalogPath(), text);
    ASSERT_EQ(::link(catalogPath().c_str(), (temp_.path() / "second").c_str()), 0);
    // A link count above one is accepted, so the load returns the one profile.
    EXPECT_EQ(repository().load().profiles.size(), 1u);

    // Runs only where setfacl succeeds. An ACL entry that merely denies uid 65534 is enough for a
    // refusal, even though the mode bits stay 0600.
    if (testing::runCommand({"setfacl", "-m", "u:65534:---", catalogPath().string()}) == 0) {
        EXPECT_EQ(
            thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
            "Unsafe profile catalog: extended ACL is not allowed: " + catalogPath().string() + ".");
    }
}

TEST_F(ProfileCatalogLoad, FifoInPlaceOfTheCatalogIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(catalogPath().c_str(), 0600), 0);
    // A reader that opened the FIFO normally would wait here for a writer forever.
    const auto outcome = testing::runInChild([&] {
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
                  "Unsafe profile catalog: profiles.json failed owner/type/mode validation.");
    });
    EXPECT_TRUE(outcome.passed());
}

TEST_F(ProfileCatalogLoad, UnsafeLockFileIsRefused) {
    // The lock file gets the same owner/type/mode check as the catalog: a 0644 regular file is
    // refused, and so is a FIFO with mode 0600.
    writeFile(base() / ".profiles.lock", "", 0644);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
              "Unsafe profile catalog: .profiles.lock failed owner/type/mode validation.");
    ASSERT_EQ(::unlink((base() / ".profiles.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((base() / ".profiles.lock").c_str(), 0600), 0);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }),
              "Unsafe profile catalog: .profiles.lock failed owner/type/mode validation.");
}

// --- Every schema version, and malformed catalogs ---

TEST_F(ProfileCatalogLoad, EverySchemaVersionIsRead) {
    // Each version gets exactly the fields it allows: a proxy from 2, the fallback flag from 3
    // (added by profileObject), environment variables from 4 and launch arguments from 5.
    for (int version = 1; version <= 5; ++version) {
        SCOPED_TRACE(version);
        Json profile = profileObject(version, kFirstID);
        if (version >= 2) {
            profile["proxy"] = {
                {"scheme", "socks5"}, {"host", "Proxy.Example.COM"}, {"port", 1080}};
        }
        if (version >= 4) {
            profile["environmentVariables"] = Json::array({{{"name", "FOO"}, {"value", "a/b"}}});
        }
        if (version >= 5) {
            profile["launchArguments"] = Json::array({"--verbose"});
        }
        writeFile(catalogPath(), documentText(version, Json::array({profile})));

        const auto snapshot = repository().load();
        ASSERT_EQ(snapshot.profiles.size(), 1u);
        const AppProfile& loaded = snapshot.profiles[0];
        EXPECT_EQ(loaded.id, kFirstID);
        // Versions before 3 have no fallback key and still load with the flag false.
        EXPECT_FALSE(loaded.allowSystemRouteFallback);
        EXPECT_EQ(loaded.proxy.has_value(), version >= 2);
        if (loaded.proxy) {
            // The proxy host is lower-cased on load: "Proxy.Example.COM" becomes
            // "proxy.example.com".
            EXPECT_EQ(loaded.proxy->host(), "proxy.example.com");
        }
        EXPECT_EQ(loaded.environmentVariables.size(), version >= 4 ? 1u : 0u);
        EXPECT_EQ(loaded.launchArguments.size(), version >= 5 ? 1u : 0u);
    }
}

TEST_F(ProfileCatalogLoad, MalformedCatalogsAreRefusedWithTheirDetail) {
    // kSecondID's tree is prepared as well; kThirdID's is left missing for the last case.
    SecureFileSystem::prepareManagedHierarchy(pathsOf(kSecondID));
    const auto catalogFields = "Invalid profile catalog: unexpected catalog fields.";
    const auto profileFields = "Invalid profile catalog: unexpected profile fields.";
    const auto proxyRoute = "Invalid profile catalog: invalid profile proxy configuration.";
    const auto application = "Invalid profile catalog: invalid profile application metadata.";
    const auto lists =
        "Invalid profile catalog: invalid profile environment variables or launch arguments.";
    const Json proxy = {{"scheme", "http"}, {"host", "proxy.example"}, {"port", 8080}};
    const std::string connection = kConnectionID.upperString();

    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Structural faults name only their category, while faults in a value add a path such as
    // "profiles[0].color". The version rows show that the allowed profile keys depend exactly on
    // schemaVersion: a key from a later version, or a missing key that the version requires, is an
    // unexpected-fields error.
    const std::vector<Case> cases{
        {"top level is an array", "[]", catalogFields},
        {"extra top-level key",
         Json{{"schemaVersion", 5}, {"profiles", Json::array()}, {"extra", 1}}.dump(),
         catalogFields},
        {"no profiles key", Json{{"schemaVersion", 5}}.dump(), catalogFields},
        {"schema version 6", documentText(6, Json::array()), catalogFields},
        {"schema version 0", documentText(0, Json::array()), catalogFields},
        {"schema version as text", documentText("5", Json::array()), catalogFields},
        {"schema version as fraction", documentText(5.0, Json::array()), catalogFields},
        {"schema version as boolean", documentText(true, Json::array()), catalogFields},
        {"profiles is an object", documentText(5, Json::object()), catalogFields},
        {"profile is not an object", documentText(5, Json::array({1})), catalogFields},
        {"v1 with a proxy", documentWith(1, [&](Json& p) { p["proxy"] = proxy; }), profileFields},
        {"v2 with the fallback flag",
         documentWith(2, [](Json& p) { p["allowSystemRouteFallback"] = false; }), profileFields},
        {"v2 with a connection",
         documentWith(2, [&](Json& p) { p["proxyConnectionID"] = connection; }), profileFields},
        {"v3 without the fallback flag",
         documentWith(3, [](Json& p) { p.erase("allowSystemRouteFallback"); }), profileFields},
        {"v3 with environment variables",
         documentWith(3, [](Json& p) { p["environmentVariables"] = Json::array(); }),
         profileFields},
        {"v4 with launch arguments",
         documentWith(4, [](Json& p) { p["launchArguments"] = Json::array(); }), profileFields},
        {"v5 with proxy and connection",
         documentWith(5,
                      [&](Json& p) {
                          // A manual proxy and a saved connection are refused together even in
                          // version 5, where each is allowed alone.
                          p["proxy"] = proxy;
                          p["proxyConnectionID"] = connection;
                      }),
         profileFields},
        {"v5 with an unknown key", documentWith(5, [](Json& p) { p["note"] = "x"; }),
         profileFields},
        {"v5 without a name", documentWith(5, [](Json& p) { p.erase("name"); }), profileFields},
        {"application with an extra key",
         documentWith(5, [](Json& p) { p["application"]["teamIdentifier"] = "X"; }), profileFields},
        {"application is a string", documentWith(5, [](Json& p) { p["application"] = "Codex"; }),
         profileFields},
        {"proxy with an extra key",
         documentWith(5,
                      [&](Json& p) {
                          // An unknown key inside proxy has its own message, separate from the
                          // profile-level one.
                          p["proxy"] = proxy;
                          p["proxy"]["user"] = "me";
                      }),
         "Invalid profile catalog: unexpected proxy fields."},
        {"launch argument that is a number",
         documentWith(5, [](Json& p) { p["launchArguments"] = Json::array({1}); }),
         "Invalid profile catalog: unexpected launch argument fields."},
        {"environment value that is a number",
         documentWith(5,
                      [](Json& p) {
                          // A value that is not a string counts as an unexpected field, not as an
                          // invalid value.
                          p["environmentVariables"] = Json::array({{{"name", "A"}, {"value", 1}}});
                      }),
         "Invalid profile catalog: unexpected environment variable fields."},
        {"environment variable with an extra key",
         documentWith(5,
                      [](Json& p) {
                          p["environmentVariables"] =
                              Json::array({{{"name", "A"}, {"value", "1"}, {"secret", true}}});
                      }),
         "Invalid profile catalog: unexpected environment variable fields."},
        {"repeated key", R"({"schemaVersion":5,"schemaVersion":5,"profiles":[]})",
         "Invalid profile catalog: duplicate key \"schemaVersion\" in an object."},
        {"unknown colour", documentWith(5, [](Json& p) { p["color"] = "GRAY"; }),
         "Invalid profile catalog: Cannot initialize ProfileColorToken from invalid String value "
         "GRAY. (at profiles[0].color)."},
        {"proxy on port 0",
         documentWith(5,
                      [&](Json& p) {
                          // Port 0 passes the field check and fails the proxy's own validation,
                          // which reports its path.
                          p["proxy"] = proxy;
                          p["proxy"]["port"] = 0;
                      }),
         "Invalid profile catalog: Invalid proxy configuration. (at profiles[0].proxy)."},
        {"date with a fraction",
         documentWith(5, [](Json& p) { p["createdAt"] = "2024-05-06T07:08:09.5Z"; }),
         "Invalid profile catalog: Expected date string to be ISO8601-formatted. (at "
         "profiles[0].createdAt)."},
        {"two profiles with one id",
         documentText(5, Json::array({profileObject(5, kFirstID), profileObject(5, kFirstID)})),
         "Invalid profile catalog: duplicate profile identifier."},
        {"name with a leading blank", documentWith(5, [](Json& p) { p["name"] = " Work"; }),
         "Invalid profile catalog: invalid profile name."},
        {"name of 61 characters",
         documentWith(5, [](Json& p) { p["name"] = std::string(61, 'n'); }),
         "Invalid profile catalog: invalid profile name."},
        {"fallback with a manual proxy only",
         documentWith(5,
                      [&](Json& p) {
                          // With allowSystemRouteFallback true, a manual proxy alone and no route
                          // at all are both refused as a proxy configuration error.
                          p["proxy"] = proxy;
                          p["allowSystemRouteFallback"] = true;
                      }),
         proxyRoute},
        {"fallback without any route",
         documentWith(5, [](Json& p) { p["allowSystemRouteFallback"] = true; }), proxyRoute},
        {"unknown application kind",
         documentWith(5,
                      [](Json& p) { p["application"]["bundleIdentifier"] = "com.google.Chrome"; }),
         application},
        {"relative bundle path",
         documentWith(5, [](Json& p) { p["application"]["bundlePath"] = "Codex.app"; }),
         application},
        {"empty build version",
         documentWith(5, [](Json& p) { p["application"]["buildVersion"] = ""; }), application},
        {"reserved environment variable",
         documentWith(
             5,
             [](Json& p) {
                 // HOME is refused as a profile environment variable name.
                 p["environmentVariables"] = Json::array({{{"name", "HOME"}, {"value", "/"}}});
             }),
         lists},
        {"managed launch argument",
         documentWith(5,
                      [](Json& p) { p["launchArguments"] = Json::array({"--user-data-dir=/x"}); }),
         lists},
        {"profile without its directory tree",
         documentText(5, Json::array({profileObject(5, kThirdID)})),
         "Invalid profile catalog: profile hierarchy is missing or unsafe: " +
             kThirdID.upperString() + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same catalog path is overwritten for every case, so each load sees only that case's
        // text.
        writeFile(catalogPath(), c.text);
        EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)repository().load(); }), c.expected);
    }

    // The parser's own wording is passed on.
    writeFile(catalogPath(), "{");
    // Only the prefix is compared: the message is the catalog prefix followed by the JSON
    // library's own parse_error text, whose details are not pinned.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  (void)repository().load();
              }).rfind("Invalid profile catalog: [json.exception.parse_error", 0),
              0u);
}

TEST_F(ProfileCatalogLoad, ProfilesComeBackByCreationTimeThenByIdText) {
    // The second and third profiles need their trees too, or load would refuse the catalog.
    SecureFileSystem::prepareManagedHierarchy(pathsOf(kSecondID));
    SecureFileSystem::prepareManagedHierarchy(pathsOf(kThirdID));
    // File order: third (later), first, second; first and second share a second.
    writeFile(catalogPath(),
              documentText(5, Json::array({profileObject(5, kThirdID, "2024-05-06T07:08:10Z"),
                                           profileObject(5, kFirstID, "2024-05-06T07:08:09Z"),
                                           profileObject(5, kSecondID, "2024-05-06T07:08:09Z")})));
    // Sorting is by createdAt first, and the id's text breaks a tie within the same second,
    // whatever the order in the file.
    const auto snapshot = repository().load();
    ASSERT_EQ(snapshot.profiles.size(), 3u);
    EXPECT_EQ(snapshot.profiles[0].id, kSecondID);  // "0A1B..." before "E621..."
    EXPECT_EQ(snapshot.profiles[1].id, kFirstID);
    EXPECT_EQ(snapshot.profiles[2].id, kThirdID);
}

// The first load runs alone. The test then holds a shared flock on another descriptor and a second
// load still succeeds, so load takes a shared lock. After the unlock, a non-blocking exclusive
// flock succeeds at once, so load has released its own lock.
TEST_F(ProfileCatalogLoad, LoadTakesASharedLockAndReleasesIt) {
    writeFile(catalogPath(), documentText(5, Json::array({profileObject(5, kFirstID)})));
    // The first load acts on what cut changes left, alone; the later ones only read.
    const ProfileRepository catalog = repository();
    (void)catalog.load();
    // A shared lock held elsewhere lets a load through.
    const platform::UniqueFd other(::open((base() / ".profiles.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
    EXPECT_EQ(catalog.load().profiles.size(), 1u);
    // After the load its own lock is gone: an exclusive one can be taken at once.
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace morvanta
