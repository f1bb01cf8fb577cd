#pragma once

#include <QObject>

#include <memory>

#include "app/AppModel.h"
#include "app/Cancellation.h"
#include "app/Executors.h"

namespace morvanta {

// "Check for Updates...": the main window switches to Settings at once, then a check starts
// as a main-thread task of its own, not waited for. Enabled only while a check is possible.
class UpdateCommand final : public QObject {
    Q_OBJECT

public:
    UpdateCommand(AppModel& model, std::shared_ptr<MainExecutor> main);

    [[nodiscard]] bool canCheck() const { return model_.updates()->canCheck(); }

public slots:
    void trigger();

private:
    AppModel& model_;
    std::shared_ptr<MainExecutor> main_;
};

}  // namespace morvanta
