#include "core/proxy/VLESSConnectionRepository.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <unordered_set>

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

}  // namespace

struct VLESSConnectionRepository::Storage {
    platform::UniqueFd base;
    platform::UniqueFd directory;
    platform::UniqueFd secrets;
};

struct VLESSConnectionRepository::Library {
    std::optional<Storage> storage;  // absent for a library that has no files yet
    std::vector<VLESSConnection> entries;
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

std::vector<VLESSConnection> VLESSConnectionRepository::readEntries(const Storage& storage) const {
    const std::string bytes =
        vlessfiles::readPrivateFile(storage.directory.get(), kMetadataName, maximumMetadataBytes);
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
    library.entries = readEntries(*library.storage);
    return library;
}

VLESSConnectionSnapshot VLESSConnectionRepository::load() const {
    const std::lock_guard guard(lock_);
    Library library = loadUnlocked();
    // The first read, the program's start, removes what writes cut short left: this lock
    // keeps out every write of this process, the instance lease every other process. Only a
    // list read whole tells which links are named.
    if (!leftoversRemoved_ && library.storage) {
        removeUnreferencedFiles(*library.storage, library.entries);
    }
    leftoversRemoved_ = true;
    return {std::move(library.entries)};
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

void VLESSConnectionRepository::removeUnreferencedFiles(
    const Storage& storage, const std::vector<VLESSConnection>& entries) {
    // Called once the metadata is the truth: a link that no entry names (a delete whose
    // removal failed, a create that died before its metadata) and the temporary files of
    // writes that died must not keep a user id on disk.
    std::unordered_set<std::string> referenced;
    for (const auto& entry : entries) {
        referenced.insert(linkFileName(entry.id));
    }
    vlessfiles::removeLeftovers(storage.secrets.get(), [&](std::string_view name) {
        const bool isLink = name.size() > kLinkSuffix.size() &&
                            name.substr(name.size() - kLinkSuffix.size()) == kLinkSuffix;
        return (isLink && referenced.count(std::string(name)) == 0) ||
               vlessfiles::isTemporaryName(name);
    });
    vlessfiles::removeLeftovers(storage.directory.get(), vlessfiles::isTemporaryName);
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
    // The link goes first: metadata must never name a link that is not on disk.
    vlessfiles::writePrivateFile(storage.secrets.get(), linkName,
                                 UnicodeText::trimmingWhitespaceAndLineBreaks(uri), *files);
    library.entries.push_back(entry);
    try {
        writeMetadata(storage, library.entries);
    } catch (...) {
        try {
            vlessfiles::removeFile(storage.secrets.get(), linkName);
        } catch (const std::exception&) {
            // The next successful metadata write removes it.
        }
        throw;
    }
    removeUnreferencedFiles(storage, library.entries);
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
    VLESSConnection changed = *found;
    changed.name = validName;
    changed.updatedAt = std::chrono::floor<std::chrono::seconds>(now());
    if (parsed) {
        changed.transport = parsed->transport();
    }

    const Storage& storage = *library.storage;
    const std::string linkName = linkFileName(id);
    const std::string previousLink =
        vlessfiles::readPrivateFile(storage.secrets.get(), linkName, maximumLinkBytes);
    if (uri) {
        vlessfiles::writePrivateFile(storage.secrets.get(), linkName,
                                     UnicodeText::trimmingWhitespaceAndLineBreaks(*uri),
                                     *files);
    }
    *found = changed;
    try {
        writeMetadata(storage, library.entries);
    } catch (...) {
        if (uri) {
            try {
                vlessfiles::writePrivateFile(storage.secrets.get(), linkName, previousLink,
                                             *files);
            } catch (const std::exception&) {
                // The metadata still names the entry; its link stays the new one.
            }
        }
        throw;
    }
    removeUnreferencedFiles(storage, library.entries);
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
    writeMetadata(storage, library.entries);
    // The link goes after the metadata, so a failure can never leave an entry without
    // its link; the sweep then tries once more for a link whose removal failed.
    try {
        vlessfiles::removeFile(storage.secrets.get(), linkFileName(id));
    } catch (...) {
        removeUnreferencedFiles(storage, library.entries);
        throw;
    }
    removeUnreferencedFiles(storage, library.entries);
}

}  // namespace morvanta
