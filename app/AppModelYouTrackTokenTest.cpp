#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "core/adapters/CodexLaunchAdapter.h"
#include "core/usage/KeychainCredentialStores.h"
#include "core/usage/YouTrackCredentialMutationCoordinator.h"
#include "testing/TempDirectory.h"
#include "testing/ThrownMessage.h"
#include "testing/app/AppModelAccess.h"
#include "testing/app/AppModelHarness.h"
#include "testing/app/CatalogDoubles.h"
#include "testing/app/ProfileFixtures.h"

namespace morvanta {
namespace {

using testing::AppModelAccess;
using testing::AppModelHarness;
using testing::ObservingLifecycleService;
using testing::SequentialUuidSource;

const std::string kBlocked = "Stop all managed profiles before replacing or deleting the YouTrack token.";
const std::string kInvalid = "The YouTrack token is invalid.";
const std::string kUnavailable = "The YouTrack credential is unavailable in this Morvanta build.";

// Keychain items in memory, so the real token store (and its validation) runs without a
// session keyring. A refusal code makes every call fail with it; `onWrite` runs inside
// each write, while the store's caller holds whatever it holds.
class MemoryKeychain final : public KeychainItems {
public:
    std::int32_t add(const KeychainItemName& name, const std::string& secret) override {
        return write([&] {
            return items_.emplace(key(name), secret).second ? kKeychainSuccess : kKeychainDuplicateItem;
        });
    }
    std::int32_t update(const KeychainItemName& name, const std::string& secret) override {
        return write([&] {
            const auto item = items_.find(key(name));
            if (item == items_.end()) {
                return kKeychainItemNotFound;
            }
            item->second = secret;
            return kKeychainSuccess;
        });
    }
    std::int32_t find(const KeychainItemName& name) override {
        if (refusal) {
            return *refusal;
        }
        return items_.contains(key(name)) ? kKeychainSuccess : kKeychainItemNotFound;
    }
    KeychainRead copy(const KeychainItemName& name) override {
        const auto item = items_.find(key(name));
        return item == items_.end() ? KeychainRead{kKeychainItemNotFound, {}} : KeychainRead{kKeychainSuccess, item->second};
    }
    std::int32_t remove(const KeychainItemName& name) override {
        return write([&] { return items_.erase(key(name)) == 1 ? kKeychainSuccess : kKeychainItemNotFound; });
    }

    [[nodiscard]] std::optional<std::string> token() const {
        const auto item = items_.find(key(KeychainItemName{std::string(YouTrackKeychainCredentialStore::service),
                                                           std::string(YouTrackKeychainCredentialStore::account)}));
        return item == items_.end() ? std::nullopt : std::optional(item->second);
    }

    std::optional<std::int32_t> refusal;
    std::function<void()> onWrite;
    int writes = 0;

private:
    static std::string key(const KeychainItemName& name) { return name.service + "\n" + name.account; }
    std::int32_t write(const std::function<std::int32_t()>& change) {
        ++writes;
        if (onWrite) {
            onWrite();
        }
        return refusal ? *refusal : change();
    }

    std::map<std::string, std::string> items_;
};

AppProfile codexProfile(std::uint64_t n) {
    AppProfile profile = testing::namedProfile("Profile " + std::to_string(n), n);
    profile.adapterIdentifier = std::string(CodexLaunchAdapter::adapterIdentifier);
    return profile;
}

ProcessSnapshot runIn(const AppProfile& profile, ProcessRunState state) {
    ProcessSnapshot run;
    run.profileID = profile.id;
    run.runID = SequentialUuidSource::nth(3000);
    run.rootPID = 4000;
    run.state = state;
    return run;
}

ProfileRunMetadata metadataOf(const AppProfile& profile) {
    ProfileRunMetadata run;
    run.profileID = profile.id;
    run.runID = SequentialUuidSource::nth(3000);
    run.rootPID = 4000;
    return run;
}

Task<void> keepResult(Task<bool> change, std::optional<bool>& result) { result = co_await std::move(change); }

// One model over the real token store on an in-memory keychain, a coordinator of its own
// and a lifecycle service that answers scripted statuses; nothing runs until drained.
class YouTrackTokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness_.services.lifecycle = lifecycle_;
        harness_.services.youTrackCredentials = std::make_shared<YouTrackKeychainCredentialStore>(keychain_);
        harness_.services.youTrackCredentialCoordinator = coordinator_;
        rebuildModel();
    }

    // A new model over the current services, its published states recorded afresh.
    void rebuildModel() {
        subscription_ = {};
        model_ = harness_.makeModel();
        states_.clear();
        subscription_ = model_->subscribe({}, [this](AppModelField field) {
            if (field == AppModelField::youTrackIntegrationState) {
                states_.push_back(model_->youTrackIntegrationState());
            }
        });
    }

    // The catalog loaded with these profiles, each published with its state (none: no entry).
    void publishCatalog(const std::vector<std::pair<AppProfile, std::optional<ProfileLifecycleViewState>>>& listed,
                        CatalogViewState catalog = CatalogViewState::loaded()) {
        std::vector<AppProfile> profiles;
        AppModel::Map<ProfileLifecycleViewState> states;
        for (const auto& [profile, state] : listed) {
            profiles.push_back(profile);
            if (state) {
                states.emplace(profile.id, *state);
            }
        }
        AppModelAccess::publish(model_->catalogState, std::move(catalog));
        AppModelAccess::publish(model_->profiles, std::move(profiles));
        AppModelAccess::publish(model_->profileLifecycleStates, std::move(states));
    }

    // Starts a change; its result once it has finished.
    std::optional<bool>& start(Task<bool> change) {
        results_.push_back(std::make_unique<std::optional<bool>>());
        AppModelAccess::startWorkflow(*model_, keepResult(std::move(change), *results_.back()));
        return *results_.back();
    }
    void drain() {
        while (harness_.main->drain() + harness_.background->drain() > 0) {
        }
    }
    std::optional<bool> run(Task<bool> change) {
        std::optional<bool>& result = start(std::move(change));
        drain();
        return result;
    }
    void storeBefore(const std::string& token) {
        YouTrackKeychainCredentialStore(keychain_).storeToken(token);
        keychain_->writes = 0;
    }

    testing::TempDirectory base_;
    AppModelHarness harness_{base_.path()};
    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
    std::shared_ptr<ObservingLifecycleService> lifecycle_ = std::make_shared<ObservingLifecycleService>();
    std::shared_ptr<YouTrackCredentialMutationCoordinator> coordinator_ =
        std::make_shared<YouTrackCredentialMutationCoordinator>();
    std::unique_ptr<AppModel> model_;
    Subscription subscription_;
    std::vector<YouTrackIntegrationViewState> states_;
    std::vector<std::unique_ptr<std::optional<bool>>> results_;
};

// The published guard: what it lets through, and that a refused change publishes only the
// blocked text, asks no live status and leaves the keychain alone.
TEST_F(YouTrackTokenTest, PublishedStateGuardsEveryChange) {
    const AppProfile first = codexProfile(1);
    const AppProfile second = codexProfile(2);
    const auto stopped = ProfileLifecycleViewState::stopped();
    struct Case {
        const char* name;
        std::vector<std::pair<AppProfile, std::optional<ProfileLifecycleViewState>>> listed;
        CatalogViewState catalog = CatalogViewState::loaded();
        bool operationInFlight = false;
        bool allowed = false;
    };
    const std::vector<Case> cases = {
        {"no profiles, loaded", {}, CatalogViewState::loaded(), false, true},
        {"all stopped", {{first, stopped}, {second, stopped}}, CatalogViewState::loaded(), false, true},
        {"catalog idle", {}, CatalogViewState::idle()},
        {"catalog loading", {}, CatalogViewState::loading()},
        {"catalog failed", {}, CatalogViewState::failed("unreadable")},
        {"operation in flight", {{first, stopped}}, CatalogViewState::loaded(), true},
        {"state not known yet", {{first, stopped}, {second, std::nullopt}}},
        {"awaiting confirmation", {{first, ProfileLifecycleViewState::awaitingConfirmation(metadataOf(first))}}},
        {"running", {{first, stopped}, {second, ProfileLifecycleViewState::running(metadataOf(second))}}},
        {"launching", {{first, ProfileLifecycleViewState::launching()}}},
    };
    storeBefore("old-token");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publishCatalog(c.listed, c.catalog);
        AppModelAccess::lifecycleTokens(*model_).clear();
        if (c.operationInFlight) {
            AppModelAccess::lifecycleTokens(*model_)[first.id] = SequentialUuidSource::nth(9000);
        }
        EXPECT_EQ(model_->canMutateYouTrackCredential(), c.allowed);
        if (c.allowed) {
            continue;
        }
        AppModelAccess::publish(model_->youTrackIntegrationState, YouTrackIntegrationViewState::configured());
        states_.clear();
        EXPECT_EQ(run(model_->saveYouTrackToken("new-token")), false);
        EXPECT_EQ(run(model_->deleteYouTrackToken()), false);
        EXPECT_EQ(model_->youTrackIntegrationError(), kBlocked);
        EXPECT_TRUE(states_.empty());
        EXPECT_EQ(keychain_->writes, 0);
        EXPECT_EQ(keychain_->token(), "old-token");
        EXPECT_TRUE(lifecycle_->statusRequests().empty());
    }
}

// Published as stopped, but the supervisor says otherwise (or cannot say): the change
// shows `saving`, is refused by the coordinator with the blocked text and re-reads the
// status; the stored token stays and the walk stops at the first profile that fails.
TEST_F(YouTrackTokenTest, FreshStatusDecidesOverPublishedState) {
    const AppProfile first = codexProfile(1);
    const AppProfile second = codexProfile(2);
    struct Case {
        const char* name;
        std::function<void(ObservingLifecycleService&)> script;
    };
    const std::vector<Case> cases = {
        {"running", [&](auto& l) { l.answerStatus(first.id, runIn(first, ProcessRunState::running)); }},
        {"descendants", [&](auto& l) {
             l.answerStatus(first.id, runIn(first, ProcessRunState::rootExitedDescendantsRunning));
         }},
        {"awaiting confirmation", [&](auto& l) {
             l.answerStatus(first.id, runIn(first, ProcessRunState::managedGroupStoppedAwaitingConfirmation));
         }},
        {"status unreadable", [&](auto& l) { l.failStatus(first.id, MorvantaCoreError::profileIdentifierMismatch()); }},
    };
    storeBefore("old-token");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lifecycle_ = std::make_shared<ObservingLifecycleService>();
        harness_.services.lifecycle = lifecycle_;
        rebuildModel();
        publishCatalog({{first, ProfileLifecycleViewState::stopped()}, {second, ProfileLifecycleViewState::stopped()}});
        c.script(*lifecycle_);

        EXPECT_EQ(run(model_->saveYouTrackToken("new-token")), false);
        EXPECT_EQ(states_, (std::vector{YouTrackIntegrationViewState::saving(),
                                        YouTrackIntegrationViewState::configured()}));
        EXPECT_EQ(model_->youTrackIntegrationError(), kBlocked);
        EXPECT_EQ(keychain_->token(), "old-token");
        EXPECT_EQ(keychain_->writes, 0);
        const auto requests = lifecycle_->statusRequests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].profileID, first.id);
        EXPECT_EQ(requests[0].paths, ProfilePaths(first.id, base_.path()));
    }
}

// Runs that are gone or confirmed let the change through; every profile is asked, in
// display order, under the model's base.
TEST_F(YouTrackTokenTest, ConfirmedOrAbsentRunsAllowTheChange) {
    const AppProfile first = codexProfile(1);
    const AppProfile second = codexProfile(2);
    publishCatalog({{first, ProfileLifecycleViewState::stopped()}, {second, ProfileLifecycleViewState::stopped()}});
    lifecycle_->answerStatus(first.id, runIn(first, ProcessRunState::stoppedConfirmed));
    lifecycle_->answerStatus(second.id, std::nullopt);
    AppModelAccess::publish(model_->youTrackIntegrationError, std::optional<std::string>("earlier failure"));

    EXPECT_EQ(run(model_->saveYouTrackToken("  token with edges  ")), true);
    EXPECT_EQ(states_, (std::vector{YouTrackIntegrationViewState::saving(), YouTrackIntegrationViewState::configured()}));
    EXPECT_FALSE(model_->youTrackIntegrationError().has_value());
    // Stored as given: the model neither trims nor rewrites it.
    EXPECT_EQ(keychain_->token(), "  token with edges  ");
    const auto requests = lifecycle_->statusRequests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].paths, ProfilePaths(first.id, base_.path()));
    EXPECT_EQ(requests[1].paths, ProfilePaths(second.id, base_.path()));

    states_.clear();
    EXPECT_EQ(run(model_->deleteYouTrackToken()), true);
    EXPECT_EQ(states_, (std::vector{YouTrackIntegrationViewState::deleting(),
                                    YouTrackIntegrationViewState::notConfigured()}));
    EXPECT_FALSE(keychain_->token().has_value());
    // Nothing stored is not a failure.
    EXPECT_EQ(run(model_->deleteYouTrackToken()), true);
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::notConfigured());
    EXPECT_FALSE(model_->youTrackIntegrationError().has_value());
}

// A failed change publishes its text and re-reads the stored status; the gate reopens, so
// the next valid change goes through.
TEST_F(YouTrackTokenTest, FailedChangeRereadsTheStatus) {
    publishCatalog({});
    struct Case {
        const char* name;
        std::string token;
    };
    const std::vector<Case> invalid = {
        {"empty", ""},
        {"one byte too long", std::string(8193, 'a')},
        {"white space only", " \t "},
        {"control character", "abc\x01" "def"},
    };
    storeBefore("old-token");
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.name);
        states_.clear();
        EXPECT_EQ(run(model_->saveYouTrackToken(c.token)), false);
        EXPECT_EQ(model_->youTrackIntegrationError(), kInvalid);
        EXPECT_EQ(states_, (std::vector{YouTrackIntegrationViewState::saving(),
                                        YouTrackIntegrationViewState::configured()}));
        EXPECT_EQ(keychain_->token(), "old-token");
    }
    EXPECT_EQ(run(model_->saveYouTrackToken(std::string(8192, 'a'))), true);
    EXPECT_EQ(keychain_->token(), std::string(8192, 'a'));

    // A keychain that refuses the write, and then the read too.
    keychain_->refusal = kKeychainNotAvailable;
    EXPECT_EQ(run(model_->deleteYouTrackToken()), false);
    EXPECT_EQ(model_->youTrackIntegrationError(), kUnavailable);
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::unavailable(kUnavailable));
    keychain_->refusal.reset();
    EXPECT_EQ(run(model_->deleteYouTrackToken()), true);
}

// Refresh keeps the current state visible while it reads, clears the error on a read and
// keeps it when the read fails.
TEST_F(YouTrackTokenTest, RefreshReadsTheStoredStatus) {
    AppModelAccess::startWorkflow(*model_, model_->refreshYouTrackIntegration());
    harness_.main->drain();
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::unknown());
    drain();
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::notConfigured());

    AppModelAccess::publish(model_->youTrackIntegrationError, std::optional<std::string>("earlier failure"));
    keychain_->refusal = kKeychainNotAvailable;
    AppModelAccess::startWorkflow(*model_, model_->refreshYouTrackIntegration());
    drain();
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::unavailable(kUnavailable));
    EXPECT_EQ(model_->youTrackIntegrationError(), "earlier failure");

    keychain_->refusal.reset();
    storeBefore("token");
    AppModelAccess::startWorkflow(*model_, model_->refreshYouTrackIntegration());
    drain();
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::configured());
    EXPECT_FALSE(model_->youTrackIntegrationError().has_value());
}

// The keychain is written inside the coordinator: a second change that reaches the gate
// meanwhile is refused with the blocked text and re-reads; only the first writes.
TEST_F(YouTrackTokenTest, CoordinatorIsHeldWhileTheKeychainIsWritten) {
    publishCatalog({});
    std::optional<bool>& first = start(model_->saveYouTrackToken("first"));
    std::optional<bool>& second = start(model_->saveYouTrackToken("second"));
    // Both pass their checks and queue their writes.
    harness_.main->drain();
    harness_.background->drain();
    harness_.main->drain();
    ASSERT_EQ(harness_.background->due(), 2U);

    bool heldDuringWrite = false;
    keychain_->onWrite = [&] {
        keychain_->onWrite = nullptr;
        try {
            coordinator_->performMutation(true, [] {});
        } catch (const MorvantaCoreError& error) {
            heldDuringWrite = error.what() == kBlocked;
        }
        // The second change's write job reaches the gate now.
        harness_.background->runOne();
    };
    std::vector<std::optional<std::string>> errors;
    const Subscription watch = model_->subscribe({}, [&](AppModelField field) {
        if (field == AppModelField::youTrackIntegrationError) {
            errors.push_back(model_->youTrackIntegrationError());
        }
    });
    drain();

    EXPECT_TRUE(heldDuringWrite);
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, false);
    EXPECT_EQ(keychain_->token(), "first");
    EXPECT_EQ(keychain_->writes, 1);
    EXPECT_NE(std::find(errors.begin(), errors.end(), std::optional(kBlocked)), errors.end());
    EXPECT_EQ(model_->youTrackIntegrationState(), YouTrackIntegrationViewState::configured());
    // The gate is open again.
    EXPECT_NO_THROW(coordinator_->performMutation(true, [] {}));
}

// A write that finishes after the model is gone completes in the keychain and reopens the
// gate, but nothing resumes into the released model.
TEST_F(YouTrackTokenTest, CompletionAfterTheModelIsGoneIsDropped) {
    publishCatalog({});
    std::optional<bool>& result = start(model_->saveYouTrackToken("token"));
    harness_.main->drain();
    harness_.background->drain();
    harness_.main->drain();
    // The write is queued next; release the model before it runs.
    ASSERT_EQ(harness_.background->due(), 1U);
    ASSERT_EQ(keychain_->writes, 0);
    subscription_ = {};
    model_.reset();
    drain();
    EXPECT_EQ(model_, nullptr);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(keychain_->token(), "token");
    EXPECT_NO_THROW(coordinator_->performMutation(true, [] {}));
}

}  // namespace
}  // namespace morvanta
