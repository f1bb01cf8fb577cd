#pragma once

#include "core/foundation/ProfilePaths.h"
#include "core/supervision/ProfileActivityEvent.h"
#include "platform/FileIo.h"

namespace morvanta {

// Appends proxy events to a profile's activity journal, logs/activity.jsonl: one
// compact JSON object per line (keys in the record's order), in a private regular file
// that only ever grows. Holds no state; any thread or process may append, and appends
// to one journal are serialised by an exclusive flock on the open file.
class ProfileActivityJournal {
public:
    ProfileActivityJournal() = default;
    // Every write and sync goes through `files`, which must outlive the journal.
    explicit ProfileActivityJournal(const platform::FileWriter& files) : files_(&files) {}

    // Returns once the line is on stable storage. Never creates the logs directory; the
    // journal file is created (mode 0600) by the first append.
    //
    // Throws MorvantaCoreError: profileIdentifierMismatch when the event belongs to
    // another profile (nothing touched); the profile-tree errors of
    // SecureFileSystem::openProfileRuntimeDirectories; logCreationFailed with
    // "unsafe activity journal" (not ours, not a regular file, mode not exactly 0600),
    // "extended ACL is not allowed: <path>", "ACL inspection failed for <path>: <text>",
    // or the system's error text alone (open, lock, write, sync). The JSON encoder's
    // own error (a text that is not UTF-8) passes through unchanged.
    void append(const ProfileActivityEvent& event, const ProfilePaths& paths) const;

private:
    const platform::FileWriter* files_ = &platform::FileWriter::system();
};

}  // namespace morvanta
