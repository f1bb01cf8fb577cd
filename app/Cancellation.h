#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace morvanta {

class CancellationRegistration;

// The receiving end of a cancellation request. A default token is never cancelled.
// Copies share the state of their source; every member may be used from any thread.
class CancellationToken {
public:
    CancellationToken() = default;

    [[nodiscard]] bool isCancelled() const noexcept { return token_.stop_requested(); }

    // Runs `callback` once when cancellation is requested: on the cancelling thread, or at
    // once on this one when it already was. Dropping the registration before that
    // withdraws the callback (waiting for it when another thread is running it).
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::stop_token token) noexcept : token_(std::move(token)) {}
    std::stop_token token_;
};

// Keeps one cancellation callback registered for its own lifetime.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&&) noexcept = default;
    CancellationRegistration& operator=(CancellationRegistration&&) noexcept = default;

private:
    friend class CancellationToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit CancellationRegistration(std::unique_ptr<Callback> callback) noexcept
        : callback_(std::move(callback)) {}
    std::unique_ptr<Callback> callback_;
};

// Requests cancellation of the work that holds its tokens. Requesting twice is harmless.
class CancellationSource {
public:
    CancellationSource() = default;

    [[nodiscard]] CancellationToken token() const noexcept { return CancellationToken(source_.get_token()); }
    void cancel() noexcept { source_.request_stop(); }
    [[nodiscard]] bool isCancelled() const noexcept { return source_.stop_requested(); }

private:
    std::stop_source source_;
};

}  // namespace morvanta

namespace morvanta {

// What work reports when it ends early because the task waiting for it was cancelled.
class CancellationError final : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace morvanta
