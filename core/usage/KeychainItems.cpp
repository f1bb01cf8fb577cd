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

SecretValue* newValue(const std::string& secret) {
    return secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
}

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

struct ItemListRelease {
    void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListRelease>;

std::int32_t findWith(SecretService* service, const KeychainItemName& name) {
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    // Presence only: a locked item is found without asking the user to unlock it.
    const ItemList items(secret_service_search_sync(service, &kGenericPasswordSchema, attributes.get(),
                                                    SECRET_SEARCH_NONE, nullptr, &rawError));
    ErrorPointer error(rawError);
    if (error) {
        return kKeychainNotAvailable;
    }
    return items ? kKeychainSuccess : kKeychainItemNotFound;
}

struct UnlockedItems {
    std::int32_t status = kKeychainSuccess;
    ItemList items;
};

// Every item named `name`, unlocked. A locked one is unlocked the way the desktop does it:
// the Secret Service asks the user. While any stays locked (the prompt dismissed, or no
// prompter at all) the answer is kKeychainNotAvailable, never "not found": the item
// exists, and reading, replacing or deleting it must not pretend otherwise.
UnlockedItems unlockedItemsWith(SecretService* service, const KeychainItemName& name,
                                SecretSearchFlags extra = SECRET_SEARCH_NONE) {
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra);
    UnlockedItems found;
    found.items.reset(
        secret_service_search_sync(service, &kGenericPasswordSchema, attributes.get(), flags, nullptr, &rawError));
    ErrorPointer error(rawError);
    if (error) {
        found.status = kKeychainNotAvailable;
    } else if (!found.items) {
        found.status = kKeychainItemNotFound;
    }
    for (GList* each = found.items.get(); each != nullptr; each = each->next) {
        if (secret_item_get_locked(SECRET_ITEM(each->data)) == TRUE) {
            found.status = kKeychainNotAvailable;
        }
    }
    return found;
}

// A new item goes to the default collection; a locked one is unlocked first, as above,
// since storing into it would fail.
std::int32_t unlockDefaultCollection(SecretService* service) {
    GError* rawError = nullptr;
    const std::unique_ptr<SecretCollection, GObjectRelease> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &rawError));
    ErrorPointer error(rawError);
    if (error) {
        return kKeychainNotAvailable;
    }
    // No default collection yet: storing creates one.
    if (!collection || secret_collection_get_locked(collection.get()) == FALSE) {
        return kKeychainSuccess;
    }
    GList* objects = g_list_append(nullptr, collection.get());
    const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &rawError);
    g_list_free(objects);
    error.reset(rawError);
    return !error && unlocked > 0 ? kKeychainSuccess : kKeychainNotAvailable;
}

std::int32_t storeWith(SecretService* service, const KeychainItemName& name,
                       const std::string& secret) {
    const std::int32_t unlocked = unlockDefaultCollection(service);
    if (unlocked != kKeychainSuccess) {
        return unlocked;
    }
    GError* rawError = nullptr;
    const AttributesPointer attributes = attributesOf(name);
    const std::unique_ptr<SecretValue, ValueRelease> value(newValue(secret));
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
    const UnlockedItems found = unlockedItemsWith(service.get(), name);
    if (found.status != kKeychainSuccess) {
        return found.status;
    }
    // In place, in whichever collection holds the item.
    const std::unique_ptr<SecretValue, ValueRelease> value(newValue(secret));
    for (GList* each = found.items.get(); each != nullptr; each = each->next) {
        GError* rawError = nullptr;
        const gboolean replaced = secret_item_set_secret_sync(SECRET_ITEM(each->data), value.get(), nullptr, &rawError);
        const ErrorPointer error(rawError);
        if (replaced != TRUE) {
            return kKeychainNotAvailable;
        }
    }
    return kKeychainSuccess;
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
    const UnlockedItems found = unlockedItemsWith(service.get(), name, SECRET_SEARCH_LOAD_SECRETS);
    if (found.status != kKeychainSuccess) {
        return {found.status, {}};
    }
    const std::unique_ptr<SecretValue, ValueRelease> value(
        secret_item_get_secret(SECRET_ITEM(found.items.get()->data)));
    if (!value) {
        return {kKeychainNotAvailable, {}};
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
    const UnlockedItems found = unlockedItemsWith(service.get(), name);
    if (found.status != kKeychainSuccess) {
        return found.status;
    }
    for (GList* each = found.items.get(); each != nullptr; each = each->next) {
        GError* rawError = nullptr;
        const gboolean removed = secret_item_delete_sync(SECRET_ITEM(each->data), nullptr, &rawError);
        const ErrorPointer error(rawError);
        if (removed != TRUE) {
            return kKeychainNotAvailable;
        }
    }
    return kKeychainSuccess;
}

}  // namespace morvanta
