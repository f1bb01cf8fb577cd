#include "app/Task.h"

#include <stdexcept>

namespace morvanta {
namespace detail {

Suspension::~Suspension() {
    if (!settled_.exchange(true)) {
        root_->frame.destroy();
    }
}

std::exception_ptr executorGone() {
    return std::make_exception_ptr(std::logic_error("the task's executor no longer exists"));
}

void Suspension::resume() {
    if (settled_.exchange(true)) {
        return;
    }
    if (root_->owner.alive()) {
        handle_.resume();
    } else {
        root_->frame.destroy();
    }
}

void resumeOnMain(std::shared_ptr<Suspension> suspension) {
    if (const std::shared_ptr<MainExecutor> main = suspension->root().main.lock()) {
        main->post([suspension = std::move(suspension)] { suspension->resume(); });
    }
}

}  // namespace detail

namespace {

// The outermost frame of a detached task, ready for its first step.
std::shared_ptr<detail::Suspension> detachedStart(const TaskContext& context, Task<void>::Handle frame) {
    auto root = std::make_shared<detail::TaskRoot>(
        detail::TaskRoot{context.main, context.background, context.owner, frame});
    frame.promise().root = root;
    return std::make_shared<detail::Suspension>(std::move(root), frame);
}

}  // namespace

void startDetached(const TaskContext& context, Task<void> task) {
    detail::resumeOnMain(detachedStart(context, task.release()));
}

void startDetachedNow(const TaskContext& context, Task<void> task) {
    detachedStart(context, task.release())->resume();
}

void SleepAwaiter::arm(MainExecutor& main, std::shared_ptr<detail::Suspension> suspension) {
    // The timer holds the suspension; the cancellation only watches it, so a frame whose
    // timer went away with its executor is not kept alive by its own registration.
    const std::weak_ptr<detail::Suspension> watched = suspension;
    auto resume = [suspension = std::move(suspension)] { suspension->resume(); };
    if (clock_ == SleepClock::boot) {
        main.postAfterOnBootClock(delay_, std::move(resume));
    } else {
        main.postAfter(delay_, std::move(resume));
    }
    registration_ = cancellation_.onCancel([watched] {
        if (std::shared_ptr<detail::Suspension> pending = watched.lock()) {
            detail::resumeOnMain(pending);
        }
    });
}

}  // namespace morvanta
