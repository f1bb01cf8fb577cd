#include "app/DesktopServices.h"

#include <stdexcept>
#include <utility>

#include "core/foundation/SecureFileSystem.h"
#include "platform/ChildProcess.h"

extern char** environ;  // NOLINT: the process environment handed on to the child

namespace morvanta {

void SystemDetachedSpawner::spawn(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments) {
    platform::ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        options.environment.emplace_back(*entry);
    }
    options.input = platform::StandardStream::inherited();
    options.output = platform::StandardStream::inherited();
    options.error = platform::StandardStream::inherited();
    options.newSession = true;
    options.onOwnerExit = platform::OnOwnerExit::reapWhenEnded;
    // Letting the child go hands it to its waiter.
    platform::ChildProcess child(std::move(options));
}

void XdgFileRevealer::reveal(const std::filesystem::path& item) {
    const auto metadata = SecureFileSystem::metadata(item);
    if (!metadata) {
        throw std::runtime_error("The item does not exist: " + item.string());
    }
    const std::filesystem::path folder =
        metadata->kind() == FileKind::directory ? item : item.parent_path();
    spawner_.spawn("/usr/bin/xdg-open", {folder.string()});
}

}  // namespace morvanta
