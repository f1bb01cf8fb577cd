#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/VLESSConnectionTesting.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/profiles/ProfileProxyConfiguration.h"

namespace morvanta::testing {

// Answers the scripted address, or throws the scripted failure; records each proxy asked.
class RecordingRouteProbe final : public ProfileNetworkRouteTesting {
public:
    std::string probe(const ProfileProxyConfiguration& proxy) const override {
        const std::lock_guard lock(mutex_);
        // The proxy is recorded before a scripted failure is thrown, so a failing check still
        // appears in probed().
        probed_.push_back(proxy);
        if (failure) {
            throw *failure;
        }
        return address;
    }
    [[nodiscard]] std::vector<ProfileProxyConfiguration> probed() const {
        const std::lock_guard lock(mutex_);
        return probed_;
    }

    std::string address = "198.51.100.20";
    std::optional<MorvantaCoreError> failure;

private:
    mutable std::mutex mutex_;
    mutable std::vector<ProfileProxyConfiguration> probed_;
};

}  // namespace morvanta::testing
