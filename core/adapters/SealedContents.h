#pragma once

#include <sys/types.h>

#include <map>
#include <stdexcept>
#include <string>

namespace morvanta {

// One regular file under a bundle's Contents/ as it was read: the lower-case hexadecimal
// SHA-256 of its bytes and the device and inode of the very file those bytes came from.
struct SealedMember {
    std::string digest;
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const SealedMember&) const = default;
};

// A member that cannot be sealed: a link, FIFO, device or socket, or a file that cannot
// be opened or read. The message names it by its path relative to Contents/.
class SealedContentsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The members of Contents/ that a seal must list. Every entry is examined and opened relative to its directory's
// descriptor, without following a link and without blocking, so nothing outside the
// bundle is ever read and a FIFO cannot hang the walk.
struct SealedContents {
    // Every regular file below the open directory `contentsFD` except the seal itself,
    // by relative path. Throws SealedContentsError for the first entry that is neither a
    // regular file nor a directory, or that cannot be read.
    static std::map<std::string, SealedMember> scan(int contentsFD);
};

}  // namespace morvanta
