#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/ProfilePaths.h"
#include "core/profiles/ProfileProxyConfiguration.h"
#include "core/usage/CodexUsage.h"
#include "core/usage/CodexUsageEventStream.h"

namespace morvanta {

// What one usage stream reads from: the backend executable of the profile's verified
// Codex installation, the profile's tree and the proxy its run uses.
struct CodexUsageSource {
    std::filesystem::path backendExecutable;
    ProfilePaths paths;
    std::optional<ProfileProxyConfiguration> proxy;
    // Throws when the installation no longer equals the verified one or is no longer
    // approved for launch; run before the backend starts. Empty: nothing to check.
    std::function<void()> checkInstallation;
};

// A usage source: one stream of events per monitored profile.
class CodexUsageStreaming {
public:
    virtual ~CodexUsageStreaming() = default;
    [[nodiscard]] virtual std::unique_ptr<CodexUsageEventStream> events(CodexUsageSource source) const = 0;
};

// Fires the refresh requests: its descriptor is readable whenever a tick is due.
class CodexUsageRefreshTimer {
public:
    virtual ~CodexUsageRefreshTimer() = default;
    [[nodiscard]] virtual int descriptor() const = 0;
    // Takes the due ticks; one request follows however many there were.
    virtual void acknowledge() = 0;
};

struct CodexUsageAppServerClientOptions {
    // Seconds between rate-limit requests; at least 5.
    double refreshInterval = 60;
    // observedAt of every snapshot.
    std::function<CodexUsageTime()> now = [] { return std::chrono::system_clock::now(); };
    // The refresh timer of a session; the default fires every refresh interval on the
    // monotonic clock, the first time one interval after the start.
    std::function<std::unique_ptr<CodexUsageRefreshTimer>(std::chrono::nanoseconds interval)> makeTimer;
    // Between SIGTERM and SIGKILL when a session stops its backend's process group.
    std::chrono::milliseconds terminationGrace{2000};
    // A line the backend does not take within this time is a failed send.
    std::chrono::milliseconds sendTimeout{10000};
};

// Reads a profile's Codex rate limits from `<backend> app-server`, one JSON-RPC message
// per line over the child's standard input and output: it asks at start and on every
// tick while no request is outstanding, folds notifications into the last snapshot, and
// turns every failure into an event. Each stream runs its own session on its own thread,
// with its own child in its own process group.
class CodexUsageAppServerClient final : public CodexUsageStreaming {
public:
    explicit CodexUsageAppServerClient(CodexUsageAppServerClientOptions options = {});

    [[nodiscard]] std::unique_ptr<CodexUsageEventStream> events(CodexUsageSource source) const override;

    // The child's environment, built from nothing: PATH, TMPDIR, LANG, LC_ALL and SHELL
    // from `inherited` when set there, the profile's directories, and the proxy variables
    // when there is a proxy. "NAME=value" entries.
    [[nodiscard]] static std::vector<std::string> environment(
        const CodexUsageSource& source, const std::function<const char*(const char*)>& inherited);

private:
    CodexUsageAppServerClientOptions options_;
};

// The stand-by source: every stream yields unavailable(unsupportedProtocol) and ends.
class UnavailableCodexUsageClient final : public CodexUsageStreaming {
public:
    [[nodiscard]] std::unique_ptr<CodexUsageEventStream> events(CodexUsageSource source) const override;
};

}  // namespace morvanta
