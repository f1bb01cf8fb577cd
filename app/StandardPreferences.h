#pragma once

#include <memory>

#include "core/foundation/PreferencesStore.h"

namespace morvanta {

// The program's one preferences store, at PreferencesStore::defaultFile(), made on first use
// and kept for the process's life. Two stores over one file would each write back only what
// they hold, so everything that keeps preferences (the model, the language controller, the
// usage views) takes this one. Without a known home directory the store keeps values for
// this run only: it reads nothing and each write fails.
[[nodiscard]] std::shared_ptr<PreferencesStore> standardPreferences();

}  // namespace morvanta
