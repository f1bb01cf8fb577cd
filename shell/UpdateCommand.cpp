#include "shell/UpdateCommand.h"

#include <string>
#include <utility>

namespace morvanta {

UpdateCommand::UpdateCommand(AppModel& model, std::shared_ptr<MainExecutor> main, std::function<void()> showWindow)
    : model_(model), main_(std::move(main)), showWindow_(std::move(showWindow)) {}

void UpdateCommand::trigger() {
    if (!canCheck()) {
        return;
    }
    model_.section.set(AppSection::settings);
    showWindow_();
    // The check runs on its own; the command does not wait for it.
    main_->post([updates = model_.updates()] { updates->check(); });
}

}  // namespace morvanta
