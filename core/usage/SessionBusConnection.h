#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// GDBus's connection type, kept out of the includers' sight.
struct _GDBusConnection;

namespace morvanta {

// A D-Bus connection of our own (not GIO's shared one) to a session bus, opened on first
// use and opened again after the bus dropped it, so that it ends with its owner and no
// descriptor outlives it. Thread-safe: GDBus's connection takes calls from any thread, and
// nothing here is held across a call to the bus.
//
// Opening is bounded as a call is. A bus that accepts a connection and then says nothing
// (stopped, or hung) would keep GIO's own opening waiting for its authentication and its
// Hello without a time limit; here the opening runs on a thread of the caller that asked
// for it, and at that caller's deadline it is cancelled and its socket shut down, which
// ends every wait GIO has on it. A second caller meanwhile waits for the same opening, up to
// its own deadline, rather than starting another behind it; when the opening's caller gives
// it up at an earlier deadline, the second opens the bus afresh.
class SessionBusConnection {
public:
    // The connection with a reference of the holder's own: one that the bus dropped and
    // that another caller replaces stays valid until its last holder lets it go.
    using Handle = std::shared_ptr<_GDBusConnection>;

    // `busAddress` names the bus; empty means the user's session bus
    // (DBUS_SESSION_BUS_ADDRESS, else the bus in XDG_RUNTIME_DIR).
    explicit SessionBusConnection(std::string busAddress = {});
    // Writes out what is still queued, then closes.
    ~SessionBusConnection();
    SessionBusConnection(const SessionBusConnection&) = delete;
    SessionBusConnection& operator=(const SessionBusConnection&) = delete;

    // The open connection, or null when the bus cannot be reached, authenticated and
    // greeted before `deadline`.
    [[nodiscard]] Handle get(std::chrono::steady_clock::time_point deadline);
    // The address it opens: the one given, else the user's session bus's now (empty: none).
    [[nodiscard]] std::string address() const;

private:
    struct Opening;

    // Runs on the opening's thread.
    void open(const std::shared_ptr<Opening>& opening);
    void close() noexcept;

    const std::string busAddress_;
    std::mutex mutex_;
    // An opening ended (its thread's last step), or its caller let it go.
    std::condition_variable opened_;
    _GDBusConnection* bus_ = nullptr;
    std::shared_ptr<Opening> opening_;
};

// The milliseconds GDBus is given for a call that must end by `deadline`: at least one,
// so that a deadline already past fails the call rather than meaning "no limit".
int callTimeoutUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace morvanta
