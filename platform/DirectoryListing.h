#pragma once

#include <string>
#include <vector>

namespace morvanta::platform {

// The names in an open directory, "." and ".." excluded, in the order the file system
// gives them. Read through a descriptor of its own, so the caller's descriptor keeps its
// position and stays open. Returns 0, or the errno of the open or a failed read (`names`
// then holds what came before).
[[nodiscard]] int listDirectoryNames(int directoryFD, std::vector<std::string>& names);

}  // namespace morvanta::platform
