#include "app/DesktopServices.h"

#include <gio/gio.h>
#include <sys/wait.h>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/foundation/SecureFileSystem.h"
#include "core/usage/GLibPointers.h"
#include "platform/ChildProcess.h"

extern char** environ;  // NOLINT: the process environment handed on to the child

namespace morvanta {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

using glib::ErrorPointer;
using glib::TextPointer;
using glib::VariantPointer;

// A question to the message bus itself, answered by `deadline`; null when it failed.
VariantPointer askBus(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline, const char* method,
                      GVariant* parameters, const char* replyType) {
    GError* rawError = nullptr;
    VariantPointer reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, callTimeoutUntil(deadline), nullptr, &rawError));
    const ErrorPointer error(rawError);
    return reply;
}

}  // namespace

namespace {

// A program of a session of its own, on our standard streams (no input), reaped by a
// waiter whenever it ends.
platform::ChildProcessOptions detachedOptions(const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments,
                                              const DetachedSpawner::Environment& environment) {
    platform::ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    if (environment) {
        options.environment = *environment;
    } else {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            options.environment.emplace_back(*entry);
        }
    }
    options.input = platform::StandardStream::inherited();
    options.output = platform::StandardStream::inherited();
    options.error = platform::StandardStream::inherited();
    options.newSession = true;
    options.onOwnerExit = platform::OnOwnerExit::reapWhenEnded;
    return options;
}

}  // namespace

void SystemDetachedSpawner::spawn(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments, const Environment& environment) {
    // Letting the child go hands it to its waiter.
    platform::ChildProcess child(detachedOptions(executable, arguments, environment));
}

bool openWithDesktop(DetachedSpawner& spawner, const std::string& target) {
    try {
        spawner.spawn(kDesktopOpenProgram, {target}, std::nullopt);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void XdgFileRevealer::reveal(const std::filesystem::path& item) {
    const auto metadata = SecureFileSystem::metadata(item);
    if (!metadata) {
        throw std::runtime_error("The item does not exist: " + item.string());
    }
    const std::filesystem::path folder =
        metadata->kind() == FileKind::directory ? item : item.parent_path();
    const std::string failure = "No file manager could show " + folder.string() + ".";
    try {
        platform::ChildProcess opener(detachedOptions(program_, {folder.string()}, std::nullopt));
        // An opener that finds no handler says so within moments; one still running then
        // has handed the folder on (or shows it itself) and is left to its waiter.
        const std::optional<int> status = opener.waitUntil(platform::SteadyClock::now() + verdictWait_);
        if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
            throw std::runtime_error(failure);
        }
    } catch (const std::system_error&) {
        throw std::runtime_error(failure);
    }
}

SessionBusFileRevealer::SessionBusFileRevealer(std::string busAddress, std::shared_ptr<FileRevealer> fallback,
                                               std::chrono::milliseconds busWait)
    : fallback_(std::move(fallback)), busWait_(busWait), connection_(std::move(busAddress)) {}

bool SessionBusFileRevealer::fileManagerReachable(GDBusConnection* bus,
                                                  std::chrono::steady_clock::time_point deadline) {
    if (const VariantPointer owned =
            askBus(bus, deadline, "NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)")) {
        gboolean hasOwner = FALSE;
        g_variant_get(owned.get(), "(b)", &hasOwner);
        if (hasOwner != FALSE) {
            return true;
        }
    } else if (std::chrono::steady_clock::now() >= deadline) {
        return false;  // a bus that let the first question time out is not asked again
    }
    const VariantPointer activatable = askBus(bus, deadline, "ListActivatableNames", nullptr, "(as)");
    if (!activatable) {
        return false;
    }
    const VariantPointer names(g_variant_get_child_value(activatable.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(names.get()); ++i) {
        const VariantPointer name(g_variant_get_child_value(names.get(), i));
        if (std::string_view(g_variant_get_string(name.get(), nullptr)) == kFileManagerName) {
            return true;
        }
    }
    return false;
}

void SessionBusFileRevealer::reveal(const std::filesystem::path& item) {
    GError* rawError = nullptr;
    const TextPointer uri(g_filename_to_uri(item.c_str(), nullptr, &rawError));
    const ErrorPointer uriError(rawError);
    if (!uri) {
        throw std::invalid_argument("The item cannot be shown in the file manager: " + item.string());
    }
    // Nothing is held across the bus's waits: a reveal stuck on a silent bus holds up no
    // other, and each gets the bus for its own `busWait_` at most.
    const auto deadline = std::chrono::steady_clock::now() + busWait_;
    if (const SessionBusConnection::Handle bus = connection_.get(deadline);
        bus && fileManagerReachable(bus.get(), deadline)) {
        const gchar* uris[] = {uri.get(), nullptr};
        // No callback: the message goes out marked as expecting no reply, and nothing
        // waits for the file manager.
        g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerInterface, "ShowItems",
                               g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
        return;
    }
    if (!fallback_) {
        throw std::runtime_error("No file manager on the session bus can show " + item.string());
    }
    fallback_->reveal(item);
}

}  // namespace morvanta
