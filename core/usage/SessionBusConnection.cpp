#include "core/usage/SessionBusConnection.h"

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "core/usage/GLibPointers.h"
#include "platform/CountedThread.h"

namespace morvanta {

struct SessionBusConnection::Opening {
    explicit Opening(std::chrono::steady_clock::time_point until) : deadline(until) {}
    ~Opening() { g_object_unref(cancellable); }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    const std::chrono::steady_clock::time_point deadline;
    GCancellable* const cancellable = g_cancellable_new();
    platform::CountedThread thread;
    // Under the owner's mutex. The stream's socket while the opening may still wait on it:
    // our reference to the stream keeps it open until this is cleared, so a shutdown never
    // meets a descriptor number that has been reused.
    int socket = -1;
    bool abandoned = false;
    bool finished = false;
};

namespace {

// The user's session bus: the address the session gives, else the bus in the runtime
// directory. Never a bus autolaunched through dbus-launch, as GIO's lookup would as its last
// resort: a private bus started for us has nobody to answer on it, and that start cannot be
// bounded.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return {};
    }
    const glib::TextPointer escaped(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escaped.get();
}

SessionBusConnection::Handle handleOf(GDBusConnection* bus) {
    return SessionBusConnection::Handle(G_DBUS_CONNECTION(g_object_ref(bus)),
                                        [](GDBusConnection* held) { g_object_unref(held); });
}

}  // namespace

int callTimeoutUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, INT_MAX));
}

SessionBusConnection::SessionBusConnection(std::string busAddress) : busAddress_(std::move(busAddress)) {}

SessionBusConnection::~SessionBusConnection() { close(); }

std::string SessionBusConnection::address() const {
    return busAddress_.empty() ? sessionBusAddress() : busAddress_;
}

void SessionBusConnection::close() noexcept {
    if (bus_ == nullptr) {
        return;
    }
    // A message sent without waiting for its reply may still be queued; closing alone
    // would drop it. Closed here, not whenever GIO's worker gets to it.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
}

SessionBusConnection::Handle SessionBusConnection::get(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) {
            return handleOf(bus_);
        }
        if (bus_ != nullptr) {
            // Dropped by the bus: closed already, and held on by any caller still using it.
            g_object_unref(std::exchange(bus_, nullptr));
        }
        std::shared_ptr<Opening> opening = opening_;
        const bool ours = opening == nullptr;
        if (ours) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return nullptr;
            }
            opening = std::make_shared<Opening>(deadline);
            // Recorded only once its thread runs: a start that throws leaves no opening that
            // every later caller would wait for until its deadline.
            opening->thread = platform::CountedThread([this, opening] { open(opening); });
            opening_ = opening;
        }
        opened_.wait_until(lock, deadline, [&] { return opening->finished; });
        if (ours) {
            if (!opening->finished) {
                // Whatever GIO still waits for (the connect, the authentication, the Hello's
                // reply) ends with the socket; the cancellable covers the connect before it.
                opening->abandoned = true;
                g_cancellable_cancel(opening->cancellable);
                if (opening->socket >= 0) {
                    ::shutdown(opening->socket, SHUT_RDWR);
                }
                opened_.wait(lock, [&] { return opening->finished; });
            }
            platform::CountedThread thread = std::move(opening->thread);
            opening_.reset();
            // A caller that waited for it may open afresh now.
            opened_.notify_all();
            lock.unlock();
            // Its last step was to say it finished: the join waits only for its return.
            thread.join();
            lock.lock();
        }
        if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) {
            return handleOf(bus_);
        }
        // Given up at its owner's earlier deadline, it says nothing of the bus: a caller with
        // time left opens the bus itself once the owner has let that opening go.
        if (ours || !opening->abandoned ||
            !opened_.wait_until(lock, deadline, [&] { return opening_ != opening; })) {
            return nullptr;
        }
    }
}

void SessionBusConnection::open(const std::shared_ptr<Opening>& opening) {
    const std::string address = this->address();
    GDBusConnection* bus = nullptr;
    if (!address.empty()) {
        GError* rawError = nullptr;
        GIOStream* stream = g_dbus_address_get_stream_sync(address.c_str(), nullptr, opening->cancellable, &rawError);
        const glib::ErrorPointer streamError(rawError);
        if (stream != nullptr) {
            if (G_IS_SOCKET_CONNECTION(stream)) {
                const int socket = g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)));
                const std::lock_guard lock(mutex_);
                if (opening->abandoned) {
                    ::shutdown(socket, SHUT_RDWR);
                } else {
                    opening->socket = socket;
                }
            }
            rawError = nullptr;
            bus = g_dbus_connection_new_sync(
                stream, nullptr,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, opening->cancellable, &rawError);
            const glib::ErrorPointer connectionError(rawError);
            {
                const std::lock_guard lock(mutex_);
                opening->socket = -1;
            }
            g_object_unref(stream);
        }
    }
    if (bus != nullptr) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    const std::lock_guard lock(mutex_);
    // Opened after all, however late: kept for the next caller.
    bus_ = bus;
    opening->finished = true;
    opened_.notify_all();
}

}  // namespace morvanta
