/*
 * Runs a private dbus-daemon session bus whose files live in a temporary directory, configured so
 * that only the test's own services are activatable. The constructor reads the bus address from
 * the daemon's first output line. Helpers run gdbus or python3 clients against the bus with
 * environment(). Services started directly are kept in services_. Destruction ends those first,
 * then the activated services, whose pids it asks the bus for, and then the daemon. Every wait is
 * bounded by kStartDeadline.
 */
#include "testing/SessionBus.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/ProcessInspection.h"

namespace morvanta::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Start-up of a daemon is bounded, never waited for without end.
constexpr auto kStartDeadline = kEventWaitLimit;

// The keyring that gnome-keyring-daemon --unlock makes and unlocks, and its password.
constexpr char kLoginCollection[] = "/org/freedesktop/secrets/collection/login";
constexpr char kKeyringPassword[] = "throw-away-test-password";

std::runtime_error cannotStart(const std::string& what, const std::string& detail) {
    return std::runtime_error("cannot start " + what + ": " + detail);
}

// The system tool, found where Debian installs it.
fs::path tool(const std::string& name) {
    // /usr/bin is tried before /bin; a missing tool throws.
    for (const char* directory : {"/usr/bin/", "/bin/"}) {
        const fs::path candidate = fs::path(directory) / name;
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    throw cannotStart(name, "not installed (run scripts/install-deps)");
}

}  // namespace

// Activated only when a client first addresses the name; its log goes to /dev/null.
SessionBus::ActivatableService SessionBus::notificationServerOnDemand() {
    return {"org.freedesktop.Notifications",
            {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", "--logfile",
             "/dev/null"}};
}

SessionBus::SessionBus(std::vector<ActivatableService> onDemand) : onDemand_(std::move(onDemand)) {
    const fs::path socket = socketPath();
    fs::create_directories(directory_.path() / "runtime");
    // Only the services the test names are started on demand, never the system's.
    const fs::path services = directory_.path() / "services";
    fs::create_directories(services);
    // Each service file's Exec line is the command's words joined by single spaces with no
    // quoting: {"/usr/bin/python3", "-m", "dbusmock"} becomes "/usr/bin/python3 -m dbusmock".
    for (const ActivatableService& service : onDemand_) {
        std::string exec;
        for (const std::string& word : service.command) {
            exec += (exec.empty() ? "" : " ") + word;
        }
        std::ofstream(services / (service.name + ".service"))
            << "[D-BUS Service]\nName=" << service.name << "\nExec=" << exec << "\n";
    }
    const fs::path configuration = directory_.path() / "bus.conf";
    std::ofstream(configuration)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen>"
           // A program a test runs in a user namespace of its own (morvanta-test-installed-root)
           // sends the namespace's uid 0 to EXTERNAL, which the bus, seeing the caller's real
           // uid, refuses; it then logs in anonymously. The socket sits in the test's private
           // folder, so only this user's processes reach it either way.
           "<auth>EXTERNAL</auth><auth>ANONYMOUS</auth><allow_anonymous/><servicedir>" << services.string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    platform::ChildProcessOptions options;
    // --nofork keeps the daemon this process's child, and --print-address=1 writes its address to
    // standard output, which is read below.
    options.executable = tool("dbus-daemon");
    options.arguments = {"--config-file=" + configuration.string(), "--nofork", "--nopidfile",
                         "--print-address=1"};
    options.environment = {"HOME=" + directory_.path().string(), "PATH=/usr/bin:/bin"};
    options.output = platform::StandardStream::pipe();
    try {
        daemon_.emplace(std::move(options));
    } catch (const std::exception& error) {
        throw cannotStart("dbus-daemon", error.what());
    }
    platform::PipeReader output = daemon_->takeOutput();
    std::string line;
    // The first line within kStartDeadline, up to 4096 bytes, is the address; no line or an empty
    // one fails the construction.
    const auto state = output.readLine(line, 4096, platform::SteadyClock::now() + kStartDeadline);
    if (state != platform::PipeReader::State::data || line.empty()) {
        throw cannotStart("dbus-daemon", "it printed no address");
    }
    address_ = line;
}

SessionBus::~SessionBus() {
    // Services first, so none sees its bus vanish while it still serves.
    services_.clear();
    // Activated services are the bus's children, not entries of services_, so they are ended
    // separately.
    endStartedOnDemand();
    daemon_.reset();
}

// A service that is not running makes the call fail, and that throw is swallowed. From a reply
// such as "(uint32 1234,)", stol reads the digits after "uint32 " and stops at the comma, giving
// 1234.
void SessionBus::endStartedOnDemand() noexcept {
    for (const ActivatableService& service : onDemand_) {
        try {
            const std::string reply =
                call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                     {service.name});
            // "(uint32 1234,)"
            const std::string type = "uint32 ";
            const pid_t pid = static_cast<pid_t>(std::stol(reply.substr(reply.find(type) + type.size())));
            // kill with 0 would signal this process's own group, and 1 is init.
            if (pid <= 1) {
                continue;
            }
            ::kill(pid, SIGTERM);
            // Not our child: the process that reaps it lets it go; wait until it has ended.
            const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
            // Checks every 10 ms until the process is gone or a zombie; reaching the deadline ends
            // the wait without an error.
            while (processState(pid) != '?' && processState(pid) != 'Z' &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } catch (const std::exception&) {
            // Never started, or gone already.
        }
    }
}

// Every XDG directory lies inside the temporary HOME, so a program run with this environment reads
// and writes none of the real user's files.
std::vector<std::string> SessionBus::environment() const {
    const std::string home = directory_.path().string();
    return {"HOME=" + home,
            "XDG_RUNTIME_DIR=" + (directory_.path() / "runtime").string(),
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_CACHE_HOME=" + home + "/.cache",
            "PATH=/usr/bin:/bin",
            "DBUS_SESSION_BUS_ADDRESS=" + address_};
}

// Arguments use gdbus's GVariant text syntax, such as "['/path']". Returns gdbus's printed reply;
// a nonzero exit throws with gdbus's error output.
std::string SessionBus::call(const std::string& destination, const std::string& objectPath,
                             const std::string& method, const std::vector<std::string>& arguments) const {
    platform::ChildProcessOptions options;
    options.executable = tool("gdbus");
    options.arguments = {"call", "--session", "--dest", destination, "--object-path", objectPath,
                         "--method", method};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment();
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::pipe();
    const platform::ChildRunResult result =
        platform::runToCompletion(std::move(options), {platform::SteadyClock::now() + kStartDeadline});
    if (!result.exitedWith(0)) {
        throw std::runtime_error("gdbus call " + method + " failed: " + result.error);
    }
    return result.output;
}

void SessionBus::waitForName(const std::string& name, const std::string& what) {
    platform::ChildProcessOptions options;
    options.executable = tool("gdbus");
    // gdbus gives up after 15 seconds on its own; kStartDeadline bounds the run as well.
    options.arguments = {"wait", "--session", "--timeout", "15", name};
    options.environment = environment();
    options.error = platform::StandardStream::pipe();
    const platform::ChildRunResult result =
        platform::runToCompletion(std::move(options), {platform::SteadyClock::now() + kStartDeadline});
    if (!result.exitedWith(0)) {
        throw cannotStart(what, "it never took the name " + name + " " + result.error);
    }
}

void SessionBus::startKeyring() {
    platform::ChildProcessOptions options;
    options.executable = tool("gnome-keyring-daemon");
    options.arguments = {"--foreground", "--unlock", "--components=secrets"};
    options.environment = environment();
    options.input = platform::StandardStream::pipe();
    try {
        services_.emplace_back(std::move(options));
    } catch (const std::exception& error) {
        throw cannotStart("gnome-keyring-daemon", error.what());
    }
    // A throw-away password for a keyring that lives only in this HOME.
    platform::PipeWriter password = services_.back().takeInput();
    if (password.writeAll(kKeyringPassword, platform::SteadyClock::now() + kStartDeadline) != 0) {
        throw cannotStart("gnome-keyring-daemon", "it did not take its password");
    }
    password.close();
    waitForName("org.freedesktop.secrets", "gnome-keyring-daemon");
}

void SessionBus::lockKeyring() {
    (void)call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
               {std::string("['") + kLoginCollection + "']"});
}

void SessionBus::unlockKeyring() {
    // The keyring's own password call wants a secret in an open session, which lives only
    // as long as its connection, so one small client does both.
    const std::string script = std::string(R"(
import dbus, sys
service = dbus.SessionBus().get_object('org.freedesktop.secrets', '/org/freedesktop/secrets')
_, session = service.OpenSession('plain', dbus.String('', variant_level=1),
                                 dbus_interface='org.freedesktop.Secret.Service')
dbus.Interface(service, 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface').UnlockWithMasterPassword(
    dbus.ObjectPath(sys.argv[1]),
    dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(sys.argv[2].encode()), 'text/plain'),
                signature='oayays'))
)");
    platform::ChildProcessOptions options;
    options.executable = "/usr/bin/python3";
    options.arguments = {"-c", script, kLoginCollection, kKeyringPassword};
    options.environment = environment();
    options.error = platform::StandardStream::pipe();
    const platform::ChildRunResult result =
        platform::runToCompletion(std::move(options), {platform::SteadyClock::now() + kStartDeadline});
    if (!result.exitedWith(0)) {
        throw std::runtime_error("cannot unlock the keyring: " + result.error);
    }
}

std::string SessionBus::keyringItems(const std::string& service, const std::string& account) const {
    // The reply is gdbus's text for SearchItems, which returns the matching unlocked and locked
    // item paths.
    return call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                {"{'service': '" + service + "', 'account': '" + account + "'}"});
}

// Unlike notificationServerOnDemand, this one is started at once and kept in services_.
void SessionBus::startNotificationServer() {
    platform::ChildProcessOptions options;
    // Debian's interpreter, which has the python3-dbusmock package.
    options.executable = "/usr/bin/python3";
    options.arguments = {"-m", "dbusmock", "--session", "--template", "notification_daemon"};
    options.environment = environment();
    try {
        services_.emplace_back(std::move(options));
    } catch (const std::exception& error) {
        throw cannotStart("the notification server", error.what());
    }
    waitForName("org.freedesktop.Notifications", "the notification server (python3-dbusmock)");
}

void SessionBus::startMockService(const std::string& name, const std::string& objectPath,
                                  const std::string& interface) {
    platform::ChildProcessOptions options;
    options.executable = "/usr/bin/python3";
    // dbusmock owns `name` and serves one object at `objectPath` with `interface`.
    options.arguments = {"-m", "dbusmock", "--session", name, objectPath, interface};
    options.environment = environment();
    try {
        services_.emplace_back(std::move(options));
    } catch (const std::exception& error) {
        throw cannotStart(name, error.what());
    }
    waitForName(name, name + " (python3-dbusmock)");
}

void SessionBus::startSilentPeer(const std::string& name) {
    // Without a main loop dbus-python reads nothing after taking the name, so nothing is
    // answered, not even an introspection or a ping.
    platform::ChildProcessOptions options;
    options.executable = "/usr/bin/python3";
    // NAME_FLAG_DO_NOT_QUEUE makes the request fail rather than wait behind an existing owner.
    options.arguments = {"-c", "import dbus, sys, time\n"
                               "dbus.SessionBus().request_name(sys.argv[1], dbus.bus.NAME_FLAG_DO_NOT_QUEUE)\n"
                               "while True:\n    time.sleep(3600)\n",
                         name};
    options.environment = environment();
    try {
        services_.emplace_back(std::move(options));
    } catch (const std::exception& error) {
        throw cannotStart(name, error.what());
    }
    waitForName(name, name + " (a silent peer)");
}

}  // namespace morvanta::testing
