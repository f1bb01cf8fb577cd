#include "shell/UpdateCommand.h"

#include <string>
#include <utility>

namespace morvanta {

namespace {

// Until the signed update feed is composed into the program: the controller of a bundle
// that configures no feed. Nothing can be checked, so the command stays disabled.
class UnconfiguredUpdateController final : public AppUpdateControlling {
public:
    Subscription subscribe(Observer willChange, Observer didChange) override {
        return fields_.observers.subscribe(std::move(willChange), std::move(didChange));
    }
    const std::optional<AppUpdateRelease>& release() const override { return fields_.release(); }
    std::optional<std::chrono::system_clock::time_point> lastChecked() const override { return fields_.lastChecked(); }
    bool isChecking() const override { return fields_.isChecking(); }
    const std::string& status() const override { return fields_.status(); }
    bool bannerVisible() const override { return fields_.bannerVisible(); }
    const std::string& currentVersion() const override { return version_; }
    std::optional<std::uint64_t> currentBuild() const override { return std::nullopt; }
    const std::optional<AppUpdateConfiguration>& configuration() const override { return configuration_; }
    bool canCheck() const override { return false; }
    void check() override {}
    void monitor(CancellationToken) override {}
    void deferUpdate() override {}
    void openDownload() override {}

private:
    AppUpdatePublishedFields fields_;
    std::string version_ = "Unknown";
    std::optional<AppUpdateConfiguration> configuration_;
};

class UnconfiguredUpdateControllers final : public AppUpdateControllerFactory {
public:
    [[nodiscard]] std::shared_ptr<AppUpdateControlling> makeController(
        std::shared_ptr<PreferencesStore>) const override {
        return std::make_shared<UnconfiguredUpdateController>();
    }
};

}  // namespace

std::shared_ptr<const AppUpdateControllerFactory> productionUpdateControllers() {
    return std::make_shared<UnconfiguredUpdateControllers>();
}

UpdateCommand::UpdateCommand(AppModel& model, std::shared_ptr<MainExecutor> main)
    : model_(model), main_(std::move(main)) {}

void UpdateCommand::trigger() {
    if (!canCheck()) {
        return;
    }
    model_.section.set(AppSection::settings);
    // The check runs on its own; the command does not wait for it.
    main_->post([updates = model_.updates()] { updates->check(); });
}

}  // namespace morvanta
