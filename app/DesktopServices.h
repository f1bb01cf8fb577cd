#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/usage/SessionBusConnection.h"

// The desktop seams of the model. The interface layer supplies the ones that need the
// toolkit (pasteboard, application activity); tests supply recording doubles.

namespace morvanta {

// The general pasteboard (the clipboard). Main thread.
class Pasteboard {
public:
    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;
    virtual ~Pasteboard() = default;

    // Empties the pasteboard.
    virtual void clearContents() = 0;
    // Puts one text on it as plain text; whether the pasteboard took it.
    virtual bool setString(const std::string& text) = 0;
};

// Shows a file or directory in the desktop's file manager. It waits for the desktop's
// answer, for a bounded time but seconds at worst, so it is never called on the main
// thread.
class FileRevealer {
public:
    FileRevealer() = default;
    FileRevealer(const FileRevealer&) = delete;
    FileRevealer& operator=(const FileRevealer&) = delete;
    virtual ~FileRevealer() = default;

    // Throws std::exception with a readable message when nothing could be shown.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

// Whether Morvanta is the application the user is working in. Main thread.
class ApplicationActivity {
public:
    ApplicationActivity() = default;
    ApplicationActivity(const ApplicationActivity&) = delete;
    ApplicationActivity& operator=(const ApplicationActivity&) = delete;
    virtual ~ApplicationActivity() = default;

    [[nodiscard]] virtual bool isActive() const = 0;
};

// The desktop's default handler for a file, a folder or a web address.
inline constexpr char kDesktopOpenProgram[] = "/usr/bin/xdg-open";

// Starts a program and does not wait for it (a browser for a routed link). Thread-safe.
class DetachedSpawner {
public:
    // "NAME=value" entries, exactly these; or none, for this process's own environment.
    using Environment = std::optional<std::vector<std::string>>;

    DetachedSpawner() = default;
    DetachedSpawner(const DetachedSpawner&) = delete;
    DetachedSpawner& operator=(const DetachedSpawner&) = delete;
    virtual ~DetachedSpawner() = default;

    // Throws std::system_error when the program cannot be started.
    virtual void spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                       const Environment& environment) = 0;
};

// Runs the program as the leader of a session of its own, with the environment given (this
// process's without one), our standard streams and no other descriptor of ours; it is
// never signalled, and a waiter reaps it when it ends. A browser started here outlives us
// as the user's own.
class SystemDetachedSpawner final : public DetachedSpawner {
public:
    void spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
               const Environment& environment) override;
};

// Hands a web address (or a file) to the desktop's default handler, started by `spawner`
// and left to itself; whether it could be started. What the handler makes of it is not ours
// to know, as with any desktop open request.
bool openWithDesktop(DetachedSpawner& spawner, const std::string& target);

// Opens the item's folder with the desktop's default handler (xdg-open), which is what
// Linux desktops share; the item cannot be selected in it there. The opener is given
// `verdictWait` to fail: one that cannot be started or ends unsuccessfully by then (no
// handler for folders) makes reveal throw "No file manager could show <folder>."; one
// still running is taken to show it and left to its waiter. On a desktop xdg-open does not
// recognise it runs the file manager in the foreground, for as long as its window is open,
// so the wait blocks the caller for all of `verdictWait`.
class XdgFileRevealer final : public FileRevealer {
public:
    explicit XdgFileRevealer(std::filesystem::path program = kDesktopOpenProgram,
                             std::chrono::milliseconds verdictWait = std::chrono::seconds(10))
        : program_(std::move(program)), verdictWait_(verdictWait) {}
    void reveal(const std::filesystem::path& item) override;

private:
    std::filesystem::path program_;
    std::chrono::milliseconds verdictWait_;
};

// Asks the desktop's file manager to show the item selected in its folder, through
// org.freedesktop.FileManager1.ShowItems on the session bus (one file:// URI, no startup
// id). The call is sent without waiting for its reply, since activating a file manager
// can take many seconds; a file manager that neither runs nor can be activated, or a bus
// that cannot be reached, hands the item to `fallback` (or throws without one). Reaching
// the bus and asking it whether a file manager is there (two questions) get `busWait` in
// all; a bus that has not answered by then, one that accepts and never answers included,
// counts as unreachable. Thread-safe, and no lock is held across the bus's waits: reveals
// run side by side, each within its own `busWait`.
class SessionBusFileRevealer final : public FileRevealer {
public:
    static constexpr std::chrono::milliseconds defaultBusWait{5000};

    // `busAddress` names the bus; empty means the user's session bus.
    explicit SessionBusFileRevealer(std::string busAddress = {}, std::shared_ptr<FileRevealer> fallback = {},
                                    std::chrono::milliseconds busWait = defaultBusWait);
    void reveal(const std::filesystem::path& item) override;

private:
    // Whether a file manager owns its name on the bus or can be started for it.
    [[nodiscard]] static bool fileManagerReachable(_GDBusConnection* bus,
                                                   std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<FileRevealer> fallback_;
    std::chrono::milliseconds busWait_;
    SessionBusConnection connection_;
};

}  // namespace morvanta
