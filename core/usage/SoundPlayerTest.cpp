#include "core/usage/SoundPlayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/ProcessInspection.h"
#include "testing/usage/SoundPlayback.h"

namespace morvanta {
namespace {

namespace fs = std::filesystem;
using Event = SoundPlayer::Event;
using Events = std::vector<Event>;

// The chime as the build placed it among the bundle resources.
const fs::path kChime = MORVANTA_USAGE_RESET_CHIME;

class SoundPlayerTest : public ::testing::Test {
protected:
    SoundPlayer::Options options() {
        return {.audioSink = testing::kTestAudioSink, .observe = log_.observer()};
    }

    testing::SoundTestHome directory_;
    testing::SoundEventLog log_;
};

TEST_F(SoundPlayerTest, TheChimeIsDecodedToItsEndAndReleasedEachTime) {
    SoundPlayer player(kChime, options());
    player.play();
    EXPECT_EQ(log_.waitForEndings(1), (Events{Event::started, Event::reachedEnd}));
    EXPECT_FALSE(testing::holdsOpen(kChime));

    // The ended play's pipeline is gone, so the next play builds one afresh.
    player.play();
    EXPECT_EQ(log_.waitForEndings(2),
              (Events{Event::started, Event::reachedEnd, Event::started, Event::reachedEnd}));
    EXPECT_FALSE(testing::holdsOpen(kChime));
}

TEST_F(SoundPlayerTest, APlayUnderWayIsNeitherRestartedNorOverlappedAndStopEndsIt) {
    const fs::path sound = directory_.path() / "long.wav";
    testing::writeSilence(sound, 60);
    std::optional<SoundPlayer> player(std::in_place, sound, options());
    player->play();
    player->play();
    player->play();
    EXPECT_EQ(log_.events(), Events{Event::started});
    EXPECT_TRUE(testing::holdsOpen(sound));

    // stop() returns once the play is torn down; a second stop() has nothing to do.
    player->stop();
    player->stop();
    EXPECT_EQ(log_.events(), (Events{Event::started, Event::stopped}));
    EXPECT_FALSE(testing::holdsOpen(sound));

    // Destroyed while playing: the play stops, and nothing of it stays open.
    const std::set<int> descriptors = testing::openDescriptors();
    player->play();
    EXPECT_TRUE(testing::holdsOpen(sound));
    player.reset();
    EXPECT_EQ(log_.events(),
              (Events{Event::started, Event::stopped, Event::started, Event::stopped}));
    EXPECT_EQ(testing::openDescriptors(), descriptors);
    EXPECT_TRUE(testing::childrenOfThisProcess().empty());
}

// A sound that cannot play is reported as failed, plays nothing and holds nothing open;
// the next play tries the file again.
TEST_F(SoundPlayerTest, AFileThatCannotPlayFailsAndTheNextPlayTriesAgain) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}},
        {"not audio", [](const fs::path& path) { std::ofstream(path) << "not a sound\n"; }},
        {"empty", [](const fs::path& path) { std::ofstream{path}; }},
        {"truncated", [](const fs::path& path) {
             std::ifstream in(kChime, std::ios::binary);
             std::string head(64, '\0');
             in.read(head.data(), static_cast<std::streamsize>(head.size()));
             std::ofstream(path, std::ios::binary) << head;
         }},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SoundEventLog log;
        const fs::path sound = directory_.path() / "sound.mp3";
        c.make(sound);
        SoundPlayer player(sound,
                           {.audioSink = testing::kFastTestAudioSink, .observe = log.observer()});
        player.play();
        EXPECT_EQ(log.waitForEndings(1), (Events{Event::started, Event::failed}));
        EXPECT_FALSE(testing::holdsOpen(sound));

        fs::remove_all(sound);
        fs::copy_file(kChime, sound);
        player.play();
        EXPECT_EQ(log.waitForEndings(2),
                  (Events{Event::started, Event::failed, Event::started, Event::reachedEnd}));
        fs::remove_all(sound);
    }
}

// An output that never finishes cannot keep every later play from sounding.
TEST_F(SoundPlayerTest, APlayPastItsTimeLimitFails) {
    const fs::path sound = directory_.path() / "long.wav";
    testing::writeSilence(sound, 60);
    SoundPlayer::Options limited = options();
    limited.timeLimit = std::chrono::milliseconds(200);
    SoundPlayer player(sound, limited);
    player.play();
    EXPECT_EQ(log_.waitForEndings(1), (Events{Event::started, Event::failed}));
    EXPECT_FALSE(testing::holdsOpen(sound));
}

}  // namespace
}  // namespace morvanta
