#pragma once

#include <cstdint>
#include <string>

namespace morvanta {

// One place where the profile catalog asks its fault-injection hook whether a step should
// behave as failed. Tests walk every point to prove that a failure at any step leaves the
// catalog as it was (or, after the final directory sync, reports the uncertain outcome).
struct ProfileCatalogFaultPoint {
    enum class Kind : std::uint8_t {
        createHierarchy,  // before each creation step of a new profile's tree (stage name)
        sync,             // before every named fsync (sync point name)
        writeTemporary,   // before the temporary catalog is written
        renameCatalog,    // before the temporary catalog is renamed over profiles.json
    };

    Kind kind = Kind::writeTemporary;
    // The stage or sync point name; empty for the two cases without a payload.
    std::string name;

    static ProfileCatalogFaultPoint createHierarchy(std::string stage) {
        return {Kind::createHierarchy, std::move(stage)};
    }
    static ProfileCatalogFaultPoint sync(std::string point) {
        return {Kind::sync, std::move(point)};
    }
    static ProfileCatalogFaultPoint writeTemporary() { return {Kind::writeTemporary, {}}; }
    static ProfileCatalogFaultPoint renameCatalog() { return {Kind::renameCatalog, {}}; }

    bool operator==(const ProfileCatalogFaultPoint&) const = default;
};

}  // namespace morvanta
