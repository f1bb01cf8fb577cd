#include "core/proxy/VLESSConnectionRepository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/foundation/ChangeRecords.h"
#include "core/foundation/Iso8601.h"
#include "core/foundation/MorvantaCoreError.h"
#include "core/foundation/ProfilePaths.h"
#include "core/foundation/ProfilePreparer.h"
#include "core/foundation/SecureFileSystem.h"
#include "core/foundation/StrictJson.h"
#include "core/foundation/UnicodeText.h"
#include "platform/PathResolution.h"

namespace morvanta {
namespace {

using Json = nlohmann::json;
using vlessfiles::storageFailure;

constexpr const char* kDirectoryName = ProfilePaths::proxyConnectionsDirectoryName;
constexpr const char* kSecretsName = ProfilePaths::proxyConnectionSecretsDirectoryName;
constexpr const char* kMetadataName = ProfilePaths::proxyConnectionsFileName;
constexpr std::string_view kLinkSuffix = ProfilePaths::proxyConnectionLinkSuffix;
constexpr int kSchemaVersion = 1;

std::string linkFileName(const Uuid& id) { return ProfilePaths::proxyConnectionLinkFileName(id); }

// "Nothing exists there", following links as the emptiness test does. Any other answer
// (found, or cannot tell) leads on to the checks, which then decide.
bool isAbsent(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

bool hasExactlyKeys(const Json& object, std::initializer_list<std::string_view> keys) {
    if (object.size() != keys.size()) {
        return false;
    }
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return object.contains(key); });
}

// The shape of connections.json before anything in it is decoded.
void validateMetadataShape(const Json& document) {
    if (!document.is_object() || !hasExactlyKeys(document, {"schemaVersion", "connections"})) {
        throw storageFailure();
    }
    const Json& version = document["schemaVersion"];
    const Json& connections = document["connections"];
    if (!version.is_number_integer() || version != kSchemaVersion || !connections.is_array()) {
        throw storageFailure();
    }
    for (const Json& entry : connections) {
        if (!entry.is_object() || !hasExactlyKeys(entry, {"id", "name", "createdAt", "updatedAt"})) {
            throw storageFailure();
        }
        for (const auto& [key, value] : entry.items()) {
            if (!value.is_string()) {
                throw storageFailure();
            }
        }
    }
}

VLESSConnection decodeEntry(const Json& entry) {
    const auto id = Uuid::parse(entry["id"].get<std::string>());
    const auto createdAt = Iso8601::parse(entry["createdAt"].get<std::string>());
    const auto updatedAt = Iso8601::parse(entry["updatedAt"].get<std::string>());
    if (!id || !createdAt || !updatedAt) {
        throw storageFailure();
    }
    try {
        // The transport is not stored; the caller takes it from the link.
        return VLESSConnection(*id, entry["name"].get<std::string>(), *createdAt, *updatedAt,
                               VLESSConnectionTransport::realityTCP);
    } catch (const MorvantaCoreError&) {
        throw storageFailure();
    }
}

std::string encodeMetadata(const std::vector<VLESSConnection>& entries) {
    Json connections = Json::array();
    for (const auto& entry : entries) {
        connections.push_back({{"id", entry.id.upperString()},
                               {"name", entry.name},
                               {"createdAt", Iso8601::format(entry.createdAt)},
                               {"updatedAt", Iso8601::format(entry.updatedAt)}});
    }
    const Json document = {{"schemaVersion", kSchemaVersion}, {"connections", connections}};
    // Keys come out sorted; "/" stays unescaped.
    return document.dump(2, ' ', false, Json::error_handler_t::strict);
}

// A stored link: UTF-8 and accepted by the parser, or invalidVLESSConfiguration.
VLESSRealityConfiguration parseStoredLink(const std::string& bytes) {
    if (!UnicodeText::isValidUtf8(bytes)) {
        throw MorvantaCoreError::invalidVLESSConfiguration();
    }
    return VLESSRealityConfiguration(bytes);
}

void requireUnique(std::string_view name, const std::optional<Uuid>& excluding,
                   const std::vector<VLESSConnection>& entries) {
    const std::string folded = UnicodeText::caseFolded(name);
    for (const auto& entry : entries) {
        if (excluding && entry.id == *excluding) {
            continue;
        }
        if (UnicodeText::caseFolded(entry.name) == folded) {
            throw MorvantaCoreError::duplicateProxyConnectionName();
        }
    }
}

std::vector<VLESSConnection> sortedByName(std::vector<VLESSConnection> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VLESSConnection& a, const VLESSConnection& b) {
                         return UnicodeText::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
                     });
    return entries;
}

std::filesystem::path defaultBaseOfCurrentUser() {
    return ProfilePaths::currentUserDefaultBaseDirectory().value_or(std::filesystem::path());
}

// What an edit with a new link records: the name and time it saves, the new link's file (made
// empty before the record, so the record can name it), and the name and time it read, which
// an older build's records leave out.
struct EditRecord {
    struct Entry {
        std::string name;
        std::chrono::system_clock::time_point updatedAt;
    };
    struct File {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    std::string name;
    std::chrono::system_clock::time_point updatedAt;
    File link;
    std::optional<Entry> previous;

    [[nodiscard]] Json encode() const {
        Json details = {{"name", name}, {"updatedAt", Iso8601::format(updatedAt)}, {"link", {link.device, link.inode}}};
        if (previous) {
            details["previousName"] = previous->name;
            details["previousUpdatedAt"] = Iso8601::format(previous->updatedAt);
        }
        return details;
    }

    // Exactly the keys of either build's records; nullopt for anything else.
    [[nodiscard]] static std::optional<EditRecord> decode(const Json& details) {
        const auto text = [&](const char* key) -> std::optional<std::string> {
            const auto found = details.find(key);
            return found != details.end() && found->is_string() ? std::optional(found->get<std::string>())
                                                                : std::nullopt;
        };
        const auto time = [&](const char* key) {
            const auto value = text(key);
            return value ? Iso8601::parse(*value) : std::nullopt;
        };
        const auto link = details.find("link");
        const auto name = text("name");
        const auto updatedAt = time("updatedAt");
        if (!details.is_object() || link == details.end() || !link->is_array() || link->size() != 2 ||
            !(*link)[0].is_number_unsigned() || !(*link)[1].is_number_unsigned() || !name || !updatedAt) {
            return std::nullopt;
        }
        EditRecord record{*name, *updatedAt, {(*link)[0].get<std::uint64_t>(), (*link)[1].get<std::uint64_t>()}, {}};
        if (details.size() == 3) {
            return record;
        }
        const auto previousName = text("previousName");
        const auto previousUpdatedAt = time("previousUpdatedAt");
        if (details.size() != 5 || !previousName || !previousUpdatedAt) {
            return std::nullopt;
        }
        record.previous = Entry{*previousName, *previousUpdatedAt};
        return record;
    }
};

}  // namespace

struct VLESSConnectionRepository::Storage {
    platform::UniqueFd base;
    platform::UniqueFd directory;
    platform::UniqueFd secrets;
};

struct VLESSConnectionRepository::Library {
    std::optional<Storage> storage;  // absent for a library that has no files yet
    std::vector<VLESSConnection> entries;
    FileVersion listVersion;  // of connections.json as read
};

VLESSConnectionRepository::VLESSConnectionRepository(const std::filesystem::path& baseDirectory)
    : VLESSConnectionRepository(baseDirectory, defaultBaseOfCurrentUser()) {}

VLESSConnectionRepository::VLESSConnectionRepository(
    const std::filesystem::path& baseDirectory, const std::filesystem::path& defaultBaseDirectory)
    : now([] { return std::chrono::system_clock::now(); }),
      baseDirectory_(platform::standardizedPath(baseDirectory)),
      defaultBaseDirectory_(
          defaultBaseDirectory.empty()
              ? std::filesystem::path()
              : std::filesystem::path(platform::standardizedPath(defaultBaseDirectory))) {}

// --- Reading ---

VLESSConnectionRepository::Storage VLESSConnectionRepository::openStorage(
    MissingDirectories missing) const {
    // The base's own rules and errors come first (on an existing base this only checks).
    ProfilePreparer(defaultBaseDirectory_).prepareBaseDirectory(baseDirectory_);
    const auto open = missing == MissingDirectories::create
                          ? vlessfiles::openOrCreatePrivateDirectory
                          : vlessfiles::openPrivateDirectory;
    Storage storage;
    storage.base = SecureFileSystem::openDirectoryFD(
        baseDirectory_, std::nullopt, /*allowExtendedACLForCleanup=*/false,
        /*rejectGroupOrOtherWrite=*/true, [](std::string) { return storageFailure(); });
    storage.directory = open(storage.base.get(), kDirectoryName);
    storage.secrets = open(storage.directory.get(), kSecretsName);
    return storage;
}

std::vector<VLESSConnection> VLESSConnectionRepository::readEntries(const Storage& storage,
                                                                   FileVersion* version) const {
    struct stat info {};
    const std::string bytes =
        vlessfiles::readPrivateFile(storage.directory.get(), kMetadataName, maximumMetadataBytes, &info);
    if (version != nullptr) {
        *version = FileVersion::of(info);
    }
    Json document;
    try {
        document = parseJsonRejectingDuplicateKeys(bytes);
    } catch (const DuplicateJsonKeyError&) {
        throw storageFailure();
    }
    validateMetadataShape(document);
    const Json& stored = document["connections"];
    if (stored.size() > maximumConnections) {
        throw storageFailure();
    }

    std::vector<VLESSConnection> entries;
    std::unordered_set<Uuid> ids;
    std::unordered_set<std::string> foldedNames;
    for (const Json& item : stored) {
        VLESSConnection entry = decodeEntry(item);
        if (!ids.insert(entry.id).second ||
            !foldedNames.insert(UnicodeText::caseFolded(entry.name)).second) {
            throw storageFailure();
        }
        const std::string link = vlessfiles::readPrivateFile(
            storage.secrets.get(), linkFileName(entry.id), maximumLinkBytes);
        entry.transport = parseStoredLink(link).transport();
        entries.push_back(std::move(entry));
    }
    return sortedByName(std::move(entries));
}

VLESSConnectionRepository::Library VLESSConnectionRepository::loadUnlocked() const {
    if (isAbsent(baseDirectory_) ||
        isAbsent(baseDirectory_ / kDirectoryName / kMetadataName)) {
        return {};
    }
    Library library;
    library.storage = openStorage(MissingDirectories::refuse);
    library.entries = readEntries(*library.storage, &library.listVersion);
    return library;
}

VLESSConnectionSnapshot VLESSConnectionRepository::load() const {
    const std::lock_guard guard(lock_);
    // The first read, the program's start, acts on what writes cut short left: this lock
    // keeps out every write of this process, the instance lease every other process.
    std::vector<std::string> kept;
    if (!leftoversRemoved_) {
        leftoversRemoved_ = true;
        kept = resolveLeftovers();
    }
    Library library = loadUnlocked();
    return {std::move(library.entries), std::move(kept)};
}

std::vector<std::string> VLESSConnectionRepository::resolveLeftovers() const {
    if (isAbsent(baseDirectory_) || isAbsent(baseDirectory_ / kDirectoryName)) {
        return {};
    }
    std::optional<Storage> storage;
    std::vector<ChangeRecords::Found> records;
    try {
        storage = openStorage(MissingDirectories::refuse);
        // Only writePrivateFile makes these names, under this lock and the lease: none of
        // their writers is alive, and they hold nothing the list names.
        removeTemporaryFiles(*storage);
        records = ChangeRecords::find(storage->directory.get());
    } catch (const std::exception&) {
        return {};  // the load that follows says what is wrong with the library
    }
    if (records.empty()) {
        return {};
    }
    std::vector<std::string> kept;
    const auto keep = [&](const ChangeRecords::Found& found, std::string_view why) {
        kept.push_back(found.record ? found.name + ": " + std::string(why) : found.problem);
    };
    // Only a list read whole tells which changes committed: a missing or broken one clears
    // nothing, and the records stay for a start that reads it.
    std::vector<VLESSConnection> entries;
    std::string_view unread;
    if (isAbsent(baseDirectory_ / kDirectoryName / kMetadataName)) {
        unread = "the list is missing";
    } else {
        try {
            entries = readEntries(*storage);
        } catch (const std::exception&) {
            unread = "the list does not read";
        }
    }
    for (const ChangeRecords::Found& found : records) {
        if (!found.record || !unread.empty()) {
            keep(found, unread);
            continue;
        }
        bool done = false;
        try {
            done = resolve(*storage, *found.record, entries);
        } catch (const std::exception&) {
            done = false;
        }
        if (!done) {
            keep(found, "could not finish or undo it");
        } else if (const int error = ChangeRecords::remove(storage->directory.get(), found.name); error != 0) {
            keep(found, "could not remove it");
        }
    }
    return kept;
}

bool VLESSConnectionRepository::resolve(const Storage& storage, const ChangeRecord& record,
                                        std::vector<VLESSConnection>& entries) const {
    // Whether the change committed is read from the list's content, never from its file's
    // version: a chmod, a backup tool's move away and back, change the version alone.
    const auto named = std::find_if(entries.begin(), entries.end(),
                                    [&](const VLESSConnection& entry) { return entry.id == record.subject; });
    const bool listed = named != entries.end();
    const std::string linkName = linkFileName(record.subject);
    const int secrets = storage.secrets.get();
    if (record.change == kCreationChange || record.change == kDeletionChange) {
        // A create the list does not name was cut before its commit; a delete the list no longer
        // names was committed. Either way its link goes, and only its link; listed, nothing does.
        return listed || (removeRegularFile(secrets, linkName) && files->sync(secrets) == 0);
    }
    if (record.change != kEditChange) {
        return false;
    }
    const std::optional<EditRecord> edit = EditRecord::decode(record.details);
    if (!edit) {
        return false;
    }
    // Gone from the list, or the list says what the edit was saving: nothing to finish.
    if (!listed || (named->name == edit->name && named->updatedAt == edit->updatedAt)) {
        return true;
    }
    // Changed since by another writer (the record of an older build does not say what the edit
    // read): that change stands.
    if (edit->previous && (named->name != edit->previous->name || named->updatedAt != edit->previous->updatedAt)) {
        return true;
    }
    // The new link under the connection's name, its list not written: the edit goes forward. Any
    // other file there (the edit cut before its link, or its old link written back) ends it.
    struct stat link {};
    if (::fstatat(secrets, linkName.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<std::uint64_t>(link.st_dev) != edit->link.device ||
        static_cast<std::uint64_t>(link.st_ino) != edit->link.inode) {
        return true;
    }
    VLESSConnection changed = *named;
    try {
        changed.name = VLESSConnection::validatedName(edit->name);
        requireUnique(changed.name, changed.id, entries);
        changed.transport = parseStoredLink(vlessfiles::readPrivateFile(secrets, linkName, maximumLinkBytes))
                                .transport();
    } catch (const MorvantaCoreError&) {
        return false;
    }
    changed.updatedAt = edit->updatedAt;
    *named = changed;
    writeMetadata(storage, entries);
    return files->sync(storage.directory.get()) == 0;
}

std::string VLESSConnectionRepository::savedURIUnlocked(const Uuid& id) const {
    const Library library = loadUnlocked();
    const bool held = std::any_of(library.entries.begin(), library.entries.end(),
                                  [&](const VLESSConnection& entry) { return entry.id == id; });
    if (!held) {
        throw MorvantaCoreError::proxyConnectionNotFound();
    }
    std::string link = vlessfiles::readPrivateFile(library.storage->secrets.get(),
                                                   linkFileName(id), maximumLinkBytes);
    (void)parseStoredLink(link);
    return link;
}

std::string VLESSConnectionRepository::savedURI(const Uuid& id) const {
    const std::lock_guard guard(lock_);
    return savedURIUnlocked(id);
}

VLESSRealityConfiguration VLESSConnectionRepository::configuration(const Uuid& id) const {
    std::string link;
    {
        const std::lock_guard guard(lock_);
        link = savedURIUnlocked(id);
    }
    return VLESSRealityConfiguration(link);
}

// --- Writing ---

void VLESSConnectionRepository::writeMetadata(const Storage& storage,
                                              const std::vector<VLESSConnection>& entries) const {
    vlessfiles::writePrivateFile(storage.directory.get(), kMetadataName, encodeMetadata(entries),
                                 *files);
}

void VLESSConnectionRepository::removeTemporaryFiles(const Storage& storage) {
    vlessfiles::removeLeftovers(storage.secrets.get(), vlessfiles::isTemporaryName);
    vlessfiles::removeLeftovers(storage.directory.get(), vlessfiles::isTemporaryName);
}

bool VLESSConnectionRepository::removeRegularFile(int directoryFD, const std::string& name) {
    struct stat status {};
    if (::fstatat(directoryFD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && ::unlinkat(directoryFD, name.c_str(), 0) == 0;
}

std::string VLESSConnectionRepository::recordChange(const Storage& storage, const char* change, const Uuid& id,
                                                    const FileVersion& list, nlohmann::json details) const {
    return ChangeRecords::write(storage.directory.get(), ChangeRecord{change, id, list, std::move(details)}, *files,
                                [](const std::string&) { return storageFailure(); });
}

void VLESSConnectionRepository::syncLinks(const Storage& storage) const {
    if (files->sync(storage.secrets.get()) != 0) {
        throw storageFailure();
    }
}

void VLESSConnectionRepository::finishChange(const Storage& storage, const std::string& record) const {
    // A rename the folder never synced may be lost in a crash; the record must then still be
    // there to decide the change. A failed sync keeps it for the next start.
    if (files->sync(storage.directory.get()) == 0) {
        (void)ChangeRecords::remove(storage.directory.get(), record);
    }
}

VLESSConnection VLESSConnectionRepository::create(const Uuid& id, std::string_view name,
                                                  std::string_view uri) {
    const std::string validName = VLESSConnection::validatedName(name);
    const VLESSRealityConfiguration parsed(uri);

    const std::lock_guard guard(lock_);
    Storage storage = openStorage(MissingDirectories::create);
    Library library = loadUnlocked();
    if (library.entries.size() >= maximumConnections) {
        throw MorvantaCoreError::proxyConnectionLimitReached();
    }
    requireUnique(validName, std::nullopt, library.entries);
    const auto sameID = [&](const VLESSConnection& entry) { return entry.id == id; };
    if (std::any_of(library.entries.begin(), library.entries.end(), sameID)) {
        throw MorvantaCoreError::proxyConnectionAlreadyExists();
    }
    const auto time = std::chrono::floor<std::chrono::seconds>(now());
    VLESSConnection entry(id, validName, time, time, parsed.transport());

    const std::string linkName = linkFileName(id);
    struct stat status {};
    if (::fstatat(storage.secrets.get(), linkName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        throw MorvantaCoreError::proxyConnectionAlreadyExists();
    }
    if (!library.storage) {
        // A first connection: an empty list comes first, so that the record can name the very
        // list whose replacement is the commit. A list missing later then says it was moved
        // away, never that the creation was cut.
        writeMetadata(storage, {});
        library = loadUnlocked();
    }
    // The record goes before the link: a start that finds it with a list that does not name the
    // connection removes the link, and only it.
    const std::string record = recordChange(storage, kCreationChange, id, library.listVersion, nlohmann::json::object());
    // The link goes first: metadata must never name a link that is not on disk.
    try {
        vlessfiles::writePrivateFile(storage.secrets.get(), linkName,
                                     UnicodeText::trimmingWhitespaceAndLineBreaks(uri), *files);
    } catch (...) {
        (void)ChangeRecords::remove(storage.directory.get(), record);
        throw;
    }
    library.entries.push_back(entry);
    try {
        syncLinks(storage);
        writeMetadata(storage, library.entries);
    } catch (...) {
        try {
            vlessfiles::removeFile(storage.secrets.get(), linkName);
            (void)ChangeRecords::remove(storage.directory.get(), record);
        } catch (const std::exception&) {
            // Its record stays: the next start removes the link.
        }
        throw;
    }
    finishChange(storage, record);
    return entry;
}

VLESSConnection VLESSConnectionRepository::update(const Uuid& id, std::string_view name,
                                                  const std::optional<std::string>& uri) {
    const std::string validName = VLESSConnection::validatedName(name);

    const std::lock_guard guard(lock_);
    Library library = loadUnlocked();
    const auto found = std::find_if(library.entries.begin(), library.entries.end(),
                                    [&](const VLESSConnection& entry) { return entry.id == id; });
    if (found == library.entries.end()) {
        throw MorvantaCoreError::proxyConnectionNotFound();
    }
    requireUnique(validName, id, library.entries);
    std::optional<VLESSRealityConfiguration> parsed;
    if (uri) {
        parsed.emplace(*uri);
    }
    const VLESSConnection before = *found;
    VLESSConnection changed = *found;
    changed.name = validName;
    changed.updatedAt = std::chrono::floor<std::chrono::seconds>(now());
    if (parsed) {
        changed.transport = parsed->transport();
    }
    *found = changed;

    const Storage& storage = *library.storage;
    if (!uri) {
        writeMetadata(storage, library.entries);  // one file: no record needed
        return changed;
    }
    const std::string linkName = linkFileName(id);
    const std::string previousLink =
        vlessfiles::readPrivateFile(storage.secrets.get(), linkName, maximumLinkBytes);
    // The new link's file exists (empty) before the record, so that the record can name it: a
    // start that finds that very file under the connection's name, and the entry in the list as
    // this edit read it, writes the list this edit was writing.
    vlessfiles::StagedFile staged = vlessfiles::stage(storage.secrets.get());
    std::string record;
    try {
        const EditRecord edit{changed.name,
                              changed.updatedAt,
                              {static_cast<std::uint64_t>(staged.info.st_dev),
                               static_cast<std::uint64_t>(staged.info.st_ino)},
                              EditRecord::Entry{before.name, before.updatedAt}};
        record = recordChange(storage, kEditChange, id, library.listVersion, edit.encode());
    } catch (...) {
        vlessfiles::withdraw(storage.secrets.get(), std::move(staged));
        throw;
    }
    try {
        vlessfiles::publish(storage.secrets.get(), std::move(staged), linkName,
                            UnicodeText::trimmingWhitespaceAndLineBreaks(*uri), *files);
    } catch (...) {
        (void)ChangeRecords::remove(storage.directory.get(), record);
        throw;
    }
    try {
        syncLinks(storage);
        writeMetadata(storage, library.entries);
    } catch (...) {
        try {
            // A new file: no longer the one the record names, so the edit is not taken forward.
            vlessfiles::writePrivateFile(storage.secrets.get(), linkName, previousLink, *files);
            (void)ChangeRecords::remove(storage.directory.get(), record);
        } catch (const std::exception&) {
            // Its record stays: the next start finishes the edit.
        }
        throw;
    }
    finishChange(storage, record);
    return changed;
}

void VLESSConnectionRepository::deleteConnection(const Uuid& id,
                                                 const std::set<Uuid>& referencedConnectionIDs) {
    if (referencedConnectionIDs.count(id) != 0) {
        throw MorvantaCoreError::proxyConnectionInUse();
    }
    const std::lock_guard guard(lock_);
    Library library = loadUnlocked();
    const auto removed = std::erase_if(library.entries,
                                       [&](const VLESSConnection& entry) { return entry.id == id; });
    if (removed == 0) {
        throw MorvantaCoreError::proxyConnectionNotFound();
    }
    const Storage& storage = *library.storage;
    // The record goes first: a start that finds it with a list that no longer names the
    // connection removes the link.
    const std::string record = recordChange(storage, kDeletionChange, id, library.listVersion, nlohmann::json::object());
    try {
        writeMetadata(storage, library.entries);
    } catch (...) {
        (void)ChangeRecords::remove(storage.directory.get(), record);
        throw;
    }
    // The link goes once the list without it is durable, so a crash can never bring back an
    // entry without its link; until then, and when its removal fails, the record stays and the
    // next start removes it.
    if (files->sync(storage.directory.get()) != 0) {
        return;
    }
    vlessfiles::removeFile(storage.secrets.get(), linkFileName(id));
    if (files->sync(storage.secrets.get()) == 0) {
        (void)ChangeRecords::remove(storage.directory.get(), record);
    }
}

}  // namespace morvanta
