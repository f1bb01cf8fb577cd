// A confirmed change keeps the program's quit waiting from the moment it is handed to the
// background until its write has returned, and no longer.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/Executors.h"
#include "platform/QuitHold.h"
#include "testing/app/ProfileWorkflowWorld.h"

namespace morvanta {
namespace {

using namespace std::chrono_literals;
using testing::AppModelAccess;
using testing::ProfileWorkflowWorld;
using testing::SequentialUuidSource;

const Uuid kDraftID = SequentialUuidSource::nth(7301);
const Uuid kProfileID = SequentialUuidSource::nth(7302);
const Uuid kConnectionID = SequentialUuidSource::nth(7303);
const std::string kLink = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443"
                          "?type=tcp&security=reality&sni=www.example.org&flow=xtls-rprx-vision"
                          "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&fp=chrome";

// The holds a quit would wait for, seen at each sync of the connection library.
class HoldObservingWriter final : public platform::FileWriter {
public:
    explicit HoldObservingWriter(std::vector<std::size_t>& seen) : seen_(seen) {}
    [[nodiscard]] int sync(int fd) const override {
        seen_.push_back(platform::quitHoldsHeld());
        return platform::FileWriter::sync(fd);
    }

private:
    std::vector<std::size_t>& seen_;
};

Task<> discard(Task<bool> action) { (void)co_await std::move(action); }

struct Change {
    const char* name;
    // Confirms the change in `world` (whose profile "Work" is listed and stopped).
    std::function<Task<>(ProfileWorkflowWorld&)> confirm;
    // Holds from the confirmation on, through the checks before its write (a quit there must
    // not drop it), not only from the write's hand-over.
    bool holdsBeforeItsWrite = false;
};

TEST(AppModelQuitHoldTest, AConfirmedChangeHoldsTheQuitUntilItsWriteHasReturned) {
    const std::vector<Change> changes = {
        {"create a profile",
         [](ProfileWorkflowWorld& world) {
             world.model->beginProfileCreation(kDraftID);
             world.model->updateDraft([](ProfileDraft& draft) { draft.name = "Research"; });
             return world.model->submitProfile();
         }},
        {"save a profile's settings",
         [](ProfileWorkflowWorld& world) {
             world.lifecycle->answerStatus(kProfileID, std::nullopt);
             world.model->beginProfileSettings(world.stored().front());
             world.model->updateProfileSettingsDraft([](ProfileDraft& draft) { draft.name = "Renamed"; });
             return world.model->saveProfileSettings();
         },
         /*holdsBeforeItsWrite=*/true},
        {"delete a profile with its data",
         [](ProfileWorkflowWorld& world) {
             world.model->beginProfileDeletion(world.stored().front());
             world.model->updateProfileDeletionConfirmation("Work");
             world.model->updateProfileDeletionDataChoice(true);
             return world.model->confirmProfileDeletion();
         }},
        {"add a connection",
         [](ProfileWorkflowWorld& world) { return discard(world.model->addProxyConnection("Office", kLink, {})); }},
        {"edit a connection",
         [](ProfileWorkflowWorld& world) {
             return discard(world.model->updateProxyConnection(kConnectionID, "Renamed", kLink));
         }},
        {"delete a connection",
         [](ProfileWorkflowWorld& world) { return discard(world.model->deleteProxyConnection(kConnectionID)); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ProfileWorkflowWorld world;
        world.store(kProfileID, "Work", 0s);
        VLESSConnectionRepository& library = *AppModelAccess::proxyRepository(*world.model);
        library.create(kConnectionID, "Home", kLink);
        world.start(world.model->load());
        world.settle();

        std::vector<std::size_t> seen;
        world.repository->shouldFail = [&seen](const ProfileCatalogFaultPoint& point) {
            // A load's syncs are no change's.
            if (point.kind == ProfileCatalogFaultPoint::Kind::sync && !point.name.starts_with("recovery.")) {
                seen.push_back(platform::quitHoldsHeld());
            }
            return false;
        };
        const HoldObservingWriter writer(seen);
        library.files = &writer;

        world.start(change.confirm(world));
        // Job by job: a job handed over but not yet run already holds the quit when it
        // writes; once the writing job has returned, nothing holds it, though the workflow's
        // next step has not run on the main thread.
        bool wrote = false;
        while (true) {
            world.harness.main->drain();
            const std::size_t before = seen.size();
            if (world.harness.background->due() == 0) {
                break;
            }
            const std::size_t heldWhileQueued = platform::quitHoldsHeld();
            ASSERT_TRUE(world.harness.background->runOne());
            if (change.holdsBeforeItsWrite && !wrote) {
                EXPECT_EQ(heldWhileQueued, 1U);
            }
            if (seen.size() > before) {
                wrote = true;
                EXPECT_EQ(heldWhileQueued, 1U);
                EXPECT_EQ(platform::quitHoldsHeld(), 0U);
            }
        }
        EXPECT_TRUE(wrote) << world.model->actionError().value_or("");
        EXPECT_FALSE(seen.empty());
        for (const std::size_t held : seen) {
            EXPECT_EQ(held, 1U);
        }
        EXPECT_EQ(platform::quitHoldsHeld(), 0U);
        library.files = &platform::FileWriter::system();
    }
}

// A settings save holds the quit from its Save on and takes its next step on the main thread
// after the status check. When the event loop has ended first (a quit by the session
// manager, or a Save taken after the quit found no hold), that step can never run: closing the
// model's main executor destroys the waiting save at once, its hold with it, and nothing is
// written. Its status check may end before the close or after it.
TEST(AppModelQuitHoldTest, ASaveWaitingOnAnEndedLoopLetsTheQuitGoAtOnce) {
    for (const bool checkedBeforeTheEnd : {true, false}) {
        SCOPED_TRACE(checkedBeforeTheEnd ? "checked before the loop ended" : "checked after");
        ProfileWorkflowWorld world;
        world.store(kProfileID, "Work", 0s);
        const auto main = std::make_shared<ClosableMainExecutor>(world.harness.main);
        world.remakeModelOver(main);
        world.start(world.model->load());
        world.settle();

        world.lifecycle->answerStatus(kProfileID, std::nullopt);
        world.model->beginProfileSettings(world.stored().front());
        world.model->updateProfileSettingsDraft([](ProfileDraft& draft) { draft.name = "Renamed"; });
        world.start(world.model->saveProfileSettings());
        world.harness.main->drain();
        ASSERT_EQ(platform::quitHoldsHeld(), 1U);

        if (checkedBeforeTheEnd) {
            ASSERT_TRUE(world.harness.background->runOne());
            EXPECT_EQ(main->close(), 1U);
        } else {
            EXPECT_EQ(main->close(), 0U);
            ASSERT_TRUE(world.harness.background->runOne());
            EXPECT_EQ(platform::quitHoldsHeld(), 1U) << "dropped off the main thread";
            EXPECT_EQ(main->dropPending(), 1U);
        }
        EXPECT_EQ(platform::quitHoldsHeld(), 0U);
        // Nothing posted runs any more, and nothing was written.
        world.settle();
        EXPECT_EQ(platform::quitHoldsHeld(), 0U);
        EXPECT_EQ(world.stored().front().name, "Work");
        world.model.reset();
    }
}

}  // namespace
}  // namespace morvanta
