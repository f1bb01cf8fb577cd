#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/usage/SoundPlayer.h"
#include "testing/ProcessInspection.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TempDirectory.h"

namespace morvanta::testing {

// What a SoundPlayer reported, in order; tests wait on it for a play's ending instead of
// sleeping. The player calls it from its own thread.
class SoundEventLog {
public:
    using Event = SoundPlayer::Event;

    // The observer to give the player; it must not outlive this log.
    std::function<void(Event)> observer();
    [[nodiscard]] std::vector<Event> events() const;
    // The events once `endings` plays have ended, or as they stand when `bound` passes
    // (the bound is generous: it only keeps a broken player from hanging the test).
    std::vector<Event> waitForEndings(std::size_t endings,
                                      std::chrono::seconds bound = kEventWaitLimit) const;
    // The events once there are `count` of them (or when `bound` passes), for a player
    // driven from another thread.
    std::vector<Event> waitForEvents(std::size_t count, std::chrono::seconds bound = kEventWaitLimit) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::size_t endings_ = 0;
};

std::string toString(SoundPlayer::Event event);

// A temporary HOME for a test that plays sounds, with GStreamer's plugin registry in it
// rather than in the user's cache.
class SoundTestHome {
public:
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return directory_.path(); }

private:
    TempDirectory directory_;
    ScopedEnvironmentVariable home_{"HOME", directory_.path().string()};
    ScopedEnvironmentVariable registry_{"GST_REGISTRY", (directory_.path() / "registry.bin").string()};
};

// A test output that decodes and paces the sound like a real one, without a sound device.
inline constexpr char kTestAudioSink[] = "fakesink sync=true";
// The same, as fast as decoding goes, where the pace does not matter.
inline constexpr char kFastTestAudioSink[] = "fakesink sync=false";

// Writes a WAV file of `seconds` of silence: a sound that is certainly still playing while
// a test does something to it.
void writeSilence(const std::filesystem::path& path, int seconds);

// Whether this process has `path` open.
bool holdsOpen(const std::filesystem::path& path);

}  // namespace morvanta::testing

namespace morvanta {
// Events by name in test failure messages.
void PrintTo(SoundPlayer::Event event, std::ostream* out);
}  // namespace morvanta
