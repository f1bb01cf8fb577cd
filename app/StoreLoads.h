#pragma once

#include <vector>

#include "core/profiles/ProfileStoring.h"
#include "core/proxy/VLESSConnectionRepository.h"

namespace morvanta {

// The model's reads of its two stores. A start's first read of each also acts on the change
// records of cut changes; a record it could not decide on stays for the next start, and the
// read says so on standard error, one line each (a kept record is no event of any one
// profile's activity). Both block: background jobs only. Errors pass through.
[[nodiscard]] ProfileCatalogSnapshot loadCatalog(const ProfileStoring& catalog);
[[nodiscard]] std::vector<VLESSConnection> loadConnections(const VLESSConnectionRepository& library);

}  // namespace morvanta
