#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/DesktopServices.h"
#include "testing/app/UpdateControllerDoubles.h"

namespace morvanta::testing {

// Keeps every text put on it, newest last, and counts the clears; refuses every text
// while `refuses` is set. `contents` is what a reader would find now.
class RecordingPasteboard final : public Pasteboard {
public:
    void clearContents() override {
        ++clears;
        contents.reset();
    }
    bool setString(const std::string& text) override {
        if (refuses) {
            return false;
        }
        strings.push_back(text);
        contents = text;
        return true;
    }
    std::vector<std::string> strings;
    std::optional<std::string> contents;
    int clears = 0;
    bool refuses = false;
};

// Records what it was asked to show; throws `failure` instead when that is set.
class RecordingFileRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& item) override {
        const std::lock_guard lock(mutex_);
        if (!failure.empty()) {
            throw std::runtime_error(failure);
        }
        revealed_.push_back(item);
    }
    [[nodiscard]] std::vector<std::filesystem::path> revealedItems() const {
        const std::lock_guard lock(mutex_);
        return revealed_;
    }
    std::string failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> revealed_;
};

// Active or not, as the test sets it.
class SwitchableApplicationActivity final : public ApplicationActivity {
public:
    [[nodiscard]] bool isActive() const override { return active.load(); }
    std::atomic<bool> active{false};
};

// Records the programs it was asked to start and starts none.
class RecordingSpawner final : public DetachedSpawner {
public:
    struct Call {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        Environment environment;
        bool operator==(const Call&) const = default;
    };
    void spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
               const Environment& environment) override {
        const std::lock_guard lock(mutex_);
        calls_.push_back({executable, arguments, environment});
    }
    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace morvanta::testing
