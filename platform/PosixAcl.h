#pragma once

#include <string>

namespace morvanta::platform {

// What the POSIX ACLs of one object hold, as far as the profile rules care.
struct AclSummary {
    // errno of a failed read; 0 when the ACLs were read (or the object has none).
    int error = 0;
    // The access ACL has entries beyond owner, group and other, or a default ACL exists.
    bool extended = false;
    // Some named user or group entry, in either ACL, grants a permission. POSIX ACLs
    // have no deny entries: a named entry with no permissions ("---") is the nearest
    // thing, and the mask entry that accompanies it only limits, so neither counts.
    bool grantsAccess = false;
};

// Reads the access and default ACL of an open descriptor. A file system without ACL
// support counts as having none.
AclSummary inspectAcl(int fd);

// The same for a path, without following a final symbolic link (links carry no ACLs).
// A missing path has none.
AclSummary inspectAclNoFollow(const std::string& path);

// Removes the access and the default ACL of an open descriptor, leaving only the mode.
// Returns 0 or the errno of the failure. Setting an "empty" ACL instead would keep the
// default ACL and the old mask behind.
int clearAcl(int fd);

}  // namespace morvanta::platform
