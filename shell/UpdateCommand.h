#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/AppModel.h"
#include "app/Cancellation.h"
#include "app/Executors.h"

namespace morvanta {

// "Check for Updates...": the main window switches to Settings and comes forward (it may
// have been closed to the tray), then a check starts as a main-thread task of its own, not
// waited for. Enabled only while a check is possible.
class UpdateCommand final : public QObject {
    Q_OBJECT

public:
    // `showWindow` shows and raises the main window.
    UpdateCommand(AppModel& model, std::shared_ptr<MainExecutor> main, std::function<void()> showWindow);

    [[nodiscard]] bool canCheck() const { return model_.updates()->canCheck(); }

public slots:
    void trigger();

private:
    AppModel& model_;
    std::shared_ptr<MainExecutor> main_;
    std::function<void()> showWindow_;
};

}  // namespace morvanta
