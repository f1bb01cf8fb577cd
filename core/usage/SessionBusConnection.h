#pragma once

#include <string>

// GDBus's connection type, kept out of the includers' sight.
struct _GDBusConnection;

namespace morvanta {

// A D-Bus connection of our own (not GIO's shared one) to a session bus, opened on first
// use and opened again after the bus dropped it, so that it ends with its owner and no
// descriptor outlives it. Not thread-safe: the owner serialises its calls.
class SessionBusConnection {
public:
    // `busAddress` names the bus; empty means the user's session bus.
    explicit SessionBusConnection(std::string busAddress = {});
    // Writes out what is still queued, then closes.
    ~SessionBusConnection();
    SessionBusConnection(const SessionBusConnection&) = delete;
    SessionBusConnection& operator=(const SessionBusConnection&) = delete;

    // The open connection, or null when the bus cannot be reached.
    [[nodiscard]] _GDBusConnection* get();

private:
    void close() noexcept;

    std::string busAddress_;
    _GDBusConnection* bus_ = nullptr;
};

}  // namespace morvanta
