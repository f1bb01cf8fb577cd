#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/AppUpdateControlling.h"
#include "core/foundation/Base64.h"
#include "core/foundation/MainBundle.h"

namespace morvanta::testing {

// An update controller whose state the test sets and whose actions it counts, for views
// and commands. Setting a field notifies as the real controller does. deferUpdate() follows
// the real rule (an offered release hides the banner); the other actions only count.
class FakeUpdateController final : public AppUpdateControlling {
public:
    Subscription subscribe(Observer willChange, Observer didChange = {}) override {
        return fields.observers.subscribe(std::move(willChange), std::move(didChange));
    }
    const std::optional<AppUpdateRelease>& release() const override { return fields.release(); }
    std::optional<std::chrono::system_clock::time_point> lastChecked() const override {
        return fields.lastChecked();
    }
    bool isChecking() const override { return fields.isChecking(); }
    const std::string& status() const override { return fields.status(); }
    bool bannerVisible() const override { return fields.bannerVisible(); }
    const std::string& currentVersion() const override { return version; }
    std::optional<std::uint64_t> currentBuild() const override { return build; }
    const std::optional<AppUpdateConfiguration>& configuration() const override { return feed; }
    bool canCheck() const override { return checksPossible; }

    void check() override { ++checks; }
    void monitor(CancellationToken cancellation) override { monitors.push_back(std::move(cancellation)); }
    void deferUpdate() override {
        ++deferrals;
        if (fields.release()) {
            fields.bannerVisible.set(false);
        }
    }
    void openDownload() override { ++downloadsOpened; }

    // An offer as the banner and the settings group show it.
    void offer(AppUpdateRelease offered, bool showBanner = true) {
        fields.release.set(std::move(offered));
        fields.bannerVisible.set(showBanner);
        fields.status.set(AppUpdateStatus::available);
    }

    // Published; set them to drive a view.
    AppUpdatePublishedFields fields;
    // Fixed in the real controller; free here.
    std::string version = "1.0.0";
    std::optional<std::uint64_t> build = 1;
    std::optional<AppUpdateConfiguration> feed;
    bool checksPossible = true;

    int checks = 0;
    std::vector<CancellationToken> monitors;
    int deferrals = 0;
    int downloadsOpened = 0;
};

// A release that passes every rule of authentication; tests change what they need.
inline AppUpdateRelease sampleUpdateRelease() {
    AppUpdateRelease release;
    release.schemaVersion = 1;
    release.bundleIdentifier = std::string(kMainBundleIdentifier);
    release.channel = "stable";
    release.version = "1.4.0";
    release.build = 42;
    release.minimumSystemVersion = "12.0";
    release.publishedAt = 1'767'225'600;  // 2026-01-01T00:00:00Z
    release.expiresAt = 1'767'225'600 + 7 * 86'400;
    release.notes = "Faster launches.\nFixes a crash when a profile is renamed.";
    release.downloadURL = "https://updates.example.test/morvanta/morvanta_1.4.0_amd64.deb";
    release.size = 48'000'000;
    release.sha256 = std::string(64, 'a');
    return release;
}

// The error of the AppUpdateFailure that `action` threw; none when it returned.
inline std::optional<AppUpdateError> updateFailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppUpdateFailure& failure) {
        return failure.error();
    }
    return std::nullopt;
}

// The manifest's JSON text, keys in their order.
inline std::string updateManifestJson(const AppUpdateRelease& release) {
    nlohmann::ordered_json manifest;
    manifest["schemaVersion"] = release.schemaVersion;
    manifest["bundleIdentifier"] = release.bundleIdentifier;
    manifest["channel"] = release.channel;
    manifest["version"] = release.version;
    manifest["build"] = release.build;
    manifest["minimumSystemVersion"] = release.minimumSystemVersion;
    manifest["publishedAt"] = release.publishedAt;
    manifest["expiresAt"] = release.expiresAt;
    manifest["notes"] = release.notes;
    manifest["downloadURL"] = release.downloadURL;
    manifest["size"] = release.size;
    manifest["sha256"] = release.sha256;
    return manifest.dump();
}

// The envelope the feed serves: the payload's bytes and a signature, both in Base64.
inline std::string updateEnvelope(std::string_view payload, std::string_view signature) {
    nlohmann::ordered_json envelope;
    envelope["payload"] = Base64::encode(payload);
    envelope["signature"] = Base64::encode(signature);
    return envelope.dump();
}

// Makes FakeUpdateControllers and remembers each store it was given and each controller
// it made.
class RecordingUpdateControllerFactory final : public AppUpdateControllerFactory {
public:
    [[nodiscard]] std::shared_ptr<AppUpdateControlling> makeController(
        std::shared_ptr<PreferencesStore> preferences) const override {
        const std::lock_guard lock(mutex_);
        stores_.push_back(std::move(preferences));
        auto controller = std::make_shared<FakeUpdateController>();
        controllers_.push_back(controller);
        return controller;
    }
    [[nodiscard]] std::vector<std::shared_ptr<PreferencesStore>> stores() const {
        const std::lock_guard lock(mutex_);
        return stores_;
    }
    // The most recently made controller; null before the first.
    [[nodiscard]] std::shared_ptr<FakeUpdateController> lastController() const {
        const std::lock_guard lock(mutex_);
        return controllers_.empty() ? nullptr : controllers_.back();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<PreferencesStore>> stores_;
    mutable std::vector<std::shared_ptr<FakeUpdateController>> controllers_;
};

}  // namespace morvanta::testing
