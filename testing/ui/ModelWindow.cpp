/*
 * Wires a real AppModel, the AppModelFacade over it and a QmlHarness window, either owning a new
 * model or borrowing one the test made. The model's main executor defaults to the harness's.
 * settle alternates the window's event loop with the harness's main and background executors until
 * none has work.
 */
#include "testing/ui/ModelWindow.h"

#include <utility>

namespace morvanta::testing {

ModelWindow::ModelWindow(AppModelHarness& harness, std::shared_ptr<MainExecutor> main, bool isDevelopmentStorage)
    : harness_(harness) {
    // A local copy, so replacing its main executor leaves the harness's environment unchanged.
    AppModelEnvironment environment = harness.environment();
    if (main) {
        environment.main = std::move(main);
    }
    // Taken before the environment is moved into the model, so the facade gets the same executor
    // the model runs on.
    const std::shared_ptr<MainExecutor> mainExecutor = environment.main;
    ownedModel_ = std::make_unique<AppModel>(std::move(environment), harness.baseDirectory, isDevelopmentStorage,
                                             harness.services);
    model_ = ownedModel_.get();
    facade_ = std::make_unique<AppModelFacade>(*model_, mainExecutor, harness.background);
    window_ = std::make_unique<QmlHarness>(facade_.get());
}

// Borrowed: ownedModel_ stays null, so the destructor frees only the facade and the window. The
// facade uses the harness's own main executor.
ModelWindow::ModelWindow(AppModelHarness& harness, AppModel& model) : harness_(harness), model_(&model) {
    facade_ = std::make_unique<AppModelFacade>(model, harness.main, harness.background);
    window_ = std::make_unique<QmlHarness>(facade_.get());
}

ModelWindow::~ModelWindow() {
    window_.reset();
    facade_.reset();
    ownedModel_.reset();
}

void ModelWindow::settle() {
    for (;;) {
        window_->settle();
        // Stops only when a drain ran nothing and nothing is due after one more settle. Work the
        // event loop posts meanwhile starts another round.
        if (harness_.main->drain() + harness_.background->drain() == 0) {
            window_->settle();
            if (harness_.main->due() + harness_.background->due() == 0) {
                return;
            }
        }
    }
}

void ModelWindow::settleMainOnly() {
    window_->settle();
    harness_.main->drain();
    window_->settle();
}

}  // namespace morvanta::testing
