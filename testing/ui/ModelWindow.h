#pragma once

#include <memory>

#include "app/AppModel.h"
#include "testing/app/AppModelHarness.h"
#include "testing/ui/QmlHarness.h"
#include "ui/AppModelFacade.h"

namespace morvanta::testing {

// The real model over an AppModelHarness (fill in its services first), the facade the views
// see as AppModel, and a QML window over it. The model's main executor is the harness's
// manual one unless another (QtMainExecutor) is given; its background work stays manual.
class ModelWindow {
public:
    explicit ModelWindow(AppModelHarness& harness, std::shared_ptr<MainExecutor> main = nullptr,
                         bool isDevelopmentStorage = false);
    // Over a model the test made from `harness` itself (ProfileWorkflowWorld's), which must
    // outlive the window.
    ModelWindow(AppModelHarness& harness, AppModel& model);
    // The window, then the facade, then the model.
    ~ModelWindow();
    ModelWindow(const ModelWindow&) = delete;
    ModelWindow& operator=(const ModelWindow&) = delete;

    [[nodiscard]] AppModel& model() noexcept { return *model_; }
    [[nodiscard]] AppModelFacade& facade() noexcept { return *facade_; }
    [[nodiscard]] QmlHarness& window() noexcept { return *window_; }

    // Runs the manual executors and the event loop until none has work ready.
    void settle();
    // Delivers what the model published and the views' events, but leaves background work
    // (a catalog or journal read) waiting.
    void settleMainOnly();

private:
    AppModelHarness& harness_;
    std::unique_ptr<AppModel> ownedModel_;
    AppModel* model_ = nullptr;
    std::unique_ptr<AppModelFacade> facade_;
    std::unique_ptr<QmlHarness> window_;
};

}  // namespace morvanta::testing
