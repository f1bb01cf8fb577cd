#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "app/AppModel.h"
#include "app/ErrorDescription.h"
#include "app/StoreLoads.h"
#include "core/foundation/MorvantaCoreError.h"
#include "platform/QuitHold.h"

// The actions of the connection library: add, edit, copy and delete. Library calls and
// re-reads run as background jobs holding the shared library, never the model.

namespace morvanta {
namespace {

constexpr char kDraftUnavailable[] = "This profile draft is no longer available for VLESS selection.";
constexpr char kLinkUnreadable[] = "The saved VLESS link could not be read.";
constexpr char kCopyFailed[] = "The VLESS link could not be copied to the clipboard.";

// A library call's value, or its error's description.
template <typename T>
using Outcome = std::variant<T, std::string>;

// The stored link's text, or nothing when it cannot be read (the library's own text may
// name files).
std::optional<std::string> storedLink(const VLESSConnectionRepository& library, const Uuid& id) {
    try {
        return library.savedURI(id);
    } catch (...) {
        return std::nullopt;
    }
}

// What an edit did: its error's description, if any, and whether the stored link is
// another one than before.
struct ConnectionEdit {
    std::optional<std::string> failure;
    bool linkChanged = false;
};

}  // namespace

bool AppModel::canSelectProxyConnection(const Uuid& draftID) const {
    assertMainThread();
    const std::optional<ProfileDraft>& current = draft();
    if (!current || current->id != draftID) {
        return false;
    }
    if (current->networkRoute != ProfileDraft::NetworkRoute::vless) {
        return false;
    }
    const auto state = creationState().kind();
    return state == ProfileCreationState::Case::editing || state == ProfileCreationState::Case::failed;
}

Task<> AppModel::republishProxyConnections(std::optional<VLESSConnection> added) {
    assertMainThread();
    // Re-reads finish in any order; an older one must not publish over a newer one.
    const std::uint64_t generation = ++proxyListGeneration_;
    auto read = [library = proxyRepository_]() -> std::optional<std::vector<VLESSConnection>> {
        try {
            return loadConnections(*library);
        } catch (...) {
            return std::nullopt;
        }
    };
    std::optional<std::vector<VLESSConnection>> connections = co_await offload(std::move(read));
    if (generation != proxyListGeneration_) {
        co_return;
    }
    if (connections) {
        proxyConnections.set(std::move(*connections));
    } else if (added) {
        proxyConnections.modify([&added](std::vector<VLESSConnection>& list) {
            std::erase_if(list, [&added](const VLESSConnection& each) { return each.id == added->id; });
            list.push_back(*added);
        });
    }
}

std::set<Uuid> AppModel::referencedProxyConnectionIDs() const {
    std::set<Uuid> referenced;
    for (const AppProfile& profile : profiles()) {
        if (profile.proxyConnectionID) {
            referenced.insert(*profile.proxyConnectionID);
        }
    }
    // Records that may be on disk without being listed yet: a creation being committed or
    // of unknown outcome, and a settings save in flight.
    const auto creation = creationState().kind();
    if ((creation == ProfileCreationState::Case::creating || creation == ProfileCreationState::Case::uncertain) &&
        draft() && draft()->proxyConnectionID) {
        referenced.insert(*draft()->proxyConnectionID);
    }
    if (savingProfileID_ && profileSettingsDraft() && profileSettingsDraft()->proxyConnectionID) {
        referenced.insert(*profileSettingsDraft()->proxyConnectionID);
    }
    return referenced;
}

Task<bool> AppModel::addProxyConnection(std::string name, std::string uri, std::optional<Uuid> selectingInDraftID) {
    assertMainThread();
    if (proxyMutationInProgress_) {
        co_return false;
    }
    proxyMutationInProgress_ = true;
    if (selectingInDraftID && !canSelectProxyConnection(*selectingInDraftID)) {
        proxyConnectionError.set(std::string(kDraftUnavailable));
        proxyMutationInProgress_ = false;
        co_return false;
    }
    auto create = platform::whileHoldingQuit([library = proxyRepository_, id = freshIdentifier(),
                                              name = std::move(name),
                                              uri = std::move(uri)]() -> Outcome<VLESSConnection> {
        try {
            return library->create(id, name, uri);
        } catch (...) {
            return errorDescription(std::current_exception());
        }
    }, platform::QuitHold::take(platform::QuitChange::recorded));
    Outcome<VLESSConnection> outcome = co_await offload(std::move(create));
    if (auto* failure = std::get_if<std::string>(&outcome)) {
        proxyConnectionError.set(std::move(*failure));
        proxyMutationInProgress_ = false;
        co_return false;
    }
    const VLESSConnection connection = std::get<VLESSConnection>(std::move(outcome));
    co_await republishProxyConnections(connection);

    // The draft may have been closed, replaced or submitted while the library worked.
    if (selectingInDraftID && canSelectProxyConnection(*selectingInDraftID) &&
        creationState().kind() != ProfileCreationState::Case::creating && draft()) {
        ProfileDraft selected = *draft();
        selected.proxyConnectionID = connection.id;
        draft.set(std::move(selected));
        if (creationState().kind() == ProfileCreationState::Case::failed) {
            creationState.set(ProfileCreationState::editing());
        }
    }
    proxyConnectionError.set(std::nullopt);
    proxyMutationInProgress_ = false;
    co_return true;
}

Task<bool> AppModel::updateProxyConnection(Uuid id, std::string name, std::optional<std::string> uri) {
    assertMainThread();
    if (proxyMutationInProgress_) {
        co_return false;
    }
    proxyMutationInProgress_ = true;
    // Only an edit with a new link writes a record; a rename rewrites the list alone.
    const platform::QuitChange change = uri ? platform::QuitChange::recorded : platform::QuitChange::unrecorded;
    auto update = platform::whileHoldingQuit([library = proxyRepository_, id, name = std::move(name),
                                              uri = std::move(uri)]() -> ConnectionEdit {
        // A rename keeps the link and reads nothing.
        const std::optional<std::string> before = uri ? storedLink(*library, id) : std::nullopt;
        ConnectionEdit edit;
        try {
            library->update(id, name, uri);
        } catch (...) {
            edit.failure = errorDescription(std::current_exception());
        }
        // What is stored now, not `uri`, decides: the same text again is the same server,
        // and a failed edit that could not put the old link back has changed it.
        edit.linkChanged = uri && storedLink(*library, id) != before;
        return edit;
    }, platform::QuitHold::take(change));
    ConnectionEdit edit = co_await offload(std::move(update));
    if (edit.linkChanged) {
        forgetProxyLinkResults(id);
    }
    if (edit.failure) {
        proxyConnectionError.set(std::move(edit.failure));
        proxyMutationInProgress_ = false;
        co_return false;
    }
    // A failed re-read keeps the list: the entry shows its old name until the next one.
    co_await republishProxyConnections(std::nullopt);
    proxyConnectionError.set(std::nullopt);
    proxyMutationInProgress_ = false;
    co_return true;
}

std::uint64_t AppModel::proxyLinkRevision(const Uuid& connectionID) const {
    const auto found = proxyLinkRevisions_.find(connectionID);
    return found == proxyLinkRevisions_.end() ? 0 : found->second;
}

void AppModel::forgetProxyLinkResults(const Uuid& connectionID) {
    assertMainThread();
    proxyLinkRevisions_.insert_or_assign(connectionID, proxyLinkRevision(connectionID) + 1);
    proxyConnectionTestResults.modify([&connectionID](Map<std::string>& results) { results.erase(connectionID); });
    std::set<Uuid> onConnection;
    for (const AppProfile& profile : profiles()) {
        if (profile.proxyConnectionID == connectionID && profileProxyHealth().contains(profile.id)) {
            onConnection.insert(profile.id);
        }
    }
    // A running profile's sidecar keeps the link it started with; its next observation
    // speaks for that run again.
    if (!onConnection.empty()) {
        profileProxyHealth.modify([&onConnection](Map<ProfileProxyHealth>& healths) {
            std::erase_if(healths, [&onConnection](const auto& entry) { return onConnection.contains(entry.first); });
        });
    }
}

Task<bool> AppModel::copyProxyConnection(Uuid id) {
    assertMainThread();
    // The user learns only that the read failed.
    auto read = [library = proxyRepository_, id] { return storedLink(*library, id); };
    std::optional<std::string> link = co_await offload(std::move(read));
    if (!link) {
        proxyConnectionError.set(std::string(kLinkUnreadable));
        co_return false;
    }
    Pasteboard& pasteboard = *environment_.pasteboard;
    pasteboard.clearContents();
    if (!pasteboard.setString(*link)) {
        // Left cleared: an older text there would pass for the link.
        proxyConnectionError.set(std::string(kCopyFailed));
        co_return false;
    }
    proxyConnectionError.set(std::nullopt);
    co_return true;
}

Task<bool> AppModel::deleteProxyConnection(Uuid id) {
    assertMainThread();
    // Until the catalog is loaded the listed profiles do not tell which connections are in
    // use.
    if (catalogState().kind() != CatalogViewState::Case::loaded) {
        proxyConnectionError.set(errorDescription(std::make_exception_ptr(MorvantaCoreError::proxyConnectionInUse())));
        co_return false;
    }
    auto remove = platform::whileHoldingQuit([library = proxyRepository_, id,
                                              referenced = referencedProxyConnectionIDs()]() -> std::optional<std::string> {
        try {
            library->deleteConnection(id, referenced);
            return std::nullopt;
        } catch (...) {
            return errorDescription(std::current_exception());
        }
    }, platform::QuitHold::take(platform::QuitChange::recorded));
    std::optional<std::string> failure = co_await offload(std::move(remove));
    if (failure) {
        proxyConnectionError.set(std::move(failure));
        co_return false;
    }
    co_await republishProxyConnections(std::nullopt);
    proxyConnectionError.set(std::nullopt);
    co_return true;
}

}  // namespace morvanta
