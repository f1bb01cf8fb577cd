/*
 * Summarizes and removes a file's POSIX ACLs by reading the raw extended attributes. inspect reads
 * the access attribute and then the default one through a Getter, so the same parsing serves an
 * open descriptor (fgetxattr) and a path whose final link is not followed (lgetxattr). summarize
 * folds each value into one AclSummary and rejects malformed layouts. An absent attribute or a
 * file system without ACL support counts as no ACL.
 */
#include "platform/PosixAcl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace morvanta::platform {
namespace {

// The kernel keeps each ACL in one extended attribute: a little-endian 32-bit version
// (2) followed by entries of {16-bit tag, 16-bit permissions, 32-bit id}
// (linux/posix_acl_xattr.h). libacl's descriptor calls see only the access ACL and it
// has no no-follow reader, so both attributes are read here directly.
constexpr const char* kAccessAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAttribute = "system.posix_acl_default";
constexpr std::uint32_t kXattrVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;

// Tag values of the entries, as stored in the attribute's entry layout.
constexpr std::uint16_t kTagUserObj = 0x01;
constexpr std::uint16_t kTagUser = 0x02;
constexpr std::uint16_t kTagGroupObj = 0x04;
constexpr std::uint16_t kTagGroup = 0x08;
constexpr std::uint16_t kTagMask = 0x10;
constexpr std::uint16_t kTagOther = 0x20;

using Getter = std::function<ssize_t(const char* name, void* buffer, std::size_t size)>;

// Both names are tested; where they share one value this is a single check.
bool unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Reads one attribute. Returns 0 with `value` filled (empty when absent) or an errno.
int readAttribute(const Getter& get, const char* name, std::vector<unsigned char>& value) {
    value.clear();
    // Each round asks for the size first and then reads. When the value grows between the two
    // calls, the read fails with ERANGE and the round repeats, up to eight times before giving up
    // with ERANGE.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = get(name, nullptr, 0);
        if (size < 0) {
            // An absent attribute, or no support for it, is a success with an empty value.
            return (errno == ENODATA || unsupported(errno)) ? 0 : errno;
        }
        value.resize(static_cast<std::size_t>(size));
        // A zero-length value is left empty, and summarize treats an empty value as no ACL.
        if (size == 0) {
            return 0;
        }
        const ssize_t read = get(name, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<std::size_t>(read));
            return 0;
        }
        if (errno == ENODATA || unsupported(errno)) {
            value.clear();
            return 0;
        }
        if (errno != ERANGE) {  // ERANGE: the ACL grew between the two calls
            return errno;
        }
    }
    return ERANGE;
}

// Little-endian: the bytes 0x02 0x00 give 2.
std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Folds one attribute value into the summary; false when the value is malformed.
bool summarize(const std::vector<unsigned char>& value, bool isDefault, AclSummary& summary) {
    if (value.empty()) {
        return true;
    }
    // A valid value is 4 header bytes plus whole 8-byte entries. For example, five entries make 44
    // bytes; 43 bytes, or a version other than 2, is malformed.
    if (value.size() < kHeaderSize || (value.size() - kHeaderSize) % kEntrySize != 0 ||
        le32(value.data()) != kXattrVersion) {
        return false;
    }
    // Any non-empty default ACL marks the summary extended, even one holding only base entries.
    if (isDefault && value.size() > kHeaderSize) {
        summary.extended = true;
    }
    for (std::size_t offset = kHeaderSize; offset < value.size(); offset += kEntrySize) {
        const std::uint16_t tag = le16(value.data() + offset);
        const std::uint16_t permissions = le16(value.data() + offset + 2);
        switch (tag) {
            case kTagUserObj:
            case kTagGroupObj:
            case kTagOther:
                break;
            // A mask only limits named and group entries, so it marks extended but grants nothing.
            case kTagMask:
                summary.extended = true;
                break;
            case kTagUser:
            case kTagGroup:
                summary.extended = true;
                // The mask 07 keeps the read, write and execute bits. A named entry of "---" is
                // extended but grants nothing.
                if ((permissions & 07) != 0) {
                    summary.grantsAccess = true;
                }
                break;
            // An unknown tag makes the whole value malformed, and inspect then reports EINVAL.
            default:
                return false;
        }
    }
    return true;
}

// One value buffer is reused for both attributes. The first read error or malformed value stops
// the walk and is returned along with any flags already set by the access ACL.
AclSummary inspect(const Getter& get) {
    AclSummary summary;
    std::vector<unsigned char> value;
    for (const bool isDefault : {false, true}) {
        if (const int error =
                readAttribute(get, isDefault ? kDefaultAttribute : kAccessAttribute, value);
            error != 0) {
            summary.error = error;
            return summary;
        }
        if (!summarize(value, isDefault, summary)) {
            summary.error = EINVAL;
            return summary;
        }
    }
    return summary;
}

}  // namespace

AclSummary inspectAcl(int fd) {
    return inspect([fd](const char* name, void* buffer, std::size_t size) {
        return ::fgetxattr(fd, name, buffer, size);
    });
}

AclSummary inspectAclNoFollow(const std::string& path) {
    AclSummary summary = inspect([&path](const char* name, void* buffer, std::size_t size) {
        return ::lgetxattr(path.c_str(), name, buffer, size);
    });
    // A missing path surfaces as ENOENT from lgetxattr; it is reported as having no ACL, as the
    // header promises.
    if (summary.error == ENOENT) {
        summary.error = 0;
    }
    return summary;
}

// The access attribute is removed before the default one, and a failure on the first leaves the
// second in place. ENODATA (nothing to remove) and missing support count as success, so clearing
// twice returns 0.
int clearAcl(int fd) {
    for (const char* name : {kAccessAttribute, kDefaultAttribute}) {
        if (::fremovexattr(fd, name) != 0 && errno != ENODATA && !unsupported(errno)) {
            return errno;
        }
    }
    return 0;
}

}  // namespace morvanta::platform
