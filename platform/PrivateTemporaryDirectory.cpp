/*
 * Creates a private directory with mkdtemp when constructed and, when destroyed, removes it and
 * all it holds through DirectoryTreeRemoval, working from a descriptor of its parent.
 */
#include "platform/PrivateTemporaryDirectory.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "platform/DirectoryTreeRemoval.h"
#include "platform/UniqueFd.h"

namespace morvanta::platform {

PrivateTemporaryDirectory::PrivateTemporaryDirectory(const std::filesystem::path& parent,
                                                     const std::string& prefix) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing "XXXXXX" in place, so pattern then holds the name that was
    // created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

PrivateTemporaryDirectory::~PrivateTemporaryDirectory() {
    // If the parent cannot be opened, the directory is left behind. Removal errors are discarded,
    // so the destructor never reports them.
    const UniqueFd parent(::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) {
        (void)DirectoryTreeRemoval::removeTree(parent.get(), path_.filename().string());
    }
}

}  // namespace morvanta::platform
