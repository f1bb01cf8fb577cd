/*
 * Reads a bundle's Info.plist into a map of its string-valued keys. `read` opens the file and
 * reads it within the size bound. `parse` hands the bytes to libplist and walks the top-level
 * dictionary. `string` looks values up in the map. Values of other types are dropped while
 * parsing, so lookups report them as absent.
 */
#include "core/adapters/InfoPlist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <memory>

#include "core/foundation/MorvantaCoreError.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

namespace morvanta {

std::optional<InfoPlist> InfoPlist::parse(std::string_view bytes) {
    // Empty and oversized input is refused before libplist sees it. The bound also keeps the size
    // within the 32-bit length the call takes.
    if (bytes.empty() || bytes.size() > maximumFileSize) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // The owner frees the parsed tree on every return path, including the early ones.
    const std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    InfoPlist plist;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    const std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iterator, &key, &value);
        const std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
        // A null key or value marks the end of the dictionary.
        if (key == nullptr || value == nullptr) {
            break;
        }
        if (plist_get_node_type(value) == PLIST_STRING) {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(value, &length);
            if (text != nullptr) {
                // The reported length is used, so the whole string is kept even past an embedded
                // zero byte.
                plist.strings_.insert_or_assign(std::string(key), std::string(text, length));
            }
        }
    }
    return plist;
}

InfoPlist InfoPlist::read(const std::filesystem::path& path) {
    std::optional<InfoPlist> plist;
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    // Directories, FIFOs and devices fail the regular-file test and are never read.
    if (fd && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        const auto read = platform::readBounded(fd.get(), maximumFileSize);
        // A read error or a file larger than the bound leaves `plist` empty.
        if (read.error == 0 && !read.exceeded) {
            plist = parse(read.bytes);
        }
    }
    // Every failure above ends in this one error, which carries only the path.
    if (!plist) {
        throw MorvantaCoreError::invalidInfoPlist(path.native());
    }
    return std::move(*plist);
}

std::optional<std::string> InfoPlist::string(std::string_view key) const {
    const auto found = strings_.find(key);
    if (found == strings_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace morvanta
