/*
 * Acts as the client side of the browser bridge for tests. It reads the bridge's socket path and
 * key from a JSON environment variable, connects over a Unix stream socket, sends one JSON request
 * line and returns one reply line. Every failure comes back as text rather than an exception, so
 * tests can compare strings.
 */
#include "testing/ProcessInspection.h"
#include "testing/adapters/BrowserBridgeClient.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"

namespace morvanta::testing {
namespace {

// The shim's variable: {"key":...,"socket":...}; a null object when absent or unreadable.
nlohmann::json bridgeVariable(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find("CLAUDE_BROWSER_BRIDGE");
    if (found == environment.end()) {
        return nlohmann::json();
    }
    // Parsing with exceptions off yields a discarded value on malformed text. That value is not an
    // object, so callers treat it like an absent variable.
    return nlohmann::json::parse(found->second, nullptr, false);
}

}  // namespace

std::string claudeBrowserBridgeSocket(const std::map<std::string, std::string>& environment) {
    const nlohmann::json variable = bridgeVariable(environment);
    return variable.is_object() && variable.contains("socket") ? variable["socket"].get<std::string>() : "";
}

std::string askClaudeBrowserBridge(const std::map<std::string, std::string>& environment, const std::string& url) {
    const nlohmann::json variable = bridgeVariable(environment);
    if (!variable.is_object() || !variable.contains("socket") || !variable.contains("key")) {
        return "<no bridge in the environment>";
    }
    const auto address = platform::unixSocketAddress(variable["socket"].get<std::string>());
    // A socket path that gives no address is reported as ENAMETOOLONG.
    if (!address) {
        return "<no reply: " + std::to_string(ENAMETOOLONG) + ">";
    }
    // One deadline covers connect, send and receive together, not each step.
    const auto deadline = std::chrono::steady_clock::now() + kEventWaitLimit;
    const platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (const int error = platform::connectBefore(client.get(), *address, deadline); error != 0) {
        return "<no reply: " + std::to_string(error) + ">";
    }
    const std::string request =
        nlohmann::json{{"v", 1}, {"key", variable["key"]}, {"url", url}}.dump() + "\n";
    if (const int error = platform::sendAllBefore(client.get(), request, deadline); error != 0) {
        return "<no reply: " + std::to_string(error) + ">";
    }
    std::string line;
    // The reply is read up to a line end, capped at 4096 bytes.
    if (const int error = platform::receiveLineBefore(client.get(), 4096, deadline, line); error != 0) {
        return "<no reply: " + std::to_string(error) + ">";
    }
    return line;
}

}  // namespace morvanta::testing
