/*
 * Loads, filters and records the activity of the listed profiles. refreshActivity copies the
 * profile IDs on the main thread and starts readActivity, which runs the reader through offload
 * and then publishes the events, the count of skipped entries and the end of loading. The loading
 * flag makes any refresh asked for during a read return at once. filteredActivityEvents and
 * profileName only read state that is already published. appendActivity stamps an event with a
 * fresh identifier and the clock's time, then hands the journal write to the background executor.
 */
#include <utility>

#include "app/AppModel.h"
#include "core/foundation/ProfilePaths.h"

namespace morvanta {

void AppModel::refreshActivity() {
    assertMainThread();
    // The flag is cleared only at the end of readActivity, so a second call during a read starts
    // no second read.
    if (isLoadingActivity()) {
        return;
    }
    isLoadingActivity.set(true);
    // The IDs are copied out here, on the main thread, and moved into the workflow, so the read
    // works on its own list.
    std::vector<Uuid> profileIDs;
    profileIDs.reserve(profiles().size());
    for (const AppProfile& profile : profiles()) {
        profileIDs.push_back(profile.id);
    }
    startWorkflow(readActivity(std::move(profileIDs)));
}

Task<> AppModel::readActivity(std::vector<Uuid> profileIDs) {
    // The reader never fails: what it cannot read it skips and counts.
    auto read = [reader = services_.activityReader, profileIDs = std::move(profileIDs),
                 baseDirectory = baseDirectory_] { return reader.read(profileIDs, baseDirectory); };
    ProfileHistorySnapshot snapshot = co_await offload(std::move(read));
    // The events and count are published before the flag is cleared, so an observer that sees
    // loading end already finds the new events.
    activityEvents.set(std::move(snapshot.events));
    ignoredActivityEntryCount.set(snapshot.ignoredEntryCount);
    isLoadingActivity.set(false);
}

std::vector<ProfileHistoryEvent> AppModel::filteredActivityEvents() const {
    assertMainThread();
    const std::optional<Uuid>& profileFilter = activityProfileFilter();
    const std::optional<ProfileHistoryKind>& kindFilter = activityKindFilter();
    std::vector<ProfileHistoryEvent> shown;
    for (const ProfileHistoryEvent& event : activityEvents()) {
        // An empty filter lets every value through on its axis. With the profile filter set to one
        // profile and no kind filter, every event of that profile is kept.
        if ((!profileFilter || *profileFilter == event.profileID) &&
            (!kindFilter || *kindFilter == event.kind)) {
            shown.push_back(event);
        }
    }
    return shown;
}

std::string AppModel::profileName(const Uuid& profileID) const {
    assertMainThread();
    for (const AppProfile& profile : profiles()) {
        if (profile.id == profileID) {
            return profile.name;
        }
    }
    // Returned for any ID that is not in profiles().
    return "Unknown profile";
}

void AppModel::appendActivity(const AppProfile& profile, ProfileActivityKind kind,
                              std::optional<std::string> proxyName, std::string detail) {
    assertMainThread();
    ProfileActivityEvent event{
        .id = freshIdentifier(),
        .profileID = profile.id,
        .kind = kind,
        .occurredAt = environment_.clock->now(),
        .proxyName = std::move(proxyName),
        .detail = std::move(detail),
    };
    // The job captures the journal, the event and the paths by value, so it owns everything it
    // needs after this call returns and runs later.
    environment_.background->run([journal = services_.activityJournal, event = std::move(event),
                                  paths = ProfilePaths(profile.id, baseDirectory_)] {
        // The journal is a record for the user, not a condition of the workflow that wrote
        // it: a failed write is dropped.
        try {
            journal->append(event, paths);
        } catch (...) {
        }
    });
}

}  // namespace morvanta
