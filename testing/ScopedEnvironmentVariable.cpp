/*
 * Saves the variable's current value in the constructor and restores or unsets it in the
 * destructor; a set but empty variable counts as set and is put back empty.
 */
#include "testing/ScopedEnvironmentVariable.h"

#include <cstdlib>
#include <stdexcept>

namespace morvanta::testing {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    if (const char* current = std::getenv(name_.c_str())) {
        previous_ = current;
    }
    if (::setenv(name_.c_str(), value.c_str(), 1) != 0) {
        throw std::runtime_error("setenv failed for " + name_);
    }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace morvanta::testing
