#include "testing/usage/SoundPlayback.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <system_error>

namespace morvanta::testing {

std::function<void(SoundEventLog::Event)> SoundEventLog::observer() {
    return [this](Event event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
        if (event != Event::started) {
            ++endings_;
        }
        changed_.notify_all();
    };
}

std::vector<SoundEventLog::Event> SoundEventLog::events() const {
    const std::lock_guard lock(mutex_);
    return events_;
}

std::vector<SoundEventLog::Event> SoundEventLog::waitForEndings(std::size_t endings,
                                                                std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return endings_ >= endings; });
    return events_;
}

std::vector<SoundEventLog::Event> SoundEventLog::waitForEvents(std::size_t count, std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return events_.size() >= count; });
    return events_;
}

std::string toString(SoundPlayer::Event event) {
    switch (event) {
    case SoundPlayer::Event::started:
        return "started";
    case SoundPlayer::Event::reachedEnd:
        return "reachedEnd";
    case SoundPlayer::Event::stopped:
        return "stopped";
    case SoundPlayer::Event::failed:
        return "failed";
    }
    return "?";
}

namespace {

void putLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

}  // namespace

void writeSilence(const std::filesystem::path& path, int seconds) {
    // 8 kHz, 8-bit unsigned mono: one byte a sample, 0x80 being silence.
    constexpr std::uint32_t rate = 8000;
    const std::uint32_t dataBytes = rate * static_cast<std::uint32_t>(seconds);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "RIFF";
    putLittleEndian(out, 36 + dataBytes, 4);
    out << "WAVEfmt ";
    putLittleEndian(out, 16, 4);    // format chunk size
    putLittleEndian(out, 1, 2);     // PCM
    putLittleEndian(out, 1, 2);     // channels
    putLittleEndian(out, rate, 4);  // sample rate
    putLittleEndian(out, rate, 4);  // bytes a second
    putLittleEndian(out, 1, 2);     // block alignment
    putLittleEndian(out, 8, 2);     // bits a sample
    out << "data";
    putLittleEndian(out, dataBytes, 4);
    const std::string second(rate, '\x80');
    for (int i = 0; i < seconds; ++i) {
        out << second;
    }
}

bool holdsOpen(const std::filesystem::path& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == path) {
            return true;
        }
    }
    return false;
}

}  // namespace morvanta::testing

void morvanta::PrintTo(SoundPlayer::Event event, std::ostream* out) {
    *out << testing::toString(event);
}
