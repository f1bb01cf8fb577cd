#pragma once

#include <memory>

#include <gtest/gtest.h>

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

// A view test over the real model: a private base directory, the model's harness with its
// default services, and the window. A test that needs other services builds its own.
class ModelWindowTest : public ::testing::Test {
protected:
    explicit ModelWindowTest(bool isDevelopmentStorage = false)
        : bench(harness, nullptr, isDevelopmentStorage) {}

    QmlHarness& window() { return bench.window(); }
    AppModel& model() { return bench.model(); }
    void settle() { bench.settle(); }
    void settleMainOnly() { bench.settleMainOnly(); }

    TempDirectory temp;
    AppModelHarness harness{temp.path()};
    ModelWindow bench;
};

}  // namespace morvanta::testing
