#pragma once

#include <optional>
#include <string>

namespace morvanta::testing {

// Sets an environment variable for the life of the object and puts back what was there
// (or unsets it) afterwards, so a test that points HOME at a temporary directory never
// leaks it into the next test.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace morvanta::testing
