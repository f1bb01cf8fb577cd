#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/usage/SessionBusConnection.h"

namespace morvanta {

// The desktop's notification server: the one client of org.freedesktop.Notifications that
// every notifier of the program goes through. Calls block until the server answers or a
// short time-out passes; thread-safe.
class DesktopNotifications {
public:
    DesktopNotifications() = default;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    virtual ~DesktopNotifications() = default;

    // Whether a notification server answers; alerts are allowed only then.
    [[nodiscard]] virtual bool serverAnswers() = 0;
    // Shows a notification with the server's default sound and time-out; the number the
    // server gave it, or none when it was not shown.
    [[nodiscard]] virtual std::optional<std::uint32_t> show(const std::string& title,
                                                            const std::string& body) = 0;
    // Withdraws a notification by the server's number; a failure is ignored.
    virtual void close(std::uint32_t serverID) = 0;
};

// The notification server on a D-Bus session bus, reached through GDBus over a connection
// of our own, opened on first use and reopened after the bus dropped it.
class SessionBusNotifications final : public DesktopNotifications {
public:
    // `busAddress` names the bus; empty means the user's session bus.
    explicit SessionBusNotifications(std::string busAddress = {});
    ~SessionBusNotifications() override;

    [[nodiscard]] bool serverAnswers() override;
    [[nodiscard]] std::optional<std::uint32_t> show(const std::string& title,
                                                    const std::string& body) override;
    void close(std::uint32_t serverID) override;

private:
    // One call at a time: the connection is opened lazily and may be replaced.
    std::mutex mutex_;
    SessionBusConnection connection_;
};

}  // namespace morvanta
