#include "core/usage/SoundPlayer.h"

#include <gst/gst.h>

#include <atomic>
#include <system_error>

#include "platform/CountedThread.h"

namespace morvanta {
namespace {

using Steady = std::chrono::steady_clock;

// The message stop() posts on a play's bus to end it.
constexpr const char* kStopMessage = "morvanta-sound-stop";

void releaseError(GError* error) {
    if (error != nullptr) {
        g_error_free(error);
    }
}

// GStreamer is set up once per process; later calls only say whether that worked.
bool gstreamerReady() {
    static const bool ready = [] {
        GError* error = nullptr;
        const bool initialised = gst_init_check(nullptr, nullptr, &error) != FALSE;
        releaseError(error);
        return initialised;
    }();
    return ready;
}

// A playbin for `file`, audio only, with the given output; null when one cannot be made.
GstElement* makePipeline(const std::filesystem::path& file, const std::string& audioSink) {
    if (file.empty() || !gstreamerReady()) {
        return nullptr;
    }
    GError* error = nullptr;
    gchar* uri = gst_filename_to_uri(file.c_str(), &error);
    releaseError(error);
    if (uri == nullptr) {
        return nullptr;
    }
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    if (pipeline == nullptr) {
        g_free(uri);
        return nullptr;
    }
    gst_object_ref_sink(pipeline);
    gst_util_set_object_arg(G_OBJECT(pipeline), "flags", "audio");
    g_object_set(pipeline, "uri", uri, nullptr);
    g_free(uri);
    if (!audioSink.empty()) {
        GstElement* sink = gst_parse_bin_from_description(audioSink.c_str(), TRUE, &error);
        releaseError(error);
        if (sink == nullptr) {
            gst_object_unref(pipeline);
            return nullptr;
        }
        // The pipeline takes the sink's floating reference.
        g_object_set(pipeline, "audio-sink", sink, nullptr);
    }
    return pipeline;
}

}  // namespace

// One play: its pipeline, and the thread that waits for its end and tears it down.
struct SoundPlayer::Play {
    GstElement* pipeline = nullptr;
    // A reference of our own, so stop() can post to the bus after the pipeline is gone.
    GstBus* bus = nullptr;
    std::atomic<bool> finished = false;
    platform::CountedThread watcher;

    explicit Play(GstElement* playing) : pipeline(playing), bus(gst_element_get_bus(playing)) {}
    ~Play() {
        if (watcher.joinable()) {
            watcher.join();
        }
        gst_object_unref(bus);
    }
    Play(const Play&) = delete;
    Play& operator=(const Play&) = delete;

    // Runs on the watcher thread: waits for the end, an error, stop() or the time limit.
    Event awaitEnd(std::chrono::milliseconds timeLimit) const {
        const Steady::time_point deadline = Steady::now() + timeLimit;
        for (;;) {
            const auto remaining = deadline - Steady::now();
            if (remaining <= Steady::duration::zero()) {
                return Event::failed;
            }
            GstMessage* message = gst_bus_timed_pop_filtered(
                bus, static_cast<GstClockTime>(std::chrono::nanoseconds(remaining).count()),
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                            GST_MESSAGE_APPLICATION));
            if (message == nullptr) {
                return Event::failed;
            }
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            const bool ours =
                type != GST_MESSAGE_APPLICATION ||
                gst_structure_has_name(gst_message_get_structure(message), kStopMessage) != FALSE;
            gst_message_unref(message);
            if (ours) {
                return type == GST_MESSAGE_EOS    ? Event::reachedEnd
                       : type == GST_MESSAGE_ERROR ? Event::failed
                                                   : Event::stopped;
            }
        }
    }
};

SoundPlayer::SoundPlayer(std::filesystem::path file) : SoundPlayer(std::move(file), Options()) {}

SoundPlayer::SoundPlayer(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {}

SoundPlayer::~SoundPlayer() { stop(); }

void SoundPlayer::report(Event event) const {
    if (options_.observe) {
        options_.observe(event);
    }
}

void SoundPlayer::play() {
    if (play_ && !play_->finished) {
        return;
    }
    play_.reset();
    report(Event::started);
    GstElement* pipeline = makePipeline(file_, options_.audioSink);
    if (pipeline == nullptr) {
        report(Event::failed);
        return;
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        report(Event::failed);
        return;
    }
    play_ = std::make_unique<Play>(pipeline);
    try {
        play_->watcher = platform::CountedThread([this, play = play_.get()] {
            const Event ending = play->awaitEnd(options_.timeLimit);
            // Torn down here, never on one of the pipeline's own streaming threads, where
            // setting it to NULL would deadlock.
            gst_element_set_state(play->pipeline, GST_STATE_NULL);
            gst_object_unref(play->pipeline);
            play->pipeline = nullptr;
            play->finished = true;
            report(ending);
        });
    } catch (const std::system_error&) {
        // No thread to wait for its end: silence it now rather than leave it unattended.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        play_.reset();
        report(Event::failed);
    }
}

void SoundPlayer::stop() {
    if (!play_) {
        return;
    }
    if (!play_->finished) {
        gst_bus_post(play_->bus,
                     gst_message_new_application(nullptr, gst_structure_new_empty(kStopMessage)));
    }
    play_.reset();
}

}  // namespace morvanta
