#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/usage/SessionBusConnection.h"

namespace morvanta {

// Whether the server plays its own sound with a notification.
enum class NotificationSound {
    serverDefault,
    // The program plays a sound of its own.
    none,
};

// The desktop's notification server: the one client of org.freedesktop.Notifications that
// every notifier of the program goes through. Calls block until the server answers or a
// short time-out passes; thread-safe.
class DesktopNotifications {
public:
    DesktopNotifications() = default;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    virtual ~DesktopNotifications() = default;

    // Whether a notification server answers; alerts are allowed only then. The bus may
    // start a server on demand for this call (dunst and mako are started that way).
    [[nodiscard]] virtual bool serverAnswers() = 0;
    // Shows a notification with the server's default time-out; the number the server gave
    // it, or none when it was not shown.
    [[nodiscard]] virtual std::optional<std::uint32_t> show(const std::string& title, const std::string& body,
                                                            NotificationSound sound) = 0;
    // Withdraws a notification by the server's number; a failure is ignored.
    virtual void close(std::uint32_t serverID) = 0;
};

// The notification server on a D-Bus session bus, reached through GDBus over a connection
// of our own, opened on first use and reopened after the bus dropped it.
class SessionBusNotifications final : public DesktopNotifications {
public:
    // A server that does not answer in time, also one the bus is still starting, counts as
    // absent. The time covers opening the bus's connection as well, when a call needs it.
    static constexpr std::chrono::milliseconds defaultCallTimeout{5000};

    // `busAddress` names the bus; empty means the user's session bus.
    explicit SessionBusNotifications(std::string busAddress = {},
                                     std::chrono::milliseconds callTimeout = defaultCallTimeout);
    ~SessionBusNotifications() override;

    [[nodiscard]] bool serverAnswers() override;
    [[nodiscard]] std::optional<std::uint32_t> show(const std::string& title, const std::string& body,
                                                    NotificationSound sound) override;
    void close(std::uint32_t serverID) override;

private:
    [[nodiscard]] std::chrono::steady_clock::time_point callDeadline() const;

    // Calls run side by side: one that waits on a silent server holds up no other.
    SessionBusConnection connection_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace morvanta
