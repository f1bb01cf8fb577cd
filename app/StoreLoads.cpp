/*
 * Reads each store's snapshot, then writes every change record the store kept for the next start
 * to standard error, one line per record, before returning the data.
 */
#include "app/StoreLoads.h"

#include <iostream>
#include <string>
#include <string_view>

namespace morvanta {
namespace {

// Builds all lines first and writes them in one flushed insertion; with no kept records nothing is
// written.
void sayKept(std::string_view store, const std::vector<std::string>& kept) {
    std::string lines;
    for (const std::string& record : kept) {
        lines += "Morvanta: a change the ";
        lines += store;
        lines += " could not finish or undo is kept for the next start: " + record + "\n";
    }
    if (!lines.empty()) {
        std::cerr << lines << std::flush;
    }
}

}  // namespace

ProfileCatalogSnapshot loadCatalog(const ProfileStoring& catalog) {
    ProfileCatalogSnapshot snapshot = catalog.load();
    sayKept("profile catalog", snapshot.keptChangeRecords);
    return snapshot;
}

std::vector<VLESSConnection> loadConnections(const VLESSConnectionRepository& library) {
    VLESSConnectionSnapshot snapshot = library.load();
    sayKept("connection library", snapshot.keptChangeRecords);
    // Only the connections are returned; the kept records are reported above and then dropped with
    // the snapshot.
    return std::move(snapshot.connections);
}

}  // namespace morvanta
