#pragma once

#include <exception>
#include <string>

namespace morvanta {

// Why the process could not establish single-instance ownership of the base directory.
// One case, `unsafe`, with a detail text; the process must not run.
class ApplicationInstanceLeaseError : public std::exception {
public:
    static ApplicationInstanceLeaseError unsafe(std::string detail);

    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // "Morvanta could not establish single-instance ownership: " + detail.
    [[nodiscard]] const std::string& errorDescription() const noexcept { return message_; }
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const ApplicationInstanceLeaseError& a,
                           const ApplicationInstanceLeaseError& b) noexcept {
        return a.detail_ == b.detail_;
    }

private:
    explicit ApplicationInstanceLeaseError(std::string detail);

    std::string detail_;
    std::string message_;
};

}  // namespace morvanta
