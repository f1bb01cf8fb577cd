#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace morvanta {

// Lets other threads call into an object only while it is open. Closing waits for the
// calls in progress and refuses every later one, so an object can close its gate first
// thing as it goes and then release what those calls reach. The calls must never wait for
// the closing thread. Callers share it; any thread.
class CallGate {
public:
    // Runs `call` unless the gate is closed; whether it ran.
    template <typename Call>
    bool enter(Call&& call) {
        const std::shared_lock lock(mutex_);
        if (closed_) {
            return false;
        }
        std::forward<Call>(call)();
        return true;
    }
    void close() noexcept {
        const std::unique_lock lock(mutex_);
        closed_ = true;
    }

private:
    std::shared_mutex mutex_;
    bool closed_ = false;
};

// A member that closes its gate when its owner is destroyed.
class ClosingCallGate {
public:
    ClosingCallGate() = default;
    ClosingCallGate(const ClosingCallGate&) = delete;
    ClosingCallGate& operator=(const ClosingCallGate&) = delete;
    ~ClosingCallGate() { gate_->close(); }

    [[nodiscard]] const std::shared_ptr<CallGate>& gate() const noexcept { return gate_; }

private:
    std::shared_ptr<CallGate> gate_ = std::make_shared<CallGate>();
};

}  // namespace morvanta
