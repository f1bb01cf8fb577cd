#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace morvanta {

// Plays one sound file through a GStreamer playbin, one play at a time: play() while a play
// is under way does nothing, stop() ends it, and each play's pipeline is torn down as soon as
// it ends, by itself or stopped. A file that is missing or cannot be decoded plays nothing,
// and the next play() tries again. play() and stop() are called one at a time, never
// together; both may take long (GStreamer's set-up), so not on a thread that must not wait.
class SoundPlayer {
public:
    enum class Event { started, reachedEnd, stopped, failed };

    struct Options {
        // A GStreamer bin description for the audio output, e.g. "fakesink sync=true";
        // empty means the desktop's default output.
        std::string audioSink;
        // A play still under way after this long counts as failed and is torn down, so an
        // output that never finishes cannot silence every later play.
        std::chrono::milliseconds timeLimit = std::chrono::seconds(30);
        // Told of each play: started, then exactly one of the endings. Endings come from the
        // player's own thread, after the play's pipeline is gone; the call must not use the
        // player.
        std::function<void(Event)> observe;
    };

    // Plays on the desktop's default output, telling no one.
    explicit SoundPlayer(std::filesystem::path file);
    SoundPlayer(std::filesystem::path file, Options options);
    // Stops a play under way and waits until it is torn down.
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    void play();
    void stop();

private:
    struct Play;

    void report(Event event) const;

    std::filesystem::path file_;
    Options options_;
    std::unique_ptr<Play> play_;
};

}  // namespace morvanta
