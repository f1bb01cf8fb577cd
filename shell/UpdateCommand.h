#pragma once

#include <QObject>

#include <memory>

#include "app/AppModel.h"
#include "app/Cancellation.h"
#include "app/Executors.h"
#include "app/Task.h"

namespace morvanta {

// The update controller factory of the program.
[[nodiscard]] std::shared_ptr<const AppUpdateControllerFactory> productionUpdateControllers();
// Starts the update controller's monitor over the model, ended by `cancellation`.
void startUpdateMonitoring(AppModel& model, CancellationToken cancellation);

// "Check for Updates...": the main window switches to Settings at once, then a check starts
// as a task of its own. Enabled only while a check is possible.
class UpdateCommand final : public QObject {
    Q_OBJECT

public:
    UpdateCommand(AppModel& model, std::shared_ptr<MainExecutor> main, std::shared_ptr<BackgroundExecutor> background);

    [[nodiscard]] bool canCheck() const;

public slots:
    void trigger();

signals:
    void canCheckChanged();

private:
    AppModel& model_;
    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<BackgroundExecutor> background_;
    Lifetime lifetime_;
};

}  // namespace morvanta
