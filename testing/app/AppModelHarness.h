#pragma once

#include <filesystem>
#include <memory>

#include "app/AppModel.h"
#include "testing/app/DesktopDoubles.h"
#include "testing/app/FakeClock.h"
#include "testing/app/ManualExecutor.h"
#include "testing/app/SequentialUuidSource.h"
#include "testing/app/UnexpectedServices.h"

namespace morvanta::testing {

// Everything a model needs, with every seam in the test's hands: manual main and
// background executors (nothing runs until drained), a fake clock, sequential identifiers,
// recording desktop doubles and unexpectedServices(). Replace members before makeModel().
// Build and drive it on the test's thread, which is the model's main thread.
struct AppModelHarness {
    explicit AppModelHarness(std::filesystem::path base)
        : baseDirectory(std::move(base)), services(unexpectedServices(baseDirectory)) {}

    [[nodiscard]] AppModelEnvironment environment() const {
        return AppModelEnvironment{.main = modelMain ? modelMain : main,
                                   .background = background,
                                   .clock = clock,
                                   .uuids = uuids,
                                   .pasteboard = pasteboard,
                                   .fileRevealer = revealer,
                                   .activity = activity,
                                   .spawner = spawner,
                                   .preferences = preferences,
                                   .updateControllers = updateControllers};
    }
    [[nodiscard]] std::unique_ptr<AppModel> makeModel(bool isDevelopmentStorage = false) const {
        return std::make_unique<AppModel>(environment(), baseDirectory, isDevelopmentStorage, services);
    }

    std::filesystem::path baseDirectory;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>(*clock);
    // The model's main executor when it is not `main` itself (one over it); null: `main`.
    std::shared_ptr<MainExecutor> modelMain;
    std::shared_ptr<ManualExecutor> background =
        std::make_shared<ManualExecutor>(*clock, ManualExecutor::Role::background);
    std::shared_ptr<SequentialUuidSource> uuids = std::make_shared<SequentialUuidSource>();
    std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
    std::shared_ptr<RecordingFileRevealer> revealer = std::make_shared<RecordingFileRevealer>();
    std::shared_ptr<SwitchableApplicationActivity> activity = std::make_shared<SwitchableApplicationActivity>();
    std::shared_ptr<RecordingSpawner> spawner = std::make_shared<RecordingSpawner>();
    std::shared_ptr<PreferencesStore> preferences;
    std::shared_ptr<RecordingUpdateControllerFactory> updateControllers =
        std::make_shared<RecordingUpdateControllerFactory>();
    AppModelServices services;
};

}  // namespace morvanta::testing
