#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/usage/KeychainItems.h"

namespace morvanta {

// The `--keychain-self-test` mode: "write" leaves a test item in the keychain, and a later
// process's "read-update-delete" checks that it can read, change and remove it. (The file
// is not named after the namespace: a name ending in Test would make it a test source.)
namespace SignedKeychainSelfTest {
inline constexpr std::string_view switchName = "--keychain-self-test";
inline constexpr std::string_view service = "io.github.lumenfold.morvanta.signing-self-test";
inline constexpr std::string_view initialValue = "morvanta-keychain-self-test-v1";
inline constexpr std::string_view updatedValue = "morvanta-keychain-self-test-v2";

// None unless arguments[1] is the switch; otherwise runs the mode, writes exactly one
// result line to standard output and returns the exit status (0, 1 or 64).
[[nodiscard]] std::optional<std::int32_t> exitCodeIfRequested(const std::vector<std::string>& arguments);
// The same over a given keychain and output descriptor.
[[nodiscard]] std::optional<std::int32_t> exitCodeIfRequested(const std::vector<std::string>& arguments,
                                                              std::shared_ptr<KeychainItems> keychain,
                                                              int outputFd);
}  // namespace SignedKeychainSelfTest

}  // namespace morvanta
