/*
 * Checks YouTrack tokens and keeps them and other secrets in a keychain reached through
 * KeychainItems. The YouTrack store turns keychain status codes into statuses and errors: a
 * missing item is a normal answer for status and deletion but an error for reading. Storing tries
 * an add first and falls back to an update only on a duplicate. The data-protection store names
 * each secret by its service and a UUID's lowercase text, and turns every non-success code into
 * keychainOperationFailed naming the step. The default constructors of both use
 * SecretServiceKeychain.
 */
#include "core/usage/KeychainCredentialStores.h"

#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/UnicodeText.h"

namespace morvanta {

std::string YouTrackTokenValidator::validatedData(std::string_view token) {
    // Invalid UTF-8 has no scalars to check, so it is refused with the rest.
    if (token.empty() || token.size() > maximumBytes || !UnicodeText::isValidUtf8(token) ||
        UnicodeText::trimmingWhitespaceAndLineBreaks(token).empty() || UnicodeText::containsControlOrFormat(token)) {
        throw MorvantaCoreError::invalidYouTrackToken();
    }
    // The copy is untrimmed: trimming only decides whether anything beyond white space remains, so
    // " abc " passes and is stored with its spaces, while a token of 8193 bytes is refused.
    return std::string(token);
}

namespace {

// Built once on first use; a function-local static is initialised once even with concurrent
// callers.
const KeychainItemName& youTrackItem() {
    static const KeychainItemName name{std::string(YouTrackKeychainCredentialStore::service),
                                       std::string(YouTrackKeychainCredentialStore::account)};
    return name;
}

}  // namespace

YouTrackKeychainCredentialStore::YouTrackKeychainCredentialStore()
    : YouTrackKeychainCredentialStore(std::make_shared<SecretServiceKeychain>()) {}

YouTrackKeychainCredentialStore::YouTrackKeychainCredentialStore(
    std::shared_ptr<KeychainItems> keychain)
    : keychain_(std::move(keychain)) {}

YouTrackCredentialStatus YouTrackKeychainCredentialStore::status() {
    const std::int32_t code = keychain_->find(youTrackItem());
    if (code == kKeychainSuccess) {
        return YouTrackCredentialStatus::configured;
    }
    if (code == kKeychainItemNotFound) {
        return YouTrackCredentialStatus::notConfigured;
    }
    // Any other code throws rather than answering notConfigured, so a locked or failing store is
    // not mistaken for a missing token.
    throw MorvantaCoreError::youTrackCredentialUnavailable(code);
}

std::string YouTrackKeychainCredentialStore::readToken() {
    KeychainRead read = keychain_->copy(youTrackItem());
    if (read.status == kKeychainSuccess) {
        // A found but empty item is reported as unusable data, matching validatedData, which never
        // accepts an empty token.
        if (read.data.empty()) {
            throw MorvantaCoreError::youTrackCredentialUnavailable(kKeychainUnusableData);
        }
        return std::move(read.data);
    }
    if (read.status == kKeychainItemNotFound) {
        throw MorvantaCoreError::youTrackCredentialNotConfigured();
    }
    throw MorvantaCoreError::youTrackCredentialUnavailable(read.status);
}

void YouTrackKeychainCredentialStore::storeToken(std::string_view token) {
    const std::string data = YouTrackTokenValidator::validatedData(token);
    const std::int32_t added = keychain_->add(youTrackItem(), data);
    if (added == kKeychainSuccess) {
        return;
    }
    // Only a duplicate leads on to the update; any other add failure throws with the add's code.
    if (added != kKeychainDuplicateItem) {
        throw MorvantaCoreError::youTrackCredentialUnavailable(added);
    }
    const std::int32_t updated = keychain_->update(youTrackItem(), data);
    if (updated != kKeychainSuccess) {
        throw MorvantaCoreError::youTrackCredentialUnavailable(updated);
    }
}

void YouTrackKeychainCredentialStore::deleteToken() {
    const std::int32_t code = keychain_->remove(youTrackItem());
    // Not found counts as success, so deleting twice does not throw.
    if (code != kKeychainSuccess && code != kKeychainItemNotFound) {
        throw MorvantaCoreError::youTrackCredentialUnavailable(code);
    }
}

DataProtectionKeychainCredentialStore::DataProtectionKeychainCredentialStore()
    : DataProtectionKeychainCredentialStore(std::string(proxyService),
                                            std::make_shared<SecretServiceKeychain>()) {}

DataProtectionKeychainCredentialStore::DataProtectionKeychainCredentialStore(
    std::string service, std::shared_ptr<KeychainItems> keychain)
    : service_(std::move(service)), keychain_(std::move(keychain)) {}

KeychainItemName DataProtectionKeychainCredentialStore::itemName(const Uuid& reference) const {
    // The account is the UUID's lowercase text, so the same UUID always maps to one item.
    return {service_, reference.lowerString()};
}

void DataProtectionKeychainCredentialStore::create(const Uuid& reference, const std::string& secret) {
    // An empty secret is refused before the keychain is touched.
    if (secret.empty()) {
        throw MorvantaCoreError::invalidCredentialSecret();
    }
    const std::int32_t code = keychain_->add(itemName(reference), secret);
    if (code != kKeychainSuccess) {
        throw MorvantaCoreError::keychainOperationFailed("create", code);
    }
}

std::string DataProtectionKeychainCredentialStore::read(const Uuid& reference) {
    KeychainRead read = keychain_->copy(itemName(reference));
    // Unlike readToken, a missing item is not told apart: it throws keychainOperationFailed with
    // its code.
    if (read.status != kKeychainSuccess) {
        throw MorvantaCoreError::keychainOperationFailed("read", read.status);
    }
    if (read.data.empty()) {
        throw MorvantaCoreError::keychainOperationFailed("read", kKeychainUnusableData);
    }
    return std::move(read.data);
}

void DataProtectionKeychainCredentialStore::update(const Uuid& reference, const std::string& secret) {
    if (secret.empty()) {
        throw MorvantaCoreError::invalidCredentialSecret();
    }
    // There is no fallback to add, so updating a missing reference throws.
    const std::int32_t code = keychain_->update(itemName(reference), secret);
    if (code != kKeychainSuccess) {
        throw MorvantaCoreError::keychainOperationFailed("update", code);
    }
}

void DataProtectionKeychainCredentialStore::remove(const Uuid& reference) {
    const std::int32_t code = keychain_->remove(itemName(reference));
    // Unlike deleteToken, a missing item throws here.
    if (code != kKeychainSuccess) {
        throw MorvantaCoreError::keychainOperationFailed("delete", code);
    }
}

}  // namespace morvanta
