#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvanta::testing {

// What morvanta-test-report saw of its own start: its arguments after the program
// name, its environment and its open descriptors.
struct ChildReport {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::set<int> descriptors;

    // Reads the report the program wrote to `path`.
    static ChildReport read(const std::filesystem::path& path);
};

}  // namespace morvanta::testing
