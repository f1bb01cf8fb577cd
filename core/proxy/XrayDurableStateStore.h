#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/foundation/ProfilePaths.h"
#include "core/proxy/XrayDurableState.h"

namespace morvanta {

// The store of a profile's durable sidecar record. Three files in the profile root:
//
//   .xray-operation-lock  empty; flock'ed exclusively by every locked operation and
//                         shared (never waiting) by read-only readers
//   .xray-managed-v1      empty marker: the profile was initialised for sidecar records
//   .xray-state           two pages of 16384 bytes, each: sequence (u64 LE), JSON length
//                         L (u32 LE, 1..16340), JSON, zero fill, SHA-256 of bytes 0..16351
//
// The valid page with the higher sequence is current; sequence s goes into page s mod 2,
// so a torn write can only destroy the page being written. Every fault is reported as
// profileRecoveryRequired for the profile. Calls block on file I/O: keep them off the
// interface thread.
class XrayDurableStateStore {
public:
    static constexpr std::size_t kPageSize = 16384;
    static constexpr std::size_t kFileSize = 2 * kPageSize;
    static constexpr std::size_t kMaximumJSONBytes = 16340;

    // Writes `state` as the new current record, or throws (see withLockedState).
    using Commit = std::function<void(const XrayDurableState& state)>;

    XrayDurableStateStore() = default;
    XrayDurableStateStore(const XrayDurableStateStore&) = delete;
    XrayDurableStateStore& operator=(const XrayDurableStateStore&) = delete;

    // Runs `body(record, commit)` while holding this store's lock and the exclusive file
    // lock, and returns its result. Creates the lock file where missing, the marker only
    // with `allowBootstrap`, and the state file where missing or empty. A commit of a
    // record for another profile throws profileIdentifierMismatch and writes nothing; a
    // body that never commits changes nothing on disk.
    template <typename Body>
    auto withLockedState(const ProfilePaths& paths, bool allowBootstrap, Body&& body)
        -> std::invoke_result_t<Body&, const XrayDurableState&, const Commit&> {
        using Result = std::invoke_result_t<Body&, const XrayDurableState&, const Commit&>;
        if constexpr (std::is_void_v<Result>) {
            runLocked(paths, allowBootstrap, body);
        } else {
            std::optional<Result> result;
            runLocked(paths, allowBootstrap,
                      [&](const XrayDurableState& state, const Commit& commit) {
                          result.emplace(body(state, commit));
                      });
            return std::move(*result);
        }
    }

    // Creates the lock file, the marker and a bootstrapped state file where missing, and
    // proves that existing ones are sound and belong to the profile. Changes no byte of a
    // sound, initialised profile.
    void initializeManaged(const ProfilePaths& paths);

    // The current record; absent (and nothing created or locked) when the state file does
    // not exist.
    std::optional<XrayDurableState> read(const ProfilePaths& paths);

    // The current record without creating, changing or waiting for anything: fails at once
    // while a locked operation runs. Also refuses files that carry an extended ACL. Errors
    // of opening the profile's root and logs directories pass through unchanged.
    XrayDurableState readOnly(const ProfilePaths& paths) const;

    // Test seam, never set outside tests: called with the page number right before each
    // page write of a commit, so a test can end the process between two writes.
    std::function<void(int page)> beforeCommitWrite;

private:
    using LockedBody = std::function<void(const XrayDurableState&, const Commit&)>;
    void runLocked(const ProfilePaths& paths, bool allowBootstrap, const LockedBody& body);

    std::mutex processLock_;
};

}  // namespace morvanta
