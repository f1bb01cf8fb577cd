#pragma once

#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/Uuid.h"

namespace morvanta {

// Keeps YouTrack token changes apart from Codex launches and runs that hold the token.
// Nothing here ever waits: a launch during a change, or a change while any launch or run
// is outstanding, fails at once with youTrackCredentialMutationBlocked. Any thread may call
// any operation.
class YouTrackCredentialMutationCoordinator {
public:
    // The one gate of the process, made on first use.
    static YouTrackCredentialMutationCoordinator& shared();

    YouTrackCredentialMutationCoordinator() = default;
    YouTrackCredentialMutationCoordinator(const YouTrackCredentialMutationCoordinator&) = delete;
    YouTrackCredentialMutationCoordinator& operator=(const YouTrackCredentialMutationCoordinator&) =
        delete;

    // A ticket for a launch about to read the token.
    [[nodiscard]] Uuid beginLaunch();
    // Returns the ticket (an unknown one is ignored) and, with a profile, records its run
    // as using the token.
    void finishLaunch(const Uuid& ticket, const std::optional<Uuid>& activeProfileID);
    void finishRun(const Uuid& profileID);

    // Runs `body` as the only mutation, outside the lock, when `statusIsSafe` and nothing
    // is outstanding; the gate reopens whether `body` returns or throws, and its failure
    // passes through unchanged.
    template <typename Body>
    decltype(auto) performMutation(bool statusIsSafe, Body&& body) {
        enterMutation(statusIsSafe);
        const MutationExit exit{*this};
        return std::forward<Body>(body)();
    }

private:
    struct MutationExit {
        explicit MutationExit(YouTrackCredentialMutationCoordinator& gate) : owner(gate) {}
        YouTrackCredentialMutationCoordinator& owner;
        MutationExit(const MutationExit&) = delete;
        MutationExit& operator=(const MutationExit&) = delete;
        ~MutationExit() { owner.leaveMutation(); }
    };

    void enterMutation(bool statusIsSafe);
    void leaveMutation() noexcept;

    std::mutex mutex_;
    std::unordered_set<Uuid> launchTickets_;
    std::unordered_set<Uuid> activeRuns_;
    bool mutationInProgress_ = false;
};

}  // namespace morvanta
