/*
 * Parses a line-based report: "arg X", "env NAME=VALUE" and "fd N". Other lines are ignored, and
 * an unreadable file gives an empty report.
 */
#include "testing/adapters/ChildReport.h"

#include <fstream>

namespace morvanta::testing {

ChildReport ChildReport::read(const std::filesystem::path& path) {
    ChildReport report;
    std::ifstream input(path);
    for (std::string line; std::getline(input, line);) {
        if (line.starts_with("arg ")) {
            report.arguments.push_back(line.substr(4));
        } else if (line.starts_with("env ")) {
            const auto equals = line.find('=');
            // The split is at the first '=', so "env A=b=c" stores A as "b=c". A repeated name
            // keeps its last value.
            report.environment[line.substr(4, equals - 4)] = line.substr(equals + 1);
        } else if (line.starts_with("fd ")) {
            report.descriptors.insert(std::stoi(line.substr(3)));
        }
    }
    return report;
}

}  // namespace morvanta::testing
