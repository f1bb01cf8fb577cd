/*
 * Runs ProfileYouTrackMCPRuntime against working collaborators. These are a memory token store, a
 * gateway supervisor relaying to a loopback HTTPS upstream that answers "ok", the provisioner
 * writing into a temporary profile's config file, and a coordinator. Results are observed from
 * outside: the config file's bytes, whether the gateway's port accepts connections, and whether a
 * token change through the coordinator is refused with `kBlocked` or goes through with "<nothing
 * thrown>".
 */
#include "core/usage/ProfileYouTrackMCPRuntime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePreparer.h"
#include "platform/UniqueFd.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/usage/LoopbackHttpsUpstream.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpsUpstream;
using testing::thrownMessage;

// The message of the coordinator's refusal, compared against what thrownMessage returns.
const std::string kBlocked = "Stop all managed profiles before replacing or deleting the YouTrack token.";

// The token store as the runtime sees it; the keychain behind the real one has tests of
// its own.
class MemoryCredentialStore final : public YouTrackCredentialStoring {
public:
    // An empty optional reads as not configured. readToken throws in that state, but prepare
    // checks status first and never calls it then.
    std::optional<std::string> token;
    YouTrackCredentialStatus status() override {
        return token ? YouTrackCredentialStatus::configured : YouTrackCredentialStatus::notConfigured;
    }
    std::string readToken() override {
        if (!token) {
            throw MorvantaCoreError::youTrackCredentialNotConfigured();
        }
        return *token;
    }
    void storeToken(std::string_view value) override { token = std::string(value); }
    void deleteToken() override { token.reset(); }
};

// Reads raw bytes so the block can be compared exactly. A missing file and an empty one both read
// as the empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when something listens on the loopback port; this is how the tests tell whether a gateway
// is still up. UniqueFd closes the probe socket.
bool accepts(std::uint16_t port) {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class ProfileYouTrackMCPRuntimeTest : public ::testing::Test {
protected:
    // The token is set by default, so prepare starts a gateway and writes a block unless a test
    // clears it.
    void SetUp() override {
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        ProfilePreparer(base).prepare(paths);
        credentials->token = "perm:runtime-token";
    }

    // A token change as the application makes it: refused while a launch or run holds
    // the token.
    std::string replaceToken() {
        // Returns the refusal message, or "<nothing thrown>" when the change went through and
        // stored "perm:new".
        return thrownMessage<MorvantaCoreError>(
            [&] { coordinator.performMutation(true, [&] { credentials->storeToken("perm:new"); }); });
    }

    std::string config() const { return readFile(paths.codexConfigurationFile()); }

    testing::TempDirectory temp;
    fs::path base = temp.path() / "base";
    Uuid profileID = Uuid::random();
    ProfilePaths paths{profileID, base};
    // Every exchange gets a 200 with a two-byte body "ok".
    LoopbackHttpsUpstream upstream{[](LoopbackHttpsUpstream::Exchange& exchange) {
        exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }};
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    // The supervisor is given the upstream's URL and certificate authorities so its relay can
    // reach the loopback HTTPS server.
    std::shared_ptr<YouTrackMCPGatewaySupervisor> gateway = std::make_shared<YouTrackMCPGatewaySupervisor>(
        YouTrackGatewayUpstream{upstream.url(), upstream.certificateAuthorities()});
    std::shared_ptr<CodexMCPConfigProvisioner> provisioner = std::make_shared<CodexMCPConfigProvisioner>();
    YouTrackCredentialMutationCoordinator coordinator;
    // Declared last, so it is built after the collaborators it shares and refers to, because
    // members are initialized in declaration order.
    ProfileYouTrackMCPRuntime runtime{credentials, gateway, provisioner, coordinator};
};

TEST_F(ProfileYouTrackMCPRuntimeTest, WithATokenTheBlockNamesTheGatewayAndTheTokenStaysLockedUntilTheRunStops) {
    const auto prepared = runtime.prepare(profileID, paths, std::nullopt);
    ASSERT_TRUE(prepared.handle && prepared.receipt);
    const auto& handle = *prepared.handle;
    // A fresh file holds exactly the managed block between two newlines, and the block names the
    // gateway's port and capability.
    EXPECT_EQ(config(), "\n" + CodexMCPConfigProvisioner::managedBlock(handle.generation, handle.port,
                                                                       handle.capability) + "\n");
    EXPECT_NE(config().find("url = \"http://127.0.0.1:" + std::to_string(handle.port) + "/mcp\""), std::string::npos);
    EXPECT_NE(config().find(handle.capability), std::string::npos);
    // Before activate, the launch ticket is what holds the token.
    EXPECT_EQ(replaceToken(), kBlocked);  // the launch ticket holds it

    const Uuid runID = Uuid::random();
    runtime.activate(prepared, runID);
    EXPECT_EQ(replaceToken(), kBlocked);  // now the run holds it

    // Stops that are not this run's change nothing.
    runtime.stop(profileID, paths, std::nullopt);
    runtime.stop(profileID, paths, Uuid::random());
    // The gateway still listens and the file still holds the installed bytes.
    EXPECT_TRUE(accepts(handle.port));
    EXPECT_EQ(config(), prepared.receipt->installedBytes);
    EXPECT_EQ(replaceToken(), kBlocked);

    // The matching run id removes the block, stops the gateway and frees the token, so the change
    // now goes through.
    runtime.stop(profileID, paths, runID);
    EXPECT_EQ(config(), "");
    EXPECT_FALSE(accepts(handle.port));
    EXPECT_EQ(replaceToken(), "<nothing thrown>");
    EXPECT_EQ(credentials->token, "perm:new");
}

// Without a token, reconcile finds no file and creates none, yet the launch ticket still blocks
// token changes until activate.
TEST_F(ProfileYouTrackMCPRuntimeTest, WithoutATokenNoGatewayRunsAndTheTicketIsReturned) {
    credentials->token.reset();
    const auto prepared = runtime.prepare(profileID, paths, std::nullopt);
    EXPECT_FALSE(prepared.handle);
    EXPECT_FALSE(prepared.receipt);
    EXPECT_FALSE(fs::exists(paths.codexConfigurationFile()));
    EXPECT_EQ(replaceToken(), kBlocked);
    runtime.activate(prepared, Uuid::random());
    EXPECT_EQ(replaceToken(), "<nothing thrown>");
    // Nothing was recorded: the profile can be prepared again at once.
    runtime.activate(runtime.prepare(profileID, paths, std::nullopt), Uuid::random());
}

TEST_F(ProfileYouTrackMCPRuntimeTest, ASecondStartOfAProfileGetsAlreadyRunningAndReturnsItsTicket) {
    const std::string alreadyRunning = "Profile " + profileID.upperString() + " already has a supervised run.";
    const auto first = runtime.prepare(profileID, paths, std::nullopt);
    // The refused prepare returns its own ticket before throwing, so only the first launch's hold
    // remains.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)runtime.prepare(profileID, paths, std::nullopt); }),
              alreadyRunning);
    // The first launch's block and gateway are untouched by the refused one.
    EXPECT_EQ(config(), first.receipt->installedBytes);
    EXPECT_TRUE(accepts(first.handle->port));

    const Uuid runID = Uuid::random();
    runtime.activate(first, runID);
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)runtime.prepare(profileID, paths, std::nullopt); }),
              alreadyRunning);
    runtime.stop(profileID, paths, runID);
    // Had a refused start kept its ticket, the token would still be locked here.
    EXPECT_EQ(replaceToken(), "<nothing thrown>");

    // Two launches at once: whatever the interleaving, exactly one gets the profile.
    std::vector<std::optional<ProfileYouTrackMCPRuntime::Prepared>> results(2);
    std::vector<std::string> refusals(2);
    // A spin barrier so both threads call prepare at nearly the same time. The preparing mark, set
    // under the lock, lets exactly one of them through.
    std::atomic<int> ready{0};
    std::vector<std::thread> launches;
    for (int i = 0; i < 2; ++i) {
        launches.emplace_back([&, i] {
            ++ready;
            while (ready.load() < 2) {
            }
            try {
                results[i] = runtime.prepare(profileID, paths, std::nullopt);
            } catch (const MorvantaCoreError& error) {
                refusals[i] = error.what();
            }
        });
    }
    for (auto& launch : launches) {
        launch.join();
    }
    const int winner = results[0] ? 0 : 1;
    ASSERT_TRUE(results[winner]);
    EXPECT_FALSE(results[1 - winner]);
    EXPECT_EQ(refusals[1 - winner], alreadyRunning);
    // The winner's rollback returns the last ticket. The token then changes freely, which shows
    // the loser held none.
    runtime.rollback(*results[winner], paths);
    EXPECT_EQ(replaceToken(), "<nothing thrown>");
}

TEST_F(ProfileYouTrackMCPRuntimeTest, AStaleStopLeavesTheNewerRunsGatewayAndBlock) {
    const auto first = runtime.prepare(profileID, paths, std::nullopt);
    const Uuid firstRun = Uuid::random();
    runtime.activate(first, firstRun);
    runtime.stop(profileID, paths, firstRun);

    const auto second = runtime.prepare(profileID, paths, std::nullopt);
    const Uuid secondRun = Uuid::random();
    runtime.activate(second, secondRun);
    // A stop carrying the first run's id no longer matches the active entry and is ignored.
    runtime.stop(profileID, paths, firstRun);
    EXPECT_TRUE(accepts(second.handle->port));
    EXPECT_EQ(config(), second.receipt->installedBytes);
    EXPECT_EQ(replaceToken(), kBlocked);
    runtime.stop(profileID, paths, secondRun);
    EXPECT_FALSE(accepts(second.handle->port));
}

TEST_F(ProfileYouTrackMCPRuntimeTest, AStopWithNothingActiveOnlyStripsALeftoverBlock) {
    // No .codex at all: nothing is created.
    runtime.stop(profileID, paths, std::nullopt);
    EXPECT_FALSE(fs::exists(paths.codexHome()));

    // A block a crashed run left behind goes; the user's own lines stay byte for byte.
    ASSERT_EQ(::mkdir(paths.codexHome().c_str(), 0700), 0);
    std::ofstream(paths.codexConfigurationFile()) << "model = \"o3\"";
    ::chmod(paths.codexConfigurationFile().c_str(), 0600);
    (void)provisioner->install(paths, Uuid::random(), 4242, std::string(64, 'a'));
    runtime.stop(profileID, paths, std::nullopt);
    EXPECT_EQ(config(), "model = \"o3\"");
    // A stop with an unknown run id also takes the no-entry path and reconciles.
    runtime.stop(profileID, paths, Uuid::random());
    EXPECT_EQ(config(), "model = \"o3\"");
}

TEST_F(ProfileYouTrackMCPRuntimeTest, RollbackUndoesEverythingPrepareDid) {
    const auto prepared = runtime.prepare(profileID, paths, std::nullopt);
    runtime.rollback(prepared, paths);
    EXPECT_EQ(config(), "");
    EXPECT_FALSE(accepts(prepared.handle->port));
    EXPECT_EQ(replaceToken(), "<nothing thrown>");
    // A second prepare and rollback succeed at once, so the first rollback left no preparing mark.
    runtime.rollback(runtime.prepare(profileID, paths, std::nullopt), paths);
}

TEST_F(ProfileYouTrackMCPRuntimeTest, AFailedPrepareLeavesNoGatewayAndNoTicket) {
    // A server of that name that the user wrote makes the install fail after the gateway
    // started.
    ASSERT_EQ(::mkdir(paths.codexHome().c_str(), 0700), 0);
    std::ofstream(paths.codexConfigurationFile()) << "[mcp_servers.morvanta_youtrack]\n";
    ::chmod(paths.codexConfigurationFile().c_str(), 0600);
    // The collision is found by install after the gateway started, which exercises the inner catch
    // that stops that gateway.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { (void)runtime.prepare(profileID, paths, std::nullopt); }),
              "Could not configure the managed YouTrack integration: server name collision.");
    EXPECT_EQ(replaceToken(), "<nothing thrown>");
    // The gateway of the failed attempt is gone, so the profile may start one again.
    gateway->stop(gateway->start(profileID, "perm:x", std::nullopt));

    // A token change in progress refuses the launch before anything is touched.
    fs::remove(paths.codexConfigurationFile());
    // The launch is refused inside a running mutation. No config file appears, so the refusal
    // comes before reconcile.
    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] {
                  coordinator.performMutation(true, [&] { (void)runtime.prepare(profileID, paths, std::nullopt); });
              }),
              kBlocked);
    EXPECT_FALSE(fs::exists(paths.codexConfigurationFile()));
}

TEST_F(ProfileYouTrackMCPRuntimeTest, AnEditedBlockFailsTheStopButEndsTheRunAndFreesTheToken) {
    const auto prepared = runtime.prepare(profileID, paths, std::nullopt);
    const Uuid runID = Uuid::random();
    runtime.activate(prepared, runID);
    // Appending to the file makes the removal detect the edit.
    std::ofstream(paths.codexConfigurationFile(), std::ios::app) << "model = \"o3\"\n";

    EXPECT_EQ(thrownMessage<MorvantaCoreError>([&] { runtime.stop(profileID, paths, runID); }),
              "Could not configure the managed YouTrack integration: managed config changed while the run was "
              "active.");
    // The gateway is stopped, the entry is released and the token is freed even though stop threw.
    EXPECT_FALSE(accepts(prepared.handle->port));
    EXPECT_EQ(config(), "model = \"o3\"\n");  // the intact block is stripped, the edit kept
    EXPECT_EQ(replaceToken(), "<nothing thrown>");
    // The entry is gone, so this stop only reconciles a file that already has no block.
    runtime.stop(profileID, paths, runID);  // nothing left to stop
    runtime.activate(runtime.prepare(profileID, paths, std::nullopt), Uuid::random());
}

TEST_F(ProfileYouTrackMCPRuntimeTest, TheGatewayOfAnActiveRunRelaysWithTheStoredToken) {
    const auto prepared = runtime.prepare(profileID, paths, std::nullopt);
    runtime.activate(prepared, Uuid::random());
    const platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(prepared.handle->port);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /mcp HTTP/1.1\r\nX-Morvanta-Capability: " + prepared.handle->capability + "\r\n\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ASSERT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string answer;
    char chunk[4096];
    ssize_t n = 0;
    // Reads until the gateway closes the connection, matching the "Connection: close" it sends.
    while ((n = ::recv(client.get(), chunk, sizeof chunk, 0)) > 0) {
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    // The answer carries the gateway's own headers rather than the upstream's Content-Length, but
    // the same body.
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nok");
    ASSERT_EQ(upstream.requests().size(), 1U);
    // The upstream saw the stored token as a bearer authorization, though the client never sent
    // it.
    EXPECT_EQ(upstream.requests()[0].header("authorization"), "Bearer perm:runtime-token");
}

}  // namespace
}  // namespace morvanta
