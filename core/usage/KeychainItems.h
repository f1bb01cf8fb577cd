#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvanta {

// Result codes of keychain calls, with the values the stores and their messages use.
inline constexpr std::int32_t kKeychainSuccess = 0;
inline constexpr std::int32_t kKeychainItemNotFound = -25300;
inline constexpr std::int32_t kKeychainDuplicateItem = -25299;
// A read that succeeds without usable (non-empty) data.
inline constexpr std::int32_t kKeychainUnusableData = -26275;
// No secret store answers, its keyring is locked, or it refused the call.
inline constexpr std::int32_t kKeychainNotAvailable = -25291;

// A generic-password item is named by its service and account.
struct KeychainItemName {
    std::string service;
    std::string account;
};

struct KeychainRead {
    std::int32_t status = kKeychainSuccess;
    std::string data;
};

// The four item operations the credential stores need. Every call blocks on the secret
// store, so callers keep them off an interface thread.
class KeychainItems {
public:
    virtual ~KeychainItems() = default;
    // Creates the item; kKeychainDuplicateItem when it exists already.
    [[nodiscard]] virtual std::int32_t add(const KeychainItemName& name, const std::string& secret) = 0;
    // Replaces the data of an existing item; kKeychainItemNotFound when there is none.
    [[nodiscard]] virtual std::int32_t update(const KeychainItemName& name,
                                              const std::string& secret) = 0;
    // Presence only: no secret is fetched, `data` stays empty.
    [[nodiscard]] virtual std::int32_t find(const KeychainItemName& name) = 0;
    // The item's secret; kKeychainUnusableData when it is empty.
    [[nodiscard]] virtual KeychainRead copy(const KeychainItemName& name) = 0;
    [[nodiscard]] virtual std::int32_t remove(const KeychainItemName& name) = 0;
};

// The items as Secret Service entries on the session bus (the user's keyring), with the
// attributes "service" and "account". Each call opens the service anew and releases it,
// so nothing of it outlives the call. Reading, replacing, deleting and adding ask the
// service to unlock a locked item or collection (it prompts the user); what stays locked
// answers kKeychainNotAvailable. Presence (`find`) never prompts.
class SecretServiceKeychain final : public KeychainItems {
public:
    std::int32_t add(const KeychainItemName& name, const std::string& secret) override;
    std::int32_t update(const KeychainItemName& name, const std::string& secret) override;
    std::int32_t find(const KeychainItemName& name) override;
    KeychainRead copy(const KeychainItemName& name) override;
    std::int32_t remove(const KeychainItemName& name) override;
};

}  // namespace morvanta
