/*
 * Creates a uniquely named directory under the resolved temporary root. On destruction it gives
 * the owner full permissions throughout, so that remove_all() can delete everything.
 */
#include "testing/TempDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvanta::testing {

TempDirectory::TempDirectory() {
    const auto root = std::filesystem::canonical(std::filesystem::temp_directory_path());
    std::string pattern = (root / "morvanta-test-XXXXXX").string();
    // mkdtemp() replaces the XXXXXX in place and creates the directory with mode 0700; pattern
    // then holds the final path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    // Every error is collected here and ignored, so the destructor never throws.
    std::error_code ignored;
    // Tests may leave read-only directories behind; make them writable before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Permissions are set before increment() descends into the directory, so a directory the
        // owner could not read or enter can still be walked; links are skipped so that nothing
        // outside the tree is changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace morvanta::testing
