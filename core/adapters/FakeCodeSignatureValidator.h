#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/adapters/CodeSignatureValidating.h"
#include "core/foundation/MorvantaCoreError.h"

namespace morvanta {

// A signature validator with set answers, for tests of the inspectors and adapters: it
// records every call and answers from what the test set, never reading a file. Header
// only, so it never becomes part of a program that does not include it.
class FakeCodeSignatureValidator final : public CodeSignatureValidating {
public:
    // What a check returns or throws.
    using Outcome = std::variant<CodeSignatureIdentity, MorvantaCoreError>;

    struct Call {
        std::optional<std::filesystem::path> url;  // a static check
        std::optional<pid_t> pid;                  // a dynamic check
        std::string requirement;
        bool operator==(const Call&) const = default;
    };

    // Answer for static checks of exactly this path (compared as text).
    void setOutcome(const std::filesystem::path& url, Outcome outcome) {
        const std::lock_guard lock(mutex_);
        byPath_.insert_or_assign(url.native(), std::move(outcome));
    }
    // Answer for static checks of any other path. Without one such a check fails as
    // nothing found at the path.
    void setDefaultOutcome(Outcome outcome) {
        const std::lock_guard lock(mutex_);
        defaultOutcome_ = std::move(outcome);
    }
    // Answer for every dynamic check. Without one such a check fails as no such process.
    void setRunningOutcome(Outcome outcome) {
        const std::lock_guard lock(mutex_);
        runningOutcome_ = std::move(outcome);
    }

    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

    [[nodiscard]] CodeSignatureIdentity validateCode(const std::filesystem::path& url,
                                                     std::string_view requirement) const override {
        std::optional<Outcome> outcome;
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(Call{url, std::nullopt, std::string(requirement)});
            const auto found = byPath_.find(url.native());
            outcome = found != byPath_.end() ? std::optional<Outcome>(found->second) : defaultOutcome_;
        }
        return answer(outcome, "SecStaticCodeCreateWithPath: -67068");
    }

    [[nodiscard]] CodeSignatureIdentity validateRunningCode(
        pid_t pid, std::string_view requirement) const override {
        std::optional<Outcome> outcome;
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(Call{std::nullopt, pid, std::string(requirement)});
            outcome = runningOutcome_;
        }
        return answer(outcome, "SecCodeCopyGuestWithAttributes: -67065");
    }

private:
    static CodeSignatureIdentity answer(const std::optional<Outcome>& outcome,
                                        const char* unsetDetail) {
        if (!outcome) {
            throw MorvantaCoreError::untrustedCodeSignature(unsetDetail);
        }
        if (const auto* error = std::get_if<MorvantaCoreError>(&*outcome)) {
            throw *error;
        }
        return std::get<CodeSignatureIdentity>(*outcome);
    }

    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    std::map<std::string, Outcome> byPath_;
    std::optional<Outcome> defaultOutcome_;
    std::optional<Outcome> runningOutcome_;
};

}  // namespace morvanta
