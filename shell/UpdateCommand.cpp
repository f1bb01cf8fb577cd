#include "shell/UpdateCommand.h"

#include <utility>

namespace morvanta {

namespace {

// Until the signed update feed is composed: a controller that offers no check.
class NoFeedController final : public AppUpdateControlling {};
class NoFeedControllers final : public AppUpdateControllerFactory {
public:
    [[nodiscard]] std::shared_ptr<AppUpdateControlling> makeController(std::shared_ptr<PreferencesStore>) const override {
        return std::make_shared<NoFeedController>();
    }
};

}  // namespace

std::shared_ptr<const AppUpdateControllerFactory> productionUpdateControllers() {
    return std::make_shared<NoFeedControllers>();
}

void startUpdateMonitoring(AppModel&, CancellationToken) {}

UpdateCommand::UpdateCommand(AppModel& model, std::shared_ptr<MainExecutor> main,
                             std::shared_ptr<BackgroundExecutor> background)
    : model_(model), main_(std::move(main)), background_(std::move(background)) {}

bool UpdateCommand::canCheck() const {
    return false;
}

void UpdateCommand::trigger() {
    model_.section.set(AppSection::settings);
}

}  // namespace morvanta
