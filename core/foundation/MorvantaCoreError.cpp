/*
 * Builds each core error's code and English message from the shared case table. The table expands
 * into a code and message array in case order, and the payload is turned into a list of texts.
 * Those texts fill the template's numbered placeholders once, at construction. One factory per
 * case is generated from the same table, its parameters chosen by the row's payload kind.
 */
#include "core/foundation/MorvantaCoreError.h"

#include <array>
#include <vector>

namespace morvanta {
namespace {

struct CaseInfo {
    std::string_view code;
    std::string_view message;
};

// Rows appear in enum order, and #name turns each case identifier into its code text; a table with
// more rows than caseCount does not compile.
constexpr std::array<CaseInfo, MorvantaCoreError::caseCount> kCases = {{
#define MORVANTA_CORE_ERROR_INFO(name, kind, message) {#name, message},
    MORVANTA_CORE_ERROR_CASES(MORVANTA_CORE_ERROR_INFO)
#undef MORVANTA_CORE_ERROR_INFO
}};

// The payload values in placeholder order: {0}, {1}.
std::vector<std::string> arguments(const MorvantaCoreError::Payload& payload) {
    // Each payload alternative yields its values in placeholder order: a version gives marketing
    // then build, and a keychain status gives operation then the status in decimal. No payload
    // gives an empty list, so any placeholder stays literal.
    struct Visitor {
        std::vector<std::string> operator()(std::monostate) const { return {}; }
        std::vector<std::string> operator()(const std::string& text) const { return {text}; }
        std::vector<std::string> operator()(const Uuid& id) const { return {id.upperString()}; }
        std::vector<std::string> operator()(std::int32_t status) const {
            return {std::to_string(status)};
        }
        std::vector<std::string> operator()(const MorvantaCoreError::VersionPair& v) const {
            return {v.marketing, v.build};
        }
        std::vector<std::string> operator()(const MorvantaCoreError::KeychainStatus& k) const {
            return {k.operation, std::to_string(k.status)};
        }
    };
    return std::visit(Visitor{}, payload);
}

// Fills "{0}" and "{1}" in one left-to-right pass; inserted text is never rescanned,
// so a payload that itself contains "{1}" stays as it is.
std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size() + 64);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Only a single digit between braces counts, and i + 2 < size keeps the closing brace in
        // range. For "Keyring {0} failed with status {1}." with args {"read", "5"}, the result is
        // "Keyring read failed with status 5.", while "{10}" is copied as is.
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' &&
            pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - '0');
            // A digit with no matching argument, such as "{1}" with one argument, falls through
            // and is copied unchanged.
            if (index < args.size()) {
                out += args[index];
                // Skips the digit and the closing brace; the loop's own increment then moves past
                // the last of the three.
                i += 2;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

}  // namespace

// The message is built from payload_, which is declared before message_ and so is already
// initialised; the payload parameter has been moved from by then.
MorvantaCoreError::MorvantaCoreError(Case c, Payload payload)
    : case_(c),
      payload_(std::move(payload)),
      message_(fill(messageTemplate(c), arguments(payload_))) {}

std::string_view MorvantaCoreError::code() const noexcept { return codeOf(case_); }

std::string_view MorvantaCoreError::codeOf(Case c) noexcept {
    // The case's underlying value indexes its row directly, so the enum and the array must follow
    // the same table order.
    return kCases[static_cast<std::size_t>(c)].code;
}

std::string_view MorvantaCoreError::messageTemplate(Case c) noexcept {
    return kCases[static_cast<std::size_t>(c)].message;
}

// Builds the ordinary text-payload error first, so the code and message are the same as without a
// finding, then attaches the finding, which also takes part in equality.
MorvantaCoreError MorvantaCoreError::untrustedCodeSignature(std::string detail, SealFinding finding) {
    MorvantaCoreError error = untrustedCodeSignature(std::move(detail));
    error.sealFinding_ = std::move(finding);
    return error;
}

#define MORVANTA_CORE_ERROR_DEFINE_Text(name)                                  \
    MorvantaCoreError MorvantaCoreError::name(std::string detail) {           \
        return MorvantaCoreError(Case::name, Payload(std::move(detail)));     \
    }
#define MORVANTA_CORE_ERROR_DEFINE_Profile(name)                               \
    MorvantaCoreError MorvantaCoreError::name(const Uuid& profileID) {        \
        return MorvantaCoreError(Case::name, Payload(profileID));             \
    }
#define MORVANTA_CORE_ERROR_DEFINE_Status(name)                                \
    MorvantaCoreError MorvantaCoreError::name(std::int32_t status) {          \
        return MorvantaCoreError(Case::name, Payload(status));                \
    }
#define MORVANTA_CORE_ERROR_DEFINE_Version(name)                                         \
    MorvantaCoreError MorvantaCoreError::name(std::string marketing, std::string build) { \
        return MorvantaCoreError(Case::name,                                            \
                                 Payload(VersionPair{std::move(marketing), std::move(build)})); \
    }
#define MORVANTA_CORE_ERROR_DEFINE_Keychain(name)                                            \
    MorvantaCoreError MorvantaCoreError::name(std::string operation, std::int32_t status) { \
        return MorvantaCoreError(Case::name,                                                \
                                 Payload(KeychainStatus{std::move(operation), status}));    \
    }
#define MORVANTA_CORE_ERROR_DEFINE_None(name) \
    MorvantaCoreError MorvantaCoreError::name() { return MorvantaCoreError(Case::name, Payload()); }
// Token pasting picks the definition macro for the row's payload kind, so each case gets one
// factory whose parameters match its payload.
#define MORVANTA_CORE_ERROR_DEFINE(name, kind, message) MORVANTA_CORE_ERROR_DEFINE_##kind(name)
MORVANTA_CORE_ERROR_CASES(MORVANTA_CORE_ERROR_DEFINE)

}  // namespace morvanta
