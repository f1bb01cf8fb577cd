#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "testing/TempDirectory.h"

namespace morvanta::testing {

// A private D-Bus session bus for one test, in a temporary HOME, with the services the
// test asks for. Every process it starts is ended with it. A bus or service that cannot
// be started throws std::runtime_error saying why, so the test fails instead of passing
// without its peer.
class SessionBus {
public:
    // A service the bus starts on demand, the way a desktop's bus starts a notification
    // server such as dunst: a service file in the bus's own service directory.
    struct ActivatableService {
        std::string name;
        // The program and its arguments, none with a space in it. It inherits the bus's
        // standard output, which is closed once the bus's address is read: it must not
        // write there.
        std::vector<std::string> command;
    };
    // python3-dbusmock's notification server (as startNotificationServer() has it),
    // started by the bus on the first call that asks for it.
    static ActivatableService notificationServerOnDemand();

    // No service is started on demand, only those given.
    explicit SessionBus(std::vector<ActivatableService> onDemand = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    [[nodiscard]] const std::string& address() const noexcept { return address_; }
    // The socket the bus listens on.
    [[nodiscard]] std::filesystem::path socketPath() const { return directory_.path() / "bus"; }
    [[nodiscard]] const std::filesystem::path& home() const noexcept { return directory_.path(); }
    // HOME, XDG directories, PATH and the bus address, for children that use the bus.
    [[nodiscard]] std::vector<std::string> environment() const;

    // A real keyring answering as org.freedesktop.secrets, unlocked with a throw-away
    // password.
    void startKeyring();
    // Locks the keyring's login collection, as the desktop does on a timeout or a screen
    // lock; nothing here can answer the unlock prompt the keyring then raises, so it stays
    // locked until unlockKeyring().
    void lockKeyring();
    // Unlocks it with its password, without a prompt.
    void unlockKeyring();
    // A scriptable notification server answering as org.freedesktop.Notifications; it
    // records every call (org.freedesktop.DBus.Mock.GetCalls).
    void startNotificationServer();
    // An empty scriptable service (python3-dbusmock) answering as `name` with one object at
    // `objectPath` of `interface`; give it methods with org.freedesktop.DBus.Mock.AddMethod
    // through call(), and read what it received with org.freedesktop.DBus.Mock.GetCalls.
    void startMockService(const std::string& name, const std::string& objectPath, const std::string& interface);
    // A process that owns `name` and never answers a call (a frozen panel's status notifier
    // watcher): what asks it waits out its own time-out.
    void startSilentPeer(const std::string& name);

    // The object paths of the keyring's items under the two attributes, locked ones
    // included (as gdbus prints them).
    std::string keyringItems(const std::string& service, const std::string& account) const;

    // A gdbus call on the bus; its printed reply. Throws when the call fails.
    std::string call(const std::string& destination, const std::string& objectPath,
                     const std::string& method, const std::vector<std::string>& arguments) const;

private:
    void waitForName(const std::string& name, const std::string& what);
    // Ends the services the bus started, which are not our children.
    void endStartedOnDemand() noexcept;

    TempDirectory directory_;
    std::string address_;
    std::optional<platform::ChildProcess> daemon_;
    std::vector<platform::ChildProcess> services_;
    std::vector<ActivatableService> onDemand_;
};

}  // namespace morvanta::testing
