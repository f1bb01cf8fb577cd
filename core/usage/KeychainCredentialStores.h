#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/foundation/Uuid.h"
#include "core/usage/KeychainItems.h"

namespace morvanta {

// The application's fixed identifiers.
namespace StableSigningIdentity {
inline constexpr std::string_view teamIdentifier = "QZ4M7RW2XT";
inline constexpr std::string_view bundleIdentifier = "io.github.lumenfold.morvanta";
inline constexpr std::string_view applicationIdentifier = "QZ4M7RW2XT.io.github.lumenfold.morvanta";
inline constexpr std::string_view keychainAccessGroup = applicationIdentifier;
}  // namespace StableSigningIdentity

enum class YouTrackCredentialStatus { notConfigured, configured };

// What a YouTrack token must be before it is stored.
namespace YouTrackTokenValidator {
inline constexpr std::size_t maximumBytes = 8192;
// The token's bytes, untrimmed: 1 to 8192 bytes of UTF-8, not only white space, without
// a control or format character. Anything else throws invalidYouTrackToken.
[[nodiscard]] std::string validatedData(std::string_view token);
}  // namespace YouTrackTokenValidator

class YouTrackCredentialStoring {
public:
    virtual ~YouTrackCredentialStoring() = default;
    [[nodiscard]] virtual YouTrackCredentialStatus status() = 0;
    [[nodiscard]] virtual std::string readToken() = 0;
    virtual void storeToken(std::string_view token) = 0;
    virtual void deleteToken() = 0;
};

// The one YouTrack token in the keychain. Every call blocks on the secret store.
class YouTrackKeychainCredentialStore final : public YouTrackCredentialStoring {
public:
    static constexpr std::string_view service = "io.github.lumenfold.morvanta.mcp.youtrack";
    static constexpr std::string_view account = "shared";

    YouTrackKeychainCredentialStore();
    explicit YouTrackKeychainCredentialStore(std::shared_ptr<KeychainItems> keychain);

    YouTrackCredentialStatus status() override;
    std::string readToken() override;
    void storeToken(std::string_view token) override;
    // A missing token counts as deleted.
    void deleteToken() override;

private:
    std::shared_ptr<KeychainItems> keychain_;
};

// Secrets named by a UUID reference under one service. Every call blocks on the secret
// store.
class DataProtectionKeychainCredentialStore {
public:
    static constexpr std::string_view proxyService = "io.github.lumenfold.morvanta.proxy";

    DataProtectionKeychainCredentialStore();
    DataProtectionKeychainCredentialStore(std::string service, std::shared_ptr<KeychainItems> keychain);

    [[nodiscard]] const std::string& service() const noexcept { return service_; }

    void create(const Uuid& reference, const std::string& secret);
    [[nodiscard]] std::string read(const Uuid& reference);
    void update(const Uuid& reference, const std::string& secret);
    void remove(const Uuid& reference);

private:
    [[nodiscard]] KeychainItemName itemName(const Uuid& reference) const;

    std::string service_;
    std::shared_ptr<KeychainItems> keychain_;
};

}  // namespace morvanta
