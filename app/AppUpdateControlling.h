#pragma once

#include <memory>

namespace morvanta {

class PreferencesStore;

// The update controller as the model holds it: the shell starts its monitor, the update
// command and views use it; the model itself calls none of its members.
class AppUpdateControlling {
public:
    AppUpdateControlling() = default;
    AppUpdateControlling(const AppUpdateControlling&) = delete;
    AppUpdateControlling& operator=(const AppUpdateControlling&) = delete;
    virtual ~AppUpdateControlling() = default;
};

// Builds the model's one update controller over the program's preferences store. The
// controller itself lives above the model; the model only asks for one while it is built.
class AppUpdateControllerFactory {
public:
    AppUpdateControllerFactory() = default;
    AppUpdateControllerFactory(const AppUpdateControllerFactory&) = delete;
    AppUpdateControllerFactory& operator=(const AppUpdateControllerFactory&) = delete;
    virtual ~AppUpdateControllerFactory() = default;

    // Reads the bundle's information and the stored update records; starts no check and
    // cannot fail. `preferences` may be null (no store: nothing is remembered).
    [[nodiscard]] virtual std::shared_ptr<AppUpdateControlling> makeController(
        std::shared_ptr<PreferencesStore> preferences) const = 0;
};

}  // namespace morvanta
