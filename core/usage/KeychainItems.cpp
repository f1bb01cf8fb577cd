#include "core/usage/KeychainItems.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "core/usage/GLibPointers.h"

namespace morvanta {
namespace {

// Every item of ours carries this schema name, so lookups never match another program's
// entries with the same two attributes.
const SecretSchema kGenericPasswordSchema = {
    "io.github.lumenfold.morvanta.GenericPassword",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Adding is a search followed by a store that would silently replace; one lock keeps
// the pair atomic for every caller in this process.
std::mutex& additionLock() {
    static std::mutex lock;
    return lock;
}

struct GObjectRelease {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct HashTableRelease {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct ValueRelease {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using ServicePointer = std::unique_ptr<SecretService, GObjectRelease>;
using glib::ErrorPointer;
using AttributesPointer = std::unique_ptr<GHashTable, HashTableRelease>;

// The Secret Service on the session bus, or null when the bus or the service cannot be
// reached. The bus connection is GIO's shared one; the returned pair keeps it alive for
// the call, and it is told not to end the process when the bus goes away.
struct OpenService {
    std::unique_ptr<GDBusConnection, GObjectRelease> bus;
    ServicePointer service;
    explicit operator bool() const noexcept { return service != nullptr; }
    SecretService* get() const noexcept { return service.get(); }
};

OpenService openService() {
    GError* rawError = nullptr;
    OpenService opened;
    opened.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    ErrorPointer busError(rawError);
    if (!opened.bus) {
        return opened;
    }
    g_dbus_connection_set_exit_on_close(opened.bus.get(), FALSE);
    // A service of its own (never the cached default), so nothing outlives the call.
    opened.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                  SECRET_SERVICE_OPEN_SESSION, nullptr, &rawError));
    ErrorPointer serviceError(rawError);
    return opened;
}

AttributesPointer attributesOf(const KeychainItemName& name) {
    AttributesPointer attributes(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the texts; `name` outlives every call that uses it.
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(name.service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(name.account.c_str()));
    return attributes;
}

std::int32_t findWith(SecretService* service, const KeychainItemName& name) {
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    GList* items = secret_service_search_sync(service, &kGenericPasswordSchema, attributes.get(),
                                              SECRET_SEARCH_NONE, nullptr, &rawError);
    ErrorPointer error(rawError);
    if (error) {
        return kKeychainNotAvailable;
    }
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return found ? kKeychainSuccess : kKeychainItemNotFound;
}

std::int32_t storeWith(SecretService* service, const KeychainItemName& name,
                       const std::string& secret) {
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    const std::unique_ptr<SecretValue, ValueRelease> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = name.service + " (" + name.account + ")";
    const gboolean stored =
        secret_service_store_sync(service, &kGenericPasswordSchema, attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                  &rawError);
    ErrorPointer error(rawError);
    return stored == TRUE ? kKeychainSuccess : kKeychainNotAvailable;
}

}  // namespace

std::int32_t SecretServiceKeychain::add(const KeychainItemName& name, const std::string& secret) {
    const OpenService service = openService();
    if (!service) {
        return kKeychainNotAvailable;
    }
    const std::lock_guard lock(additionLock());
    const std::int32_t found = findWith(service.get(), name);
    if (found != kKeychainItemNotFound) {
        return found == kKeychainSuccess ? kKeychainDuplicateItem : found;
    }
    return storeWith(service.get(), name, secret);
}

std::int32_t SecretServiceKeychain::update(const KeychainItemName& name, const std::string& secret) {
    const OpenService service = openService();
    if (!service) {
        return kKeychainNotAvailable;
    }
    const std::lock_guard lock(additionLock());
    const std::int32_t found = findWith(service.get(), name);
    if (found != kKeychainSuccess) {
        return found;
    }
    return storeWith(service.get(), name, secret);
}

std::int32_t SecretServiceKeychain::find(const KeychainItemName& name) {
    const OpenService service = openService();
    return service ? findWith(service.get(), name) : kKeychainNotAvailable;
}

KeychainRead SecretServiceKeychain::copy(const KeychainItemName& name) {
    const OpenService service = openService();
    if (!service) {
        return {kKeychainNotAvailable, {}};
    }
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    const std::unique_ptr<SecretValue, ValueRelease> value(secret_service_lookup_sync(
        service.get(), &kGenericPasswordSchema, attributes.get(), nullptr, &rawError));
    ErrorPointer error(rawError);
    if (error) {
        return {kKeychainNotAvailable, {}};
    }
    if (!value) {
        return {kKeychainItemNotFound, {}};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr || length == 0) {
        return {kKeychainUnusableData, {}};
    }
    return {kKeychainSuccess, std::string(bytes, length)};
}

std::int32_t SecretServiceKeychain::remove(const KeychainItemName& name) {
    const OpenService service = openService();
    if (!service) {
        return kKeychainNotAvailable;
    }
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    const gboolean removed = secret_service_clear_sync(service.get(), &kGenericPasswordSchema,
                                                       attributes.get(), nullptr, &rawError);
    ErrorPointer error(rawError);
    if (error) {
        return kKeychainNotAvailable;
    }
    return removed == TRUE ? kKeychainSuccess : kKeychainItemNotFound;
}

}  // namespace morvanta
