/*
 * Checks the token validator, both keychain credential stores and the self-test program against a
 * real keyring on a private session bus. The fixture starts that keyring and points
 * DBUS_SESSION_BUS_ADDRESS at it, so the SecretServiceKeychain shared by the stores talks to it.
 * lookedUp then checks every result with secret-tool, an independent client, rather than reading
 * through the store under test. selfTest runs the self-test binary as a child process, so each
 * step sees only what an earlier process left in the keyring. The last tests need no keyring: one
 * parses command lines, and one points the bus address at a socket that does not exist.
 */
#include "core/usage/KeychainCredentialStores.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/MorvantaCoreError.h"
#include "core/usage/KeychainSelfTestCommand.h"
#include "platform/ChildProcess.h"
#include "testing/ProcessInspection.h"
#include "testing/SessionBus.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::thrownMessage;

// One message for every refused token, whether the validator or the store refuses it.
const std::string kInvalidToken = "The YouTrack token is invalid.";

// The limit counts bytes, not characters: 8190 'a' plus the two-byte letter is 8192 bytes and
// passes, while 8191 'a' plus the same letter is 8193 bytes and fails. Spaces around a token are
// allowed, but a token with no visible character is refused.
TEST(YouTrackTokenValidator, AcceptsOnlyNonBlankPrintableUtf8UpTo8192Bytes) {
    struct Case {
        const char* name;
        std::string token;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"8192 bytes", std::string(8192, 'a'), true},
        {"8193 bytes", std::string(8193, 'a'), false},
        {"8190 bytes and a two-byte letter", std::string(8190, 'a') + "\u00e9", true},
        {"8191 bytes and a two-byte letter", std::string(8191, 'a') + "\u00e9", false},
        {"empty", "", false},
        {"only spaces", "   ", false},
        {"only a no-break space", "\u00a0", false},
        {"line feed inside", "ab\ncd", false},
        {"trailing line feed", "abcd\n", false},
        {"tab inside", "ab\tcd", false},
        {"carriage return", "ab\rcd", false},
        {"NUL inside", std::string("ab\0cd", 5), false},
        {"zero-width space", "a\u200Bb", false},
        {"byte-order mark", "\uFEFFab", false},
        {"invalid UTF-8", "ab\xff", false},
        {"plain token", "perm:dXNlcg==.abc", true},
        {"spaces around", " t ", true},
        {"non-ASCII letters", "токен", true},
    };
    // An accepted token comes back byte for byte, surrounding spaces included. A refused one must
    // throw MorvantaCoreError with kInvalidToken, and the case name is added to any failure so the
    // failing row can be found.
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(YouTrackTokenValidator::validatedData(c.token), c.token) << c.name;
        } else {
            EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)YouTrackTokenValidator::validatedData(c.token); }),
                      kInvalidToken)
                << c.name;
        }
    }
}

// Runs the self-test program against the test's bus, as the application's start-up would.
struct SelfTestRun {
    // Stays -1 when the child did not exit normally, for example when a signal ended it.
    int exitCode = -1;
    std::string output;
};

// The stores and the self-test against a real keyring on a private session bus.
class KeychainOnSessionBus : public ::testing::Test {
protected:
    // Each SecretServiceKeychain call opens the session bus anew, so setting the variable here
    // sends every later call in this test to the private keyring. TearDown removes it so tests
    // without the fixture do not inherit the address.
    void SetUp() override {
        bus_.startKeyring();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    // What an independent client of the keyring finds under the two attributes.
    std::optional<std::string> lookedUp(const std::string& service, const std::string& account) {
        // Looks the item up by its service and account attributes through the same private bus.
        // Any outcome other than exit 0 counts as no item.
        platform::ChildProcessOptions options;
        options.executable = "/usr/bin/secret-tool";
        options.arguments = {"lookup", "service", service, "account", account};
        options.environment = bus_.environment();
        options.output = platform::StandardStream::pipe();
        // The child gets until kEventWaitLimit from now to finish.
        const platform::ChildRunResult result =
            platform::runToCompletion(std::move(options), {platform::SteadyClock::now() + testing::kEventWaitLimit});
        if (result.exitedWith(0)) {
            return result.output;
        }
        return std::nullopt;
    }

    SelfTestRun selfTest(const std::vector<std::string>& arguments) {
        platform::ChildProcessOptions options;
        options.executable = MORVANTA_KEYCHAIN_SELF_TEST;
        options.arguments = arguments;
        options.environment = bus_.environment();
        options.output = platform::StandardStream::pipe();
        const platform::ChildRunResult result =
            platform::runToCompletion(std::move(options), {platform::SteadyClock::now() + testing::kEventWaitLimit});
        // A child that was killed records a test failure here and reports exit code -1 instead of
        // a made-up status.
        EXPECT_TRUE(WIFEXITED(result.waitStatus)) << result.waitStatus;
        return {WIFEXITED(result.waitStatus) ? WEXITSTATUS(result.waitStatus) : -1, result.output};
    }

    testing::SessionBus bus_;
    // Both stores in a test share this one keychain object, so what one store writes the other can
    // see.
    std::shared_ptr<KeychainItems> keychain_ = std::make_shared<SecretServiceKeychain>();
};

TEST_F(KeychainOnSessionBus, YouTrackTokenIsStoredReplacedAndDeletedInTheKeyring) {
    YouTrackKeychainCredentialStore store(keychain_);
    const std::string service(YouTrackKeychainCredentialStore::service);
    // Before anything is stored, the status is notConfigured and readToken throws, instead of
    // returning an empty token.
    EXPECT_EQ(store.status(), YouTrackCredentialStatus::notConfigured);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)store.readToken(); }),
              "The YouTrack integration is not configured.");

    // Spaces around the token are kept through the store and through the keyring; the item's
    // account is "shared".
    store.storeToken(" t ");
    EXPECT_EQ(store.status(), YouTrackCredentialStatus::configured);
    EXPECT_EQ(store.readToken(), " t ");
    EXPECT_EQ(lookedUp(service, "shared"), " t ");

    const std::string longest(8192, 'x');
    // A token of the maximum length, 8192 bytes, replaces the earlier one in place.
    store.storeToken(longest);
    EXPECT_EQ(store.readToken(), longest);
    EXPECT_EQ(lookedUp(service, "shared"), longest);

    // A refused token leaves the stored one as it was.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { store.storeToken("a\u200Bb"); }), kInvalidToken);
    EXPECT_EQ(lookedUp(service, "shared"), longest);

    store.deleteToken();
    EXPECT_EQ(lookedUp(service, "shared"), std::nullopt);
    EXPECT_EQ(store.status(), YouTrackCredentialStatus::notConfigured);
    // A second delete with nothing stored must not throw; the test would fail on an exception.
    store.deleteToken();
}

// A locked collection whose unlock prompt nobody answers: the token exists, so status says
// so, and reading, replacing and deleting it are unavailable instead of pretending it is
// missing or gone; once the collection is unlocked the token is there, unchanged.
TEST_F(KeychainOnSessionBus, ATokenInALockedCollectionIsUnavailableNotMissing) {
    YouTrackKeychainCredentialStore store(keychain_);
    DataProtectionKeychainCredentialStore general("io.github.lumenfold.morvanta.test", keychain_);
    const Uuid reference = *Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000B");
    const std::string service(YouTrackKeychainCredentialStore::service);
    store.storeToken("kept");
    general.create(reference, "kept too");
    // The listing taken before locking is compared after unlocking, to show that the lock and the
    // failed calls changed no item.
    const std::string items = bus_.keyringItems(service, "shared");
    bus_.lockKeyring();
    // rfind at position 0 tests for a prefix. ASSERT stops the test when the lock did not take
    // effect, because every expectation below relies on it.
    ASSERT_EQ(bus_.keyringItems(service, "shared").rfind("(@ao [], [", 0), 0U) << "the item is not locked";

    const std::string unavailable = "The YouTrack credential is unavailable in this Morvanta build.";
    const auto failure = [](auto&& action) { return thrownMessage<MorvantaCoreError>(action); };
    // Status still says configured: it only checks that the item is present, which works without
    // unlocking.
    EXPECT_EQ(store.status(), YouTrackCredentialStatus::configured);
    EXPECT_EQ(failure([&] { (void)store.readToken(); }), unavailable);
    EXPECT_EQ(failure([&] { store.storeToken("replacement"); }), unavailable);
    EXPECT_EQ(failure([&] { store.deleteToken(); }), unavailable);
    // The general store puts the raw kKeychainNotAvailable code into its message, while the
    // YouTrack store above reports one fixed "unavailable" text.
    EXPECT_EQ(failure([&] { (void)general.read(reference); }), "Keyring read failed with status -25291.");
    EXPECT_EQ(failure([&] { general.update(reference, "other"); }), "Keyring update failed with status -25291.");
    EXPECT_EQ(failure([&] { general.remove(reference); }), "Keyring delete failed with status -25291.");
    // A new item cannot go into the locked collection either.
    const Uuid another = *Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000C");
    EXPECT_EQ(failure([&] { general.create(another, "new"); }), "Keyring create failed with status -25291.");

    bus_.unlockKeyring();
    EXPECT_EQ(bus_.keyringItems(service, "shared"), items);
    EXPECT_EQ(store.readToken(), "kept");
    EXPECT_EQ(general.read(reference), "kept too");
    // The create that failed while the collection was locked left no item behind.
    EXPECT_EQ(lookedUp("io.github.lumenfold.morvanta.test", another.lowerString()), std::nullopt);
    store.deleteToken();
    EXPECT_EQ(store.status(), YouTrackCredentialStatus::notConfigured);
}

TEST_F(KeychainOnSessionBus, GeneralStoreGivesTheKeychainCodes) {
    DataProtectionKeychainCredentialStore store("io.github.lumenfold.morvanta.test", keychain_);
    const Uuid reference = *Uuid::parse("A1B2C3D4-0000-4000-8000-00000000000A");
    const auto failure = [](auto&& action) { return thrownMessage<MorvantaCoreError>(action); };

    // With no item yet, read, update and remove each report kKeychainItemNotFound in their
    // message.
    EXPECT_EQ(failure([&] { (void)store.read(reference); }), "Keyring read failed with status -25300.");
    EXPECT_EQ(failure([&] { store.update(reference, "x"); }), "Keyring update failed with status -25300.");
    EXPECT_EQ(failure([&] { store.remove(reference); }), "Keyring delete failed with status -25300.");
    // An empty secret is refused with the store's own message rather than with a keychain code.
    EXPECT_EQ(failure([&] { store.create(reference, ""); }), "Credential secret must not be empty.");

    store.create(reference, "first");
    // The item's account attribute is the lower-case text of the UUID.
    EXPECT_EQ(lookedUp("io.github.lumenfold.morvanta.test", reference.lowerString()), "first");
    // A second create gives kKeychainDuplicateItem, and the first value stays, as the next read
    // shows.
    EXPECT_EQ(failure([&] { store.create(reference, "second"); }), "Keyring create failed with status -25299.");
    EXPECT_EQ(store.read(reference), "first");
    EXPECT_EQ(failure([&] { store.update(reference, ""); }), "Credential secret must not be empty.");
    store.update(reference, "second");
    EXPECT_EQ(store.read(reference), "second");
    store.remove(reference);
    EXPECT_EQ(lookedUp("io.github.lumenfold.morvanta.test", reference.lowerString()), std::nullopt);
}

// The steps share keyring state and must run in this order. Bad command lines exit 64 and leave no
// item: a missing UUID, an unparsable UUID, an unknown mode and an extra argument.
// read-update-delete before any write exits 1. A write with the upper-case UUID stores the item
// under the lower-case account, so a write with the lower-case UUID then fails as a duplicate. The
// final read-update-delete finds that item, changes it and deletes it.
TEST_F(KeychainOnSessionBus, SelfTestWritesInOneProcessAndUpgradesInTheNext) {
    const std::string program = MORVANTA_KEYCHAIN_SELF_TEST;
    const std::string upper = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    const std::string lower = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    const std::string service(SignedKeychainSelfTest::service);
    struct Step {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;
        std::optional<std::string> itemAfter;
    };
    const std::vector<Step> steps{
        {{"--keychain-self-test", "write"}, 64, "KEYCHAIN_SELF_TEST_INVALID_ARGUMENTS\n", std::nullopt},
        {{"--keychain-self-test", "write", "not-a-uuid"}, 64, "KEYCHAIN_SELF_TEST_INVALID_ARGUMENTS\n",
         std::nullopt},
        {{"--keychain-self-test", "erase", upper}, 64, "KEYCHAIN_SELF_TEST_INVALID_ARGUMENTS\n", std::nullopt},
        {{"--keychain-self-test", "write", upper, "extra"}, 64, "KEYCHAIN_SELF_TEST_INVALID_ARGUMENTS\n",
         std::nullopt},
        {{"--keychain-self-test", "read-update-delete", upper}, 1,
         "KEYCHAIN_SELF_TEST_FAILED keychainOperationFailed\n", std::nullopt},
        {{"--keychain-self-test", "write", upper}, 0, "KEYCHAIN_SELF_TEST_WRITE_OK\n",
         "morvanta-keychain-self-test-v1"},
        {{"--keychain-self-test", "write", lower}, 1, "KEYCHAIN_SELF_TEST_FAILED keychainOperationFailed\n",
         "morvanta-keychain-self-test-v1"},
        {{"--keychain-self-test", "read-update-delete", lower}, 0, "KEYCHAIN_SELF_TEST_UPGRADE_OK\n",
         std::nullopt},
    };
    for (const Step& step : steps) {
        const SelfTestRun run = selfTest(step.arguments);
        // The mode argument names the step in failure messages.
        const std::string name = step.arguments.size() > 1 ? step.arguments[1] : "";
        EXPECT_EQ(run.exitCode, step.exitCode) << name;
        EXPECT_EQ(run.output, step.output) << name;
        // Every step is checked by the item it leaves under the lower-case account, so a step that
        // fails must not change the keyring.
        EXPECT_EQ(lookedUp(service, lower), step.itemAfter) << name;
    }
}

// Only a command line whose second element is exactly the switch runs the self-test. The switch
// placed later, or not given at all, returns nullopt, so the application starts normally.
TEST(SignedKeychainSelfTest, OtherCommandLinesStartTheApplication) {
    const std::vector<std::vector<std::string>> commandLines{
        {"morvanta"}, {"morvanta", "--other"}, {"morvanta", "write", "--keychain-self-test"}};
    for (const auto& arguments : commandLines) {
        // The argument count tells which command line failed.
        EXPECT_EQ(SignedKeychainSelfTest::exitCodeIfRequested(arguments), std::nullopt) << arguments.size();
    }
}

TEST(SecretServiceKeychain, WithoutASessionBusEveryCallIsNotAvailable) {
    const testing::TempDirectory directory;
    // The address names a socket path inside a fresh temporary directory where no bus listens, so
    // every connection attempt fails.
    const std::string address = "unix:path=" + (directory.path() / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    SecretServiceKeychain keychain;
    const KeychainItemName name{"io.github.lumenfold.morvanta.test", "nobody"};
    // Each raw keychain call answers kKeychainNotAvailable, never kKeychainItemNotFound.
    EXPECT_EQ(keychain.find(name), kKeychainNotAvailable);
    EXPECT_EQ(keychain.add(name, "x"), kKeychainNotAvailable);
    EXPECT_EQ(keychain.copy(name).status, kKeychainNotAvailable);
    EXPECT_EQ(keychain.remove(name), kKeychainNotAvailable);
    // A store built without a keychain argument still reaches no bus, and its status throws
    // "unavailable" instead of reporting notConfigured.
    YouTrackKeychainCredentialStore store;
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)store.status(); }),
              "The YouTrack credential is unavailable in this Morvanta build.");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace morvanta
